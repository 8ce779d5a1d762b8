/*
 * Runs timers and posted tasks on a clock that moves only when asked. Every advance goes through
 * RunUntil, which drains posted work before each due timer, so work a timer posts runs before the
 * next timer fires.
 */
#include "VirtualEventLoop.h"

IEventLoop::TimerId CVirtualEventLoop::StartTimer(int ms, Task task) {
  const TimerId id = nextId_++;
  timers_.emplace(std::make_pair(now_ + static_cast<std::uint64_t>(ms < 0 ? 0 : ms), id),
                  std::move(task));
  return id;
}

void CVirtualEventLoop::CancelTimer(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void CVirtualEventLoop::Post(Task task) {
  std::lock_guard<std::mutex> lock(postedMutex_);
  posted_.push_back(std::move(task));
}

bool CVirtualEventLoop::RunOnePosted() {
  Task task;
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    if (posted_.empty()) return false;
    task = std::move(posted_.front());
    // The task runs outside the lock, so it may post more work without deadlocking.
    posted_.erase(posted_.begin());
  }
  task();
  return true;
}

void CVirtualEventLoop::RunPosted() {
  while (RunOnePosted()) {
  }
}

void CVirtualEventLoop::RunUntil(std::uint64_t t) {
  for (;;) {
    RunPosted();
    auto it = timers_.begin();
    if (it == timers_.end() || it->first.first > t) break;
    // An overdue timer never moves the clock backward.
    if (it->first.first > now_) now_ = it->first.first;
    Task task = std::move(it->second);
    timers_.erase(it);
    task();
  }
  // The clock ends at t even when no timer fell due.
  if (t > now_) now_ = t;
  RunPosted();
}

void CVirtualEventLoop::WaitPumping(int ms) {
  RunUntil(now_ + static_cast<std::uint64_t>(ms < 0 ? 0 : ms));
}

void CVirtualEventLoop::AdvanceBy(std::uint64_t ms) {
  RunUntil(now_ + ms);
}

void CVirtualEventLoop::AdvanceTo(std::uint64_t t) {
  RunUntil(t);
}
