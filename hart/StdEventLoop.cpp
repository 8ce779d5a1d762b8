/*
 * Tasks and timers from any thread wait in mutex-guarded containers, and they run on whichever
 * thread calls WaitPumping or RunUntil. Each DispatchOnce call runs at most one unit of work: all
 * posted tasks first, else the earliest due timer. Timers are keyed by due time and then id, so
 * timers due at the same instant fire in the order they were started.
 */
#include "StdEventLoop.h"

CStdEventLoop::CStdEventLoop() : start_(Clock::now()) {}

IEventLoop::TimerId CStdEventLoop::StartTimer(int ms, Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  const TimerId id = nextId_++;
  // A negative delay counts as zero.
  timers_.emplace(std::make_pair(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), id),
                  std::move(task));
  wake_.notify_all();
  return id;
}

void CStdEventLoop::CancelTimer(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    // An id that is unknown or has already fired is ignored.
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void CStdEventLoop::Post(Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back(std::move(task));
  wake_.notify_all();
}

void CStdEventLoop::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  wake_.notify_all();
}

std::uint64_t CStdEventLoop::NowMs() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
}

void CStdEventLoop::DispatchOnce(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!posted_.empty()) {
      std::deque<Task> batch;
      // The posted tasks run as one batch outside the lock, so they can Post or start timers
      // without deadlock; anything they post waits for the next call.
      batch.swap(posted_);
      lock.unlock();
      for (auto& task : batch) task();
      return;
    }
    const auto now = Clock::now();
    auto it = timers_.begin();
    if (it != timers_.end() && it->first.first <= now) {
      Task task = std::move(it->second);
      timers_.erase(it);
      lock.unlock();
      task();
      return;
    }
    if (woken_) {
      woken_ = false;
      return;
    }
    if (now >= deadline) return;
    auto until = deadline;
    if (it != timers_.end() && it->first.first < until) until = it->first.first;
    wake_.wait_until(lock, until);
  }
}

void CStdEventLoop::WaitPumping(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  while (Clock::now() < deadline) DispatchOnce(deadline);
}

bool CStdEventLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  while (!done()) {
    // done is checked once more after the deadline, so a condition met by the last task dispatched
    // still counts as success.
    if (Clock::now() >= deadline) return done();
    DispatchOnce(deadline);
  }
  return true;
}
