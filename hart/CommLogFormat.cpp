/*
 * Turns communication log entries into text in three forms: a line for reading, a CSV row and a
 * JSON object. Every piece a person reads goes through an optional lookup that takes a key and its
 * English text and returns a translation; with no lookup, the English is used. Machine keys such
 * as the result and the reject reason are never translated. The three formatters share the helpers
 * below, so a change to one piece shows up the same way in all three forms. LogKeyedTexts lists
 * the keys defined here so they can be gathered for translation.
 */
#include "CommLogFormat.h"

#include <cstdio>
#include <ctime>

#include "DeviceStatus.h"
#include "HartProtocol.h"

namespace hart {

namespace {

// Each text pairs a lookup key with its English fallback; the marks %1 and %2 are filled in by
// Fill after the lookup, so a translation must keep them.
constexpr KeyedText kAttempt = {"strLogAttempt", "attempt %1"};
constexpr KeyedText kRejected = {"strLogRejected", "rejected: %1"};
constexpr KeyedText kPortLost = {"strLogPortLost", "port lost: no answer can come"};
constexpr KeyedText kSuccess = {"strLogSuccess", "Success"};
constexpr KeyedText kStatusOk = {"strLogStatusOk", "OK"};
constexpr KeyedText kStatus = {"strLogStatus", "status: %1"};
constexpr KeyedText kTxWindow = {"strLogTxWindow", "transmit window"};
constexpr KeyedText kRxWindow = {"strLogRxWindow", "response window"};
constexpr KeyedText kAfterWindows = {"strLogAfterWindows", "after the windows"};
constexpr KeyedText kWindows = {"strLogWindows", "tx %1 ms, rx %2 ms"};

// RejectText indexes this table by the numeric value of FrameReject, so the entries must stay in
// the same order as the enum.
constexpr KeyedText kReasons[] = {
    {"strRejectChecksum", "checksum"},          {"strRejectCount", "count"},
    {"strRejectNoise", "noise"},                {"strRejectLate", "late"},
    {"strRejectWrongCommand", "wrong command"}, {"strRejectWrongForm", "wrong form"},
    {"strRejectWrongAddress", "wrong address"},
};

std::string Say(const KeyedText& t, const TextLookup& lookup) {
  return lookup ? lookup(t.key, t.english) : std::string(t.english);
}

// Replaces only the first %1, then the first %2; a missing mark leaves the text as it is. For
// example, "tx %1 ms, rx %2 ms" with "20" and "250" gives "tx 20 ms, rx 250 ms".
std::string Fill(std::string s, const std::string& a, const std::string& b = {}) {
  auto put = [&s](const char* mark, const std::string& v) {
    const auto at = s.find(mark);
    if (at != std::string::npos) s.replace(at, 2, v);
  };
  put("%1", a);
  put("%2", b);
  return s;
}

// Joins the texts of the set status bits with ", "; when no text comes back, the status reads as
// the OK text.
std::string StatusWords(const LogEntry& e, const TextLookup& lookup) {
  std::string words;
  for (const StatusText& t : DeviceStatusTexts(e.deviceStatus)) {
    if (!words.empty()) words += ", ";
    words += lookup ? lookup(t.key, t.english) : std::string(t.english);
  }
  return words.empty() ? Say(kStatusOk, lookup) : words;
}

// Quotes a field only when it holds a comma, a quote or a newline, and doubles each quote inside
// it: a"b becomes "a""b".
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Upper-case hex pairs separated by spaces, covering only the kept bytes: 0x02 0x80 gives "02 80".
std::string HexBytes(const LogEntry& e) {
  std::string out;
  const std::size_t kept = e.keptLength();
  out.reserve(kept * 3);
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < kept; ++i) {
    if (i) out += ' ';
    out += kHex[e.bytes[i] >> 4];
    out += kHex[e.bytes[i] & 0x0F];
  }
  return out;
}

// Fixed machine keys for the CSV and JSON result column, never translated.
const char* ResultKey(const LogEntry& e) {
  switch (e.kind) {
    case LinkEventKind::kSent: return "sent";
    case LinkEventKind::kAccepted: return "accepted";
    case LinkEventKind::kRejected: return "rejected";
    case LinkEventKind::kPortLost: return "port_lost";
  }
  return "";
}

const char* RejectKey(FrameReject r) {
  switch (r) {
    case FrameReject::kChecksum: return "checksum";
    case FrameReject::kCount: return "count";
    case FrameReject::kNoise: return "noise";
    case FrameReject::kLate: return "late";
    case FrameReject::kWrongCommand: return "wrong_command";
    case FrameReject::kWrongForm: return "wrong_form";
    case FrameReject::kWrongAddress: return "wrong_address";
  }
  return "";
}

// A response code of 0 reads as Success for every command; any other code gets the text for that
// command and code.
std::string CodeText(const LogEntry& e, const TextLookup& lookup) {
  return e.responseCode == 0 ? Say(kSuccess, lookup)
                             : Say(ResponseCodeText(e.command, e.responseCode), lookup);
}

// Both windows zero means the entry carries no timing, and every window column is left empty.
bool HasWindows(const LogEntry& e) { return e.txWindowMs || e.rxWindowMs; }

// The sum is taken in 32 bits to match sinceRequestMs. With tx 20 and rx 250, an answer at +100 ms
// falls in the response window (100 is at least 20 and below 270), and one at +300 ms falls after
// the windows.
std::string WindowName(const LogEntry& e, const TextLookup& lookup) {
  if (e.sinceRequestMs < e.txWindowMs) return Say(kTxWindow, lookup);
  if (e.sinceRequestMs < static_cast<std::uint32_t>(e.txWindowMs) + e.rxWindowMs)
    return Say(kRxWindow, lookup);
  return Say(kAfterWindows, lookup);
}

}  // namespace

// A reason outside the table reads as the checksum text.
KeyedText RejectText(FrameReject reason) {
  const auto i = static_cast<std::size_t>(reason);
  return i < std::size(kReasons) ? kReasons[i] : kReasons[0];
}

// UTC down to the millisecond, from the wall time the log derived from its offset; gmtime_r is the
// POSIX reentrant form.
std::string LogWallTime(const LogEntry& e) {
  const std::time_t seconds = static_cast<std::time_t>(e.wallMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(e.wallMs % 1000));
  return buf;
}

std::string LogDirection(const LogEntry& e) {
  if (e.kind == LinkEventKind::kPortLost) return "--";
  return e.kind == LinkEventKind::kSent ? "TX" : "RX";
}

std::string LogCommand(const LogEntry& e, const TextLookup& lookup) {
  return std::to_string(e.command) + " " + Say(CommandName(e.command), lookup);
}

// The kinds are mutually exclusive, so at most one of the first three texts is set. The status,
// when present, is appended in parentheses, for example "rejected: checksum (RC 5 ...; status:
// OK)".
std::string LogResult(const LogEntry& e, const TextLookup& lookup) {
  std::string out;
  // The device side (the simulator) sends answers and counts no attempts.
  if (e.kind == LinkEventKind::kSent && e.attempt) out = Fill(Say(kAttempt, lookup), std::to_string(e.attempt));
  if (e.kind == LinkEventKind::kRejected) out = Fill(Say(kRejected, lookup), Say(RejectText(e.reason), lookup));
  if (e.kind == LinkEventKind::kPortLost) out = Say(kPortLost, lookup);
  if (e.hasStatus) {
    const std::string code = "RC " + std::to_string(e.responseCode) + " " +
                             CodeText(e, lookup) + "; " +
                             Fill(Say(kStatus, lookup), StatusWords(e, lookup));
    out = out.empty() ? code : out + " (" + code + ")";
  }
  return out;
}

// A transmission shows the windows it opened. A received frame instead shows how long after the
// request it came and which window that falls in.
std::string LogWindow(const LogEntry& e, const TextLookup& lookup) {
  if (!HasWindows(e)) return {};
  if (e.kind == LinkEventKind::kSent)
    return Fill(Say(kWindows, lookup), std::to_string(e.txWindowMs), std::to_string(e.rxWindowMs));
  return "+" + std::to_string(e.sinceRequestMs) + " ms, " + WindowName(e, lookup);
}

// Preambles are shown only as a count, as in "[5 FF] 02 80". A frame longer than kMaxBytes ends
// with its full length after the kept bytes.
std::string LogBytes(const LogEntry& e) {
  std::string out;
  if (e.preambles) out = "[" + std::to_string(e.preambles) + " FF] ";
  out += HexBytes(e);
  if (e.keptLength() < e.length) out += " ... (" + std::to_string(e.length) + " bytes)";
  return out;
}

// Monotonic time is printed in seconds with three decimals, right-aligned in ten characters, so
// lines stay in columns until about 11.5 days.
std::string FormatLogLine(const LogEntry& e, const TextLookup& lookup) {
  char mono[32];
  std::snprintf(mono, sizeof mono, "%10.3f", static_cast<double>(e.monotonicMs) / 1000.0);
  return LogWallTime(e) + " " + mono + " " + LogDirection(e) + " " + LogCommand(e, lookup) +
         " | " + LogResult(e, lookup) + " | " + LogWindow(e, lookup) + " | " + LogBytes(e);
}

// The order of these names must match the fields array in FormatLogCsv.
std::string LogCsvHeader() {
  return "wall_time,monotonic_ms,direction,command,command_name,attempt,result,reason,"
         "response_code,response_text,device_status,device_status_text,tx_window_ms,"
         "rx_window_ms,since_request_ms,window,preambles,length,bytes";
}

std::string FormatLogCsv(const LogEntry& e, const TextLookup& lookup) {
  // Time since the request and the window name apply only to received frames that carry windows;
  // otherwise both columns are empty.
  const bool answer = e.kind != LinkEventKind::kSent && HasWindows(e);
  const std::string fields[] = {
      LogWallTime(e),
      std::to_string(e.monotonicMs),
      LogDirection(e),
      std::to_string(e.command),
      Say(CommandName(e.command), lookup),
      std::to_string(e.attempt),
      ResultKey(e),
      e.kind == LinkEventKind::kRejected ? RejectKey(e.reason) : "",
      e.hasStatus ? std::to_string(e.responseCode) : "",
      e.hasStatus ? CodeText(e, lookup) : "",
      e.hasStatus ? std::to_string(e.deviceStatus) : "",
      e.hasStatus ? StatusWords(e, lookup) : "",
      std::to_string(e.txWindowMs),
      std::to_string(e.rxWindowMs),
      answer ? std::to_string(e.sinceRequestMs) : "",
      answer ? WindowName(e, lookup) : "",
      std::to_string(e.preambles),
      std::to_string(e.length),
      HexBytes(e),
  };
  std::string out;
  for (const auto& f : fields) {
    // A comma goes before every field but the first, checked by position rather than by content,
    // so empty fields still keep their column.
    if (!out.empty() || &f != &fields[0]) out += ',';
    out += CsvField(f);
  }
  return out;
}

// Optional keys are left out rather than written as null: reason only for rejected frames, the
// status block only when the frame had status bytes.
std::string FormatLogJson(const LogEntry& e, const TextLookup& lookup) {
  std::string out = "{\"wall_time\":" + JsonString(LogWallTime(e)) +
                    ",\"monotonic_ms\":" + std::to_string(e.monotonicMs) +
                    ",\"direction\":" + JsonString(LogDirection(e)) +
                    ",\"command\":" + std::to_string(e.command) +
                    ",\"command_name\":" + JsonString(Say(CommandName(e.command), lookup)) +
                    ",\"attempt\":" + std::to_string(e.attempt) +
                    ",\"result\":" + JsonString(ResultKey(e));
  if (e.kind == LinkEventKind::kRejected) out += ",\"reason\":" + JsonString(RejectKey(e.reason));
  if (e.hasStatus) {
    out += ",\"response_code\":" + std::to_string(e.responseCode) +
           ",\"response_text\":" + JsonString(CodeText(e, lookup)) +
           ",\"device_status\":" + std::to_string(e.deviceStatus) +
           ",\"device_status_text\":" + JsonString(StatusWords(e, lookup));
  }
  out += ",\"tx_window_ms\":" + std::to_string(e.txWindowMs) +
         ",\"rx_window_ms\":" + std::to_string(e.rxWindowMs);
  if (e.kind != LinkEventKind::kSent && HasWindows(e))
    out += ",\"since_request_ms\":" + std::to_string(e.sinceRequestMs) +
           ",\"window\":" + JsonString(WindowName(e, lookup));
  out += ",\"preambles\":" + std::to_string(e.preambles) + ",\"length\":" + std::to_string(e.length) +
         ",\"bytes\":" + JsonString(HexBytes(e)) + "}";
  return out;
}

// Command names, response code texts and device status texts come from their own tables and are
// not listed here.
std::vector<KeyedText> LogKeyedTexts() {
  std::vector<KeyedText> all = {kAttempt, kSuccess, kRejected, kPortLost, kStatusOk, kStatus,
                                kTxWindow, kRxWindow, kAfterWindows, kWindows};
  all.insert(all.end(), std::begin(kReasons), std::end(kReasons));
  return all;
}

}  // namespace hart
