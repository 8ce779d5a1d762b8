// An event loop on virtual time: nothing happens until the test advances the clock,
// so a silent device's six attempts run in microseconds of real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "EventLoop.h"

class CVirtualEventLoop : public IEventLoop {
 public:
  TimerId StartTimer(int ms, Task task) override;
  void CancelTimer(TimerId id) override;
  void Post(Task task) override;
  // Runs everything due up to now + ms, nested inside whatever is running.
  void WaitPumping(int ms) override;
  // The receive thread reads the clock too (when bytes arrived).
  std::uint64_t NowMs() const override { return now_.load(std::memory_order_relaxed); }

  // Moves the clock forward, running timers and posted work in time order.
  void AdvanceBy(std::uint64_t ms);
  void AdvanceTo(std::uint64_t t);
  // Runs posted work without moving the clock.
  void RunPosted();
  // Advances in 1 ms steps until `done` holds or `limitMs` has passed; returns done().
  template <class Pred>
  bool AdvanceUntil(Pred done, std::uint64_t limitMs) {
    const std::uint64_t end = now_ + limitMs;
    RunPosted();
    while (!done() && now_ < end) AdvanceBy(1);
    return done();
  }
  std::size_t PendingTimers() const { return timers_.size(); }

 private:
  void RunUntil(std::uint64_t t);
  bool RunOnePosted();

  std::atomic<std::uint64_t> now_{0};
  std::uint64_t nextId_ = 1;
  // Ordered by (due time, id): equal times fire in the order they were started.
  std::map<std::pair<std::uint64_t, TimerId>, Task> timers_;
  std::mutex postedMutex_;
  std::vector<Task> posted_;
};
