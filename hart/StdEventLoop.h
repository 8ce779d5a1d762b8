// An event loop on the steady clock without any GUI: the thread that calls Run*
// is the loop's thread. Used by the command-line companion and by tests that talk
// to a real (pseudo-)terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "EventLoop.h"

class CStdEventLoop : public IEventLoop {
 public:
  CStdEventLoop();

  TimerId StartTimer(int ms, Task task) override;
  void CancelTimer(TimerId id) override;
  void Post(Task task) override;
  void WaitPumping(int ms) override;
  std::uint64_t NowMs() const override;

  // Dispatches until `done()` holds or `timeoutMs` has passed; returns done().
  bool RunUntil(const std::function<bool()>& done, int timeoutMs);
  // Dispatches for `ms` milliseconds.
  void RunFor(int ms) { WaitPumping(ms); }
  // Makes a running RunUntil look at its predicate again (safe from any thread).
  void Wake();

 private:
  using Clock = std::chrono::steady_clock;
  // Runs at most one due timer or all posted work; waits until `deadline` otherwise.
  void DispatchOnce(Clock::time_point deadline);

  const Clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> posted_;
  std::map<std::pair<Clock::time_point, TimerId>, Task> timers_;
  TimerId nextId_ = 1;
  bool woken_ = false;
};
