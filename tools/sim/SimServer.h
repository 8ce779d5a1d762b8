// The simulated transmitter serving its pseudo-terminal: reads what a master writes,
// puts the answers on the line when they are due, and notices a master that closes
// its port. Runs on the calling thread, or on a thread of its own for tests that
// want the device in-process.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "CommLog.h"
#include "Pty.h"
#include "SimLine.h"
#include "SimOptions.h"

namespace quillonsim {

class CSimServer {
 public:
  enum class End { kStopped, kEndOfInput, kHungUp, kError };

  explicit CSimServer(const SimOptions& options);
  // Stops a serving thread, closes the line and removes the link.
  ~CSimServer();
  CSimServer(const CSimServer&) = delete;
  CSimServer& operator=(const CSimServer&) = delete;

  // Makes the pseudo-terminal, and the link when one was asked for. False with a
  // message in `error`.
  bool Open(std::string& error);
  // The path a master opens as its serial port.
  const std::string& DevicePath() const { return pty_.devicePath; }

  // Serves until Stop, a hang-up, the end of standard input (when asked to watch
  // it) or a failure of the system. The line is closed when it returns.
  End Run();
  // Makes Run return; safe from any thread and from a signal handler.
  void Stop();

  // Run on a thread of its own; the destructor (or Join) ends it.
  void Start();
  End Join();

  // The line and its devices; only while nothing serves.
  CSimLine& Line() { return line_; }

 private:
  void StartLog();
  double Now() const;
  bool ReadMaster();
  void WriteDue();

  SimOptions options_;
  PtyLine pty_;
  bool linked_ = false;
  CSimLine line_;
  std::unique_ptr<hart::CCommLog> log_;  // --log
  int wake_[2] = {-1, -1};
  std::chrono::steady_clock::time_point start_;
  std::thread thread_;
  End threadEnd_ = End::kStopped;
};

}  // namespace quillonsim
