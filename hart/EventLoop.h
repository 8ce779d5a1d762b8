// What the HART engine needs from the user-interface thread: one-shot timers, a
// thread-safe hand-over of work to that thread, and a wait that keeps dispatching.
// The window program implements it on Qt; tests run the engine on virtual time.
#pragma once

#include <cstdint>
#include <functional>

class IEventLoop {
 public:
  using TimerId = std::uint64_t;
  using Task = std::function<void()>;

  virtual ~IEventLoop() = default;

  // Runs `task` once on the loop's thread after at least `ms` milliseconds.
  // Ids are never 0, so 0 can stand for "no timer".
  virtual TimerId StartTimer(int ms, Task task) = 0;
  // Forgets a timer that has not fired yet; unknown or fired ids are ignored.
  virtual void CancelTimer(TimerId id) = 0;
  // Safe from any thread: runs `task` on the loop's thread as soon as it dispatches.
  virtual void Post(Task task) = 0;
  // Waits at least `ms` milliseconds while timers and posted work keep running.
  virtual void WaitPumping(int ms) = 0;
  // A monotonic millisecond clock (the loop's own notion of time).
  virtual std::uint64_t NowMs() const = 0;
};
