/*
 * Sends the session's traffic to stderr, to a trace file, or both: Start picks the destinations
 * and opens the file. Attach installs a CCommLog as the protocol's observer, and its sink calls
 * Write for each entry. Line handles the HART-IP text that reaches it through the session's
 * callback. Detach removes the observer and flushes the file. The destructor does the same and
 * then closes the file. Attach does nothing unless Start left at least one destination active.
 */
#include "CliTrace.h"

#include "Cli.h"
#include "CommLogFormat.h"
#include "HartProtocol.h"

namespace cli {

CTrace::~CTrace() {
  // Detaching first stops the protocol from calling into log_, whose sink writes to file_, before
  // that file is closed.
  Detach();
  if (file_) std::fclose(file_);
}

bool CTrace::Start(bool toStderr, const std::string& file, bool json, std::string& error) {
  toStderr_ = toStderr;
  json_ = json;
  if (!file.empty()) {
    file_ = std::fopen(file.c_str(), "w");
    if (!file_) {
      error = "cannot write the trace file " + file;
      return false;
    }
  }
  return true;
}

void CTrace::Attach(CHartProtocol& hart) {
  if (!active()) return;
  // A new log is made on each Attach. The ring only hands entries on to Write, so 256 entries are
  // enough.
  log_ = std::make_unique<hart::CCommLog>(256);
  log_->SetSink([this](const hart::LogEntry& e) { Write(e); });
  hart_ = &hart;
  hart.SetObserver(log_.get());
}

void CTrace::Detach() {
  if (hart_) hart_->SetObserver(nullptr);
  hart_ = nullptr;
  if (file_) std::fflush(file_);
}

void CTrace::Write(const hart::LogEntry& e) {
  if (toStderr_) {
    const std::string line = hart::FormatLogLine(e, LangLookup) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (file_) {
    const std::string line =
        (json_ ? hart::FormatLogJson(e, LangLookup) : hart::FormatLogLine(e, LangLookup)) + "\n";
    std::fputs(line.c_str(), file_);
    std::fflush(file_);  // a recording may be stopped by a signal
  }
}

void CTrace::Line(const std::string& text) {
  if (toStderr_) std::fputs(("HART-IP: " + text + "\n").c_str(), stderr);
  if (file_) {
    std::string line;
    if (json_) {
      line = "{\"hartip\": \"";
      for (char c : text) {
        if (c == '"' || c == '\\') line += '\\';
        // Quotes and backslashes are escaped. Characters below 0x20 are dropped, not escaped, so a
        // newline in `text` cannot split the one-object-a-line JSON.
        if (static_cast<unsigned char>(c) >= 0x20) line += c;
      }
      line += "\"}\n";
    } else {
      line = "HART-IP: " + text + "\n";
    }
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }
}

}  // namespace cli
