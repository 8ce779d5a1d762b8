// --trace and --trace-file: every frame of the session as the communication log
// words it, written as it happens (the receive thread writes answers, the command
// thread transmissions; the log's lock keeps the lines whole and in order).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "CommLog.h"

class CHartProtocol;

namespace cli {

class CTrace {
 public:
  CTrace() = default;
  ~CTrace();
  CTrace(const CTrace&) = delete;
  CTrace& operator=(const CTrace&) = delete;

  // Opens the trace file (text lines, or one JSON object a line with `json`);
  // false with `error` set when it cannot be written.
  bool Start(bool toStderr, const std::string& file, bool json, std::string& error);
  bool active() const { return toStderr_ || file_ != nullptr; }
  // Watches `hart` until Detach or the end of the trace.
  void Attach(CHartProtocol& hart);
  void Detach();
  // A HART-IP session message or handshake step (any thread), as "HART-IP: ..." or
  // {"hartip": "..."}.
  void Line(const std::string& text);

 private:
  void Write(const hart::LogEntry& e);

  bool toStderr_ = false;
  bool json_ = false;
  std::FILE* file_ = nullptr;
  CHartProtocol* hart_ = nullptr;
  // The session streams: a short ring is enough to hand each entry to the writer.
  std::unique_ptr<hart::CCommLog> log_;
};

}  // namespace cli
