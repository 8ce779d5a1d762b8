// A port that records what the engine does to the line, with the loop's time, and
// a factory that hands it to the engine. No receive thread: tests deliver answer
// bytes themselves, on whatever thread the case needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "EventLoop.h"
#include "HartPort.h"

struct LineLog {
  struct Write {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
  };
  struct Rts {
    std::uint64_t at;
    bool on;
  };
  std::vector<Write> writes;
  std::vector<Rts> rts;
  int opens = 0;
  int closes = 0;
  bool openSucceeds = true;
  // When set, decides by port number instead of openSucceeds.
  std::function<bool(int)> portOpens;
  int lastOpened = -1;
  // Whether the port still holds bytes of the last write (empty: never).
  std::function<bool()> outputPending;
  // Carrier detect as the modem reports it (empty: the port cannot tell).
  std::function<int()> carrier;
  // A network link: answer wait in ms (0 a serial line), and whether it loses nothing.
  int networkTimeoutMs = 0;
  bool reliable = false;
  // Called after each write, e.g. to schedule the device's answer.
  std::function<void(const std::vector<std::uint8_t>&)> onWrite;
};

class CFakePort : public IHartPort {
 public:
  CFakePort(IEventLoop& loop, LineLog& log) : loop_(loop), log_(log) {}
  int Open(int n) override {
    ++log_.opens;
    log_.lastOpened = n;
    if (log_.portOpens) return log_.portOpens(n) ? 1 : 0;
    return log_.openSucceeds ? 1 : 0;
  }
  void Close() override { ++log_.closes; }
  int SetRts() override {
    log_.rts.push_back({loop_.NowMs(), true});
    return 1;
  }
  int ClearRts() override {
    log_.rts.push_back({loop_.NowMs(), false});
    return 1;
  }
  int Write(const std::uint8_t* data, std::size_t length) override {
    log_.writes.push_back({loop_.NowMs(), std::vector<std::uint8_t>(data, data + length)});
    if (log_.onWrite) log_.onWrite(log_.writes.back().bytes);
    return 1;
  }
  bool OutputPending() override { return log_.outputPending && log_.outputPending(); }
  int Carrier() override { return log_.carrier ? log_.carrier() : -1; }
  int NetworkTimeoutMs() const override { return log_.networkTimeoutMs; }
  bool Reliable() const override { return log_.reliable; }

 private:
  IEventLoop& loop_;
  LineLog& log_;
};

class CFakeLinkFactory : public ILinkFactory {
 public:
  CFakeLinkFactory(IEventLoop& loop, LineLog& log) : loop_(loop), log_(log) {}
  std::unique_ptr<IHartPort> CreatePort() override {
    return std::make_unique<CFakePort>(loop_, log_);
  }

 private:
  IEventLoop& loop_;
  LineLog& log_;
};
