// One link's worth of HART: the engine with the device record it fills, the runner
// every batch on that link goes through, and the communication log of the line. The
// program that makes a session hands it to whatever talks to that device; nothing
// finds it any other way. Plain C++, no user interface.
#pragma once

#include <cstddef>

#include "BatchRunner.h"
#include "CommLog.h"
#include "EventLoop.h"
#include "HartPort.h"
#include "HartProtocol.h"

namespace hart {

class CSession {
 public:
  // The engine's timers run on `loop`; `links` opens the line (both outlive the session).
  // The log records from the start: the trouble may come before anyone looks.
  CSession(IEventLoop& loop, ILinkFactory* links,
           std::size_t logCapacity = CCommLog::kDefaultCapacity);
  ~CSession();
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  CHartProtocol& engine() { return engine_; }
  CBatchRunner& runner() { return runner_; }
  CCommLog& log() { return log_; }
  // What the device told us.
  DeviceRecord& record() { return engine_.record; }
  IEventLoop& eventLoop() const { return engine_.eventLoop(); }

 private:
  // Declared in this order so the runner goes first (it abandons a command still on
  // the line), then the engine (it closes the port), and the log it wrote to last.
  CCommLog log_;
  CHartProtocol engine_;
  CBatchRunner runner_;
};

}  // namespace hart
