/*
 * Implements IEventLoop on Qt. Each StartTimer creates a single-shot QTimer owned by context_ and
 * records its id, due time on clock_, and task in timers_. Fire runs the task once that time has
 * passed, and CancelTimer drops the entry. Post queues work onto context_'s thread.
 */
#include "QtEventLoop.h"

#include <QMetaObject>
#include <QTimer>
#include <utility>

#include "CommandRunner.h"

CQtEventLoop::CQtEventLoop() {
  clock_.start();
}

CQtEventLoop::~CQtEventLoop() {
  for (auto& [id, pending] : timers_) delete pending.timer;
  timers_.clear();
  // context_ goes last: queued posts addressed to it are discarded with it.
}

IEventLoop::TimerId CQtEventLoop::StartTimer(int ms, Task task) {
  // A negative delay is treated as zero.
  if (ms < 0) ms = 0;
  const TimerId id = nextId_++;
  auto* timer = new QTimer(&context_);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, &context_, [this, id] { Fire(id); });
  timers_.emplace(
      id, Pending{timer, clock_.nsecsElapsed() + std::int64_t{ms} * 1000000, std::move(task)});
  timer->start(ms);
  return id;
}

void CQtEventLoop::Fire(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // Qt rounds to whole milliseconds; a timer must never run before its time.
  const std::int64_t left = it->second.dueNs - clock_.nsecsElapsed();
  if (left > 0) {
    // The remaining time is rounded up: 1,200,000 ns left restarts the timer for 2 ms.
    it->second.timer->start(static_cast<int>((left + 999999) / 1000000));
    return;
  }
  // The task is moved out and the entry erased before it runs, so the task may start or cancel
  // timers freely.
  Task task = std::move(it->second.task);
  // deleteLater, because this code runs inside that timer's own timeout signal.
  it->second.timer->deleteLater();
  timers_.erase(it);
  task();
}

void CQtEventLoop::CancelTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.timer->stop();
  it->second.timer->deleteLater();
  timers_.erase(it);
}

void CQtEventLoop::Post(Task task) {
  // Queued, so the task runs later on context_'s thread even when Post is called from that thread.
  QMetaObject::invokeMethod(
      &context_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void CQtEventLoop::WaitPumping(int ms) {
  ::WaitPumping(ms);
}

std::uint64_t CQtEventLoop::NowMs() const {
  // Milliseconds since this loop was constructed.
  return static_cast<std::uint64_t>(clock_.elapsed());
}
