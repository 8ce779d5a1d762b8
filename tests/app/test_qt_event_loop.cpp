/*
 * Tests CQtEventLoop, the event loop that runs timers and posted work on the Qt GUI thread. Tests
 * start and cancel timers or post work, then pump Qt events with WaitPumping or RunUntil and check
 * the order, timing and thread of each callback. Work queued on a destroyed loop must not run. The
 * last test drives CHartProtocol through one command, with the device's answer delivered from
 * another thread.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "CommandRunner.h"
#include "FakeLink.h"
#include "Frame.h"
#include "HartProtocol.h"
#include "QtEventLoop.h"

namespace {

// Runs the Qt event loop until `done` holds; gives up after `limitMs`.
template <class Pred>
bool RunUntil(Pred done, int limitMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) WaitPumping(1);
  return done();
}

struct Fired {
  int which;
  std::int64_t atNs;
};

TEST(QtEventLoop, TimersFireInOrderAndNeverEarly) {
  CQtEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  std::vector<Fired> fired;
  // Expected firing order by delay is 3 (0 ms), 1 (10), 2 (20), 0 (30); timer 4 (15 ms) is
  // cancelled before it can fire.
  const int delays[] = {30, 10, 20, 0, 15};
  std::vector<IEventLoop::TimerId> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(loop.StartTimer(delays[i], [&, i] {
      fired.push_back({i, clock.nsecsElapsed()});
    }));
  }
  loop.CancelTimer(ids[4]);
  loop.CancelTimer(ids[4]);  // twice is harmless
  loop.CancelTimer(9999);    // so is an unknown id

  ASSERT_TRUE(RunUntil([&] { return fired.size() == 4; }));
  std::vector<int> order;
  for (const Fired& f : fired) {
    order.push_back(f.which);
    // Times are measured from before the timers started, so each one must be at least its own
    // delay.
    EXPECT_GE(f.atNs, std::int64_t{delays[f.which]} * 1000000) << "timer " << f.which;
  }
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 0}));
  // Pumps past the longest delay so a wrongly kept cancelled timer would have fired.
  WaitPumping(30);
  EXPECT_EQ(fired.size(), 4u) << "the cancelled timer stays silent";
}

TEST(QtEventLoop, TimerCanCancelAnotherAndStartANewOne) {
  CQtEventLoop loop;
  std::vector<int> fired;
  IEventLoop::TimerId later = loop.StartTimer(20, [&] { fired.push_back(2); });
  loop.StartTimer(5, [&] {
    fired.push_back(1);
    // Cancels from inside a callback; the new 5 ms timer then fires at about 10 ms, before the
    // cancelled 20 ms one was due.
    loop.CancelTimer(later);
    loop.StartTimer(5, [&] { fired.push_back(3); });
  });
  ASSERT_TRUE(RunUntil([&] { return fired.size() >= 2; }));
  WaitPumping(30);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(QtEventLoop, PostFromAnotherThreadRunsOnTheGuiThread) {
  CQtEventLoop loop;
  std::atomic<int> runs{0};
  QThread* ranOn = nullptr;
  // A hundred posts from a thread that is not the GUI thread, all finished before pumping begins.
  std::thread sender([&] {
    for (int i = 0; i < 100; ++i) {
      loop.Post([&] {
        ranOn = QThread::currentThread();
        ++runs;
      });
    }
  });
  sender.join();
  ASSERT_TRUE(RunUntil([&] { return runs.load() == 100; }));
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(QtEventLoop, WaitPumpingLetsTimersAndPostsRunAndWaitsItsTime) {
  CQtEventLoop loop;
  bool timerRan = false;
  bool postRan = false;
  bool tooLate = false;
  loop.StartTimer(20, [&] { timerRan = true; });
  // Due well after the 100 ms wait, so it must not run.
  loop.StartTimer(400, [&] { tooLate = true; });
  loop.Post([&] { postRan = true; });
  QElapsedTimer clock;
  clock.start();
  loop.WaitPumping(100);
  EXPECT_GE(clock.elapsed(), 100);
  EXPECT_TRUE(timerRan);
  EXPECT_TRUE(postRan);
  EXPECT_FALSE(tooLate);
  EXPECT_GE(loop.NowMs(), 100u);
}

TEST(QtEventLoop, WorkForADestroyedLoopIsDropped) {
  bool ran = false;
  auto loop = std::make_unique<CQtEventLoop>();
  loop->Post([&] { ran = true; });
  loop->StartTimer(0, [&] { ran = true; });
  // Destroying the loop before any pumping must drop both the post and the zero-delay timer.
  loop.reset();
  WaitPumping(10);
  EXPECT_FALSE(ran);
}

// The engine on the Qt loop in real time: a command answered by the device completes
// on the user-interface thread, its answer parsed into the record.
TEST(QtEventLoop, DrivesTheEngineThroughACommand) {
  CQtEventLoop loop;
  LineLog log;
  CFakeLinkFactory links(loop, log);
  CHartProtocol hart(loop, &links);
  ASSERT_EQ(hart.OpenPort(1), 1);
  const hart::Target target = hart::Target::Long(0, {0xA6, 0x08, 0x01, 0x02, 0x03});
  const auto answer = hartframe::BuildResponse(true, *target.longAddress, 1, 0, 0,
                                               {32, 0x41, 0xC8, 0x00, 0x00});  // 25.0 °C
  // The answer comes from another thread, as from the receive thread.
  std::unique_ptr<std::thread> device;
  // Only the first write starts the device thread; later writes find it set and return.
  log.onWrite = [&](const std::vector<std::uint8_t>&) {
    if (device) return;
    device = std::make_unique<std::thread>(
        [&] { hart.OnBytesReceived(answer.data(), static_cast<unsigned>(answer.size())); });
  };
  struct Result {
    int calls = 0;
    int ok = -1;
    QThread* thread = nullptr;
  } result;
  hart.StartCommand(
      target, &result,
      [](void* context, int ok, std::uint8_t) {
        auto* r = static_cast<Result*>(context);
        ++r->calls;
        r->ok = ok;
        r->thread = QThread::currentThread();
      },
      1);
  ASSERT_TRUE(RunUntil([&] { return result.calls > 0; }));
  // Joined after the callback so the thread is no longer joinable when its owner is destroyed.
  if (device) device->join();
  EXPECT_EQ(result.ok, 1);
  EXPECT_EQ(result.thread, QCoreApplication::instance()->thread());
  EXPECT_EQ(hart.record.pv, 25.0f);
  // More pumping must not complete the command a second time.
  WaitPumping(50);
  EXPECT_EQ(result.calls, 1);
}

}  // namespace
