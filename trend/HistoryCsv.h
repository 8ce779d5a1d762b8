// A trend history as comma-separated text for spreadsheets and scripts: one row a
// sample (series, time in UTC as ISO 8601, value, unit), the PV range and unit in a
// '#' line ahead of the column names. Values keep every bit: the shortest text that
// reads back as the same double, and a NaN other than the default one as its bit
// pattern, "nan(0x7ff4000000000001)". Reading what was written gives the same history,
// and writing that again the same text.
//
// Both directions stream: the text goes out and comes in through a fixed buffer, so a
// history of any length costs no more memory than its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "HistoryFile.h"

// Takes the next piece of text; false stops the writing (the disk refused it).
using CsvSink = std::function<bool(const char* data, std::size_t size)>;

// UTF-8 text, lines ending in "\n", handed to `sink` in pieces of at most a megabyte.
// The samples may come a piece at a time: Begin, then the pv, current and percent
// samples in that order, oldest first, then Finish.
class HistoryCsvWriter {
 public:
  // `expected`: about how many bytes will come, when that is less than a megabyte.
  explicit HistoryCsvWriter(const CsvSink& sink, std::size_t expected = std::size_t(1) << 20);
  ~HistoryCsvWriter();
  HistoryCsvWriter(const HistoryCsvWriter&) = delete;
  HistoryCsvWriter& operator=(const HistoryCsvWriter&) = delete;

  bool Begin(double pvLow, double pvHigh, const QString& pvUnit);
  // `which`: 0 pv, 1 current, 2 percent.
  bool Samples(int which, const TrendSample* samples, std::size_t count);
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};
bool WriteHistoryCsv(const TrendHistory& history, const CsvSink& sink);
std::string HistoryToCsv(const TrendHistory& history);

// Reads text written by WriteHistoryCsv (also behind a UTF-8 byte order mark, with
// "\r\n" line ends, blank lines, further '#' lines and quoted fields across line ends)
// as it arrives, in pieces of any size. Fails at the first thing the history file could
// not hold as written, with the line and the reason: a bad time, value or series, a unit
// that is not the series' own, a PV unit that is neither UTF-8 nor GBK (as a spreadsheet
// may save it) or that a trend file cannot keep.
class HistoryCsvReader {
 public:
  explicit HistoryCsvReader(TrendHistory& into);
  ~HistoryCsvReader();
  HistoryCsvReader(const HistoryCsvReader&) = delete;
  HistoryCsvReader& operator=(const HistoryCsvReader&) = delete;

  // Room for up to `rows` samples in each series, when the length of the text is known:
  // a series then grows in place (only what is filled takes memory).
  void Reserve(std::size_t rows);
  // False once the text is known to be bad; later calls change nothing.
  bool Feed(const char* data, std::size_t size);
  // The end of the text: false when it is bad or incomplete.
  bool Finish();
  const std::string& error() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The whole text at once, through HistoryCsvReader.
bool HistoryFromCsv(std::string_view text, TrendHistory& history, std::string& error);

// "2026-12-15T02:44:52Z" for seconds since 1970-01-01 00:00 UTC.
std::string IsoUtcTime(std::uint32_t seconds);
// The inverse; false unless `text` has exactly that form and lies in 1970..2106.
bool ParseIsoUtcTime(std::string_view text, std::uint32_t& seconds);
