// One way to write a log entry, for the window, the command line and the simulator:
// its columns as words, a readable line, a CSV row and a JSON object. Words go
// through a lookup so the window can say them in its language.
#pragma once

#include <string>
#include <vector>

#include "CommLog.h"
#include "ResponseCodes.h"

namespace hart {

// "2026-12-15 08:01:02.345" in UTC (the monotonic time is given beside it).
std::string LogWallTime(const LogEntry& e);
// "TX" or "RX".
std::string LogDirection(const LogEntry& e);
// "1 Read primary variable".
std::string LogCommand(const LogEntry& e, const TextLookup& lookup);
// Transmission: "attempt 2". Accepted answer: "RC 0 Success; status: OK".
// Rejected: "rejected: checksum".
std::string LogResult(const LogEntry& e, const TextLookup& lookup);
// Transmission: "tx 200 ms, rx 500 ms". Answer: "+312 ms, response window".
std::string LogWindow(const LogEntry& e, const TextLookup& lookup);
// "[5 FF] 86 26 4E ..." with a trailing "... (600 bytes)" when not all were kept.
std::string LogBytes(const LogEntry& e);
// Why a frame was turned away, as a word of the log.
KeyedText RejectText(FrameReject reason);

std::string FormatLogLine(const LogEntry& e, const TextLookup& lookup);
std::string LogCsvHeader();
std::string FormatLogCsv(const LogEntry& e, const TextLookup& lookup);
std::string FormatLogJson(const LogEntry& e, const TextLookup& lookup);

// The log's keyed texts, for the check that both language files carry them.
std::vector<KeyedText> LogKeyedTexts();

}  // namespace hart
