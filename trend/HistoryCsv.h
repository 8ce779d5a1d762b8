// A trend history as comma-separated text for spreadsheets and scripts: one row a
// sample (series, time in UTC as ISO 8601, value, unit), the PV range and unit in a
// '#' line ahead of the column names. Values keep every bit: the shortest text that
// reads back as the same double. Reading what was written gives the same history,
// and writing that again the same text.
#pragma once

#include <string>

#include "HistoryFile.h"

// UTF-8 text, lines ending in "\n".
std::string HistoryToCsv(const TrendHistory& history);

// Reads text written by HistoryToCsv (also with "\r\n" line ends, blank lines and
// further '#' lines). False with the line and the reason in `error` for anything the
// history file could not hold as written: a bad time, value or series, a unit that
// is not the series' own.
bool HistoryFromCsv(const std::string& text, TrendHistory& history, std::string& error);

// "2026-12-15T02:44:52Z" for seconds since 1970-01-01 00:00 UTC.
std::string IsoUtcTime(std::uint32_t seconds);
// The inverse; false unless `text` has exactly that form and lies in 1970..2106.
bool ParseIsoUtcTime(const std::string& text, std::uint32_t& seconds);
