// The engine's event loop on the Qt user-interface thread: precise one-shot timers,
// a queued hand-over from the receive thread, and a wait that keeps dispatching.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <cstdint>
#include <map>

#include "EventLoop.h"

class QTimer;

class CQtEventLoop : public IEventLoop {
 public:
  // Must be constructed on the user-interface thread, after the application object.
  CQtEventLoop();
  ~CQtEventLoop() override;
  CQtEventLoop(const CQtEventLoop&) = delete;
  CQtEventLoop& operator=(const CQtEventLoop&) = delete;

  TimerId StartTimer(int ms, Task task) override;
  void CancelTimer(TimerId id) override;
  void Post(Task task) override;
  void WaitPumping(int ms) override;
  std::uint64_t NowMs() const override;

 private:
  struct Pending {
    QTimer* timer;
    std::int64_t dueNs;  // on clock_
    Task task;
  };
  void Fire(TimerId id);

  // Owns the timers and receives the posted work; lives on the user-interface thread.
  QObject context_;
  QElapsedTimer clock_;
  TimerId nextId_ = 1;
  std::map<TimerId, Pending> timers_;
};
