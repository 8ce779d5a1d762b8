/*
 * Drives the HART engine on a virtual clock through a fake link and checks how a transaction is
 * timed: when a command ends, how often and how far apart it is resent, which phase it is in, and
 * how Stop, link loss and closing the port end it. Each test starts a command through the fixture,
 * advances the loop, and then reads the recorded completions, the logs of writes and RTS edges,
 * and the parsed record. The expected numbers come from the windows. Command 1 keys RTS for 200 ms
 * and listens for 500 ms, so a silent attempt lasts 700 ms. Command 0 uses 150 ms and 500 ms and
 * then a 100 ms pause. Each resend adds a random back-off of up to kBackoff.
 */
#include <gtest/gtest.h>

#include <set>

#include "EngineFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every engine test addresses kLong, set only after the base fixture's SetUp has run.
class Engine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    target.longAddress = kLong;
  }
  // An answer to command 1 whose PV the record reads back as 25.0, as the first test asserts.
  static Bytes Pv25() { return Answer(1, {32, 0x41, 0xC8, 0, 0}); }
  // Advances virtual time until the first completion is recorded, capped at 60000 ms, which leaves
  // room for six failed attempts with their back-offs.
  void RunToEnd() { loop.AdvanceUntil([this] { return !done.empty(); }, 60000); }
};

// A resend goes after the window (and command 0's pause) plus a random back-off.
constexpr std::uint64_t kBackoff = CHartProtocol::kBackoffMaxMs;

// The answer comes 300 ms after the write. RTS drops at 200, ending the transmit window, and the
// command completes at 300, as soon as the answer is whole, not at 700 when listening would end.
// Afterwards no timer is left pending, so nothing completes a second time.
TEST_F(Engine, GoodAnswerEndsTheCommandWhenItIsComplete) {
  AnswerWrites(300, [](const Bytes&) { return Pv25(); });
  Start(1);
  loop.AdvanceBy(299);
  EXPECT_TRUE(done.empty());
  loop.AdvanceBy(1);
  EXPECT_EQ(hart.record.pv, 25.0f);
  ASSERT_EQ(done.size(), 1u) << "no waiting out the response window after the answer";
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(done[0].command, 1);
  EXPECT_EQ(done[0].at, 300u);
  ASSERT_EQ(log.writes.size(), 1u);
  ASSERT_EQ(log.rts.size(), 2u);
  EXPECT_TRUE(log.rts[0].on);
  EXPECT_EQ(log.rts[0].at, 0u);
  EXPECT_FALSE(log.rts[1].on);
  EXPECT_EQ(log.rts[1].at, 200u);
  loop.AdvanceBy(10000);
  EXPECT_EQ(done.size(), 1u);
  EXPECT_EQ(loop.PendingTimers(), 0u);
}

// No answer ever arrives. Each of the five gaps is 700 ms (200 keyed plus 500 listening) plus a
// back-off of 0 to kBackoff. At least three distinct gaps show the back-off varies. Failure is
// reported 700 ms after the sixth write, with the receiver no longer accepting.
TEST_F(Engine, SilentDeviceIsWrittenSixTimesThenGivenUp) {
  Start(1);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  ASSERT_EQ(log.writes.size(), 6u);
  std::set<std::uint64_t> gaps;
  for (std::size_t i = 1; i < 6; ++i) {
    const std::uint64_t gap = log.writes[i].at - log.writes[i - 1].at;
    EXPECT_GE(gap, 700u);
    EXPECT_LE(gap, 700u + kBackoff);
    gaps.insert(gap);
    EXPECT_EQ(log.writes[i].bytes, log.writes[0].bytes);
  }
  EXPECT_GE(gaps.size(), 3u) << "resends do not fall into a fixed period";
  EXPECT_EQ(done[0].at, log.writes[5].at + 700);
  EXPECT_EQ(peer.accepting(), 0);
}

// Flipping the last byte, the check byte, spoils only the first answer. The second transmission
// succeeds, so there are two writes and completion comes 250 ms after the second.
TEST_F(Engine, ChecksumErrorThenGoodAnswerSucceedsOnTheSecondTransmission) {
  int answers = 0;
  AnswerWrites(250, [&answers](const Bytes&) {
    Bytes a = Pv25();
    if (answers++ == 0) a.back() ^= 0x5A;
    return a;
  });
  Start(1);
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  ASSERT_EQ(log.writes.size(), 2u);
  EXPECT_EQ(done[0].at, log.writes[1].at + 250);
}

// A 50 ms self-restarting ticker runs beside a failing command 0, whose gaps are 750 ms (150 + 500
// + 100 pause) plus back-off. Every tick must keep its 50 ms spacing, so the pause holds up
// nothing else.
TEST_F(Engine, Command0RetriesPauseWhileOtherTimersRun) {
  std::vector<std::uint64_t> ticks;
  std::function<void()> tick = [&] {
    ticks.push_back(loop.NowMs());
    if (ticks.size() < 100) loop.StartTimer(50, tick);
  };
  loop.StartTimer(50, tick);
  Start(0);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  ASSERT_EQ(log.writes.size(), 6u);
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_GE(log.writes[i].at - log.writes[i - 1].at, 750u);
    EXPECT_LE(log.writes[i].at - log.writes[i - 1].at, 750u + kBackoff);
  }
  // The other timer kept its 50 ms rhythm through every pause.
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], 50u);
  // 90 ticks is 4500 ms of the run passing while command 0 was retried.
  EXPECT_GE(ticks.size(), 90u);
}

// Request byte 16 is the command number: ten preambles, the delimiter and five address bytes come
// before it. A Stop at 300 drops the command without a completion or a resend. The answer arriving
// at 600 still fills the record, and the next command runs normally.
TEST_F(Engine, StopAbandonsSilentlyAndTheNextCommandWorks) {
  AnswerWrites(600, [](const Bytes& request) {
    return request[16] == 1 ? Pv25() : Answer(2, {0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0});
  });
  Start(1);
  loop.AdvanceBy(300);  // in the response window
  hart.Stop();
  loop.AdvanceBy(5000);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(hart.record.pv, 25.0f) << "the late answer still lands in the record";

  Start(2);
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(done[0].command, 2);
  EXPECT_EQ(hart.record.loopCurrent, 12.0f);
}

// The Stop at 50 falls inside the transmit window, and the answer is heard at 100. The new command
// starts at 150, but its write waits until 174. Its answer comes 100 ms later, inside its own 200
// ms transmit window, so completion waits for that window to end. The old command's timer must not
// end it sooner.
TEST_F(Engine, StopInTheTransmitWindowThenNewCommandIsNotDrivenByTheOldTimer) {
  AnswerWrites(100, [](const Bytes&) { return Pv25(); });
  Start(1);
  loop.AdvanceBy(50);
  hart.Stop();
  loop.AdvanceBy(100);
  Start(1);
  const std::uint64_t t0 = log.writes.back().at;
  // 174 is 74 ms after the answer heard at 100 ms.
  EXPECT_EQ(t0, 174u) << "the other master's turn after the answer heard at 100 ms";
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].at - t0, 200u) << "answered within the transmit window: done when it ends";
}

// A Stop during keying must still drop RTS, or the loop stays held.
TEST_F(Engine, StopInTheTransmitWindowStillReleasesTheModem) {
  // A keyed modem holds the carrier on the loop against every other station.
  Start(1);
  loop.AdvanceBy(50);
  hart.Stop();
  loop.AdvanceBy(2000);
  EXPECT_TRUE(done.empty());
  ASSERT_FALSE(log.rts.empty());
  EXPECT_FALSE(log.rts.back().on);
  EXPECT_EQ(log.writes.size(), 1u);
}

// A Stop inside the transmit window leaves the windows whole: still transmitting at 50, listening
// at 200, idle by 2200. The response window ends at 700 (200 + 500), so an answer at 650 lands and
// one at 750 does not. Each case writes once and reports no completion.
TEST_F(Engine, StopInTheTransmitWindowStillEndsWithTheResponseWindow) {
  // Abandoned or not, an answer within the command's response window lands in the
  // record, and one after it is late.
  struct Case {
    int answerAt;
    bool lands;
  };
  for (const Case c : {Case{650, true}, Case{750, false}}) {
    hart.record.pv = 0.0f;
    AnswerWrites(c.answerAt, [](const Bytes&) { return Pv25(); });
    Start(1);
    loop.AdvanceBy(50);
    hart.Stop();
    EXPECT_EQ(hart.phase(), TransactionPhase::kTransmitting);
    loop.AdvanceBy(150);
    EXPECT_EQ(hart.phase(), TransactionPhase::kAwaitingAnswer);
    loop.AdvanceBy(2000);
    EXPECT_EQ(hart.phase(), TransactionPhase::kIdle);
    EXPECT_EQ(hart.record.pv, c.lands ? 25.0f : 0.0f) << c.answerAt;
  }
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(log.writes.size(), 2u);
}

// For command 0, keying and listening end at 650, so a Stop at 700 lands inside the 100 ms pause.
// It must cancel that timer and leave the engine idle after a single write.
TEST_F(Engine, StopDuringTheCommand0PauseSendsNothingMore) {
  // Stop arrives while the engine waits 100 ms before resending command 0.
  loop.StartTimer(650 + 50, [this] {
    ASSERT_EQ(hart.phase(), TransactionPhase::kPauseBeforeRetry);
    hart.Stop();
    EXPECT_EQ(hart.phase(), TransactionPhase::kIdle);
    EXPECT_EQ(loop.PendingTimers(), 0u) << "the pause ends with the Stop";
  });
  Start(0);
  loop.AdvanceBy(10000);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(log.writes.size(), 1u);
}

// The command 0 phases are traced to the millisecond: transmitting from 0 to 149, listening from
// 150 to 649, and pausing from 650 to 749.
TEST_F(Engine, PhasesOfAFailingCommand0) {
  struct Step {
    std::uint64_t at;
    TransactionPhase phase;
    std::size_t writes;
  };
  // 150 ms keyed, 500 ms listening, 100 ms quiet, a random back-off, then the same again.
  const Step steps[] = {
      {0, TransactionPhase::kTransmitting, 1},    {149, TransactionPhase::kTransmitting, 1},
      {150, TransactionPhase::kAwaitingAnswer, 1}, {649, TransactionPhase::kAwaitingAnswer, 1},
      {650, TransactionPhase::kPauseBeforeRetry, 1}, {749, TransactionPhase::kPauseBeforeRetry, 1},
  };
  Start(0);
  for (const auto& s : steps) {
    loop.AdvanceTo(s.at);
    EXPECT_EQ(hart.phase(), s.phase) << s.at;
    EXPECT_EQ(log.writes.size(), s.writes) << s.at;
  }
  // However long the back-off was, the second write is out by 750 + kBackoff.
  loop.AdvanceTo(750 + kBackoff);
  EXPECT_EQ(hart.phase(), TransactionPhase::kTransmitting);
  EXPECT_EQ(log.writes.size(), 2u);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(hart.phase(), TransactionPhase::kIdle);
  EXPECT_EQ(log.writes.size(), 6u);
  // The last attempt is followed by no pause, so failure comes 650 ms after the sixth write.
  EXPECT_EQ(done[0].at, log.writes[5].at + 650);
}

// Losing the link during the pause completes the command at once, at 700, with kPortLost. It
// completes once, with no further write.
TEST_F(Engine, LinkLostDuringTheCommand0PauseCompletesOnce) {
  Start(0);
  loop.AdvanceBy(700);
  ASSERT_EQ(hart.phase(), TransactionPhase::kPauseBeforeRetry);
  hart.OnLinkLost();
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].at, 700u);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kPortLost);
  EXPECT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(hart.phase(), TransactionPhase::kIdle);
}

// The virtual loop, counting the waits that would run it nested inside the engine's
// own timer callback.
class CountingLoop : public IEventLoop {
 public:
  TimerId StartTimer(int ms, Task task) override { return inner.StartTimer(ms, std::move(task)); }
  void CancelTimer(TimerId id) override { inner.CancelTimer(id); }
  void Post(Task task) override { inner.Post(std::move(task)); }
  // Each call here would be a nested wait run inside the engine's callback. The test requires
  // there to be none.
  void WaitPumping(int ms) override {
    ++waits;
    inner.WaitPumping(ms);
  }
  std::uint64_t NowMs() const override { return inner.NowMs(); }

  CVirtualEventLoop inner;
  int waits = 0;
};

// The engine is built by hand on the counting loop. At 650 the first attempt's listening has
// ended, and the pause is the only pending timer.
TEST(Command0Pause, IsATimerOfItsOwnNotANestedWait) {
  CountingLoop loop;
  LineLog log;
  CFakeLinkFactory links(loop, log);
  CHartProtocol hart(loop, &links);
  ASSERT_EQ(hart.OpenPort(1), 1);
  std::vector<std::uint64_t> done;
  hart.StartCommand(hart::Target{}, 0, [&](int ok, std::uint8_t) {
    EXPECT_EQ(ok, 0);
    done.push_back(loop.NowMs());
  });
  loop.inner.AdvanceTo(650);
  // The response window has ended: the pause is one pending timer and nothing else
  // has run ahead of it.
  EXPECT_EQ(hart.phase(), TransactionPhase::kPauseBeforeRetry);
  EXPECT_EQ(loop.inner.PendingTimers(), 1u);
  EXPECT_EQ(loop.NowMs(), 650u);
  loop.inner.AdvanceBy(10000);
  ASSERT_EQ(done.size(), 1u);
  // Six attempts of 650 ms with five 100 ms pauses between them give a lower bound of 3900 + 500 =
  // 4400 ms.
  EXPECT_GE(done[0], 6u * 650 + 5 * 100);
  EXPECT_EQ(log.writes.size(), 6u);
  EXPECT_EQ(loop.waits, 0);
}

// Command 5 has no request layout, so nothing is written and txLength stays 0. Its six attempts
// still key and release the modem, giving 12 RTS edges.
TEST_F(Engine, CommandWithoutLayoutWritesNothingAndFailsAfterSixAttempts) {
  Start(5);
  EXPECT_EQ(peer.txLength(), 0);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_TRUE(log.writes.empty());
  EXPECT_EQ(log.rts.size(), 12u) << "the windows and the keying still run";
}

// The first command succeeds by 700. With answering switched off, the second fails, since 6 × (700
// + kBackoff) covers all its attempts, and the record keeps 25.0.
TEST_F(Engine, FailedCommandKeepsThePreviousValue) {
  AnswerWrites(300, [](const Bytes&) { return Pv25(); });
  Start(1);
  loop.AdvanceBy(700);
  log.onWrite = nullptr;
  Start(1);
  loop.AdvanceBy(6 * (700 + kBackoff));
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].ok, 0);
  EXPECT_EQ(hart.record.pv, 25.0f);
}

// Closing the port at 100, inside the transmit window, still ends the command as failed, with no
// resend on the closed link.
TEST_F(Engine, LinkClosedMidTransactionEndsInFailure) {
  Start(1);
  loop.AdvanceBy(100);
  hart.ClosePort();
  EXPECT_EQ(hart.isOpen, 0);
  loop.AdvanceBy(6 * (700 + kBackoff));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(log.writes.size(), 1u);
}

// EnsureOpen on an open link opens nothing, and a second ClosePort closes nothing.
TEST_F(Engine, OpeningAndClosingTheLink) {
  EXPECT_EQ(hart.isOpen, 1);
  EXPECT_EQ(hart.EnsureOpen(), 1);
  EXPECT_EQ(log.opens, 1) << "an open link is not touched";
  hart.ClosePort();
  EXPECT_EQ(log.closes, 1);
  hart.ClosePort();
  EXPECT_EQ(log.closes, 1);

  // A failed open of port 12 still leaves a port that ClosePort releases, counted as a second
  // close.
  log.openSucceeds = false;
  hart.portNumber = 12;
  EXPECT_EQ(hart.EnsureOpen(), 0);
  EXPECT_EQ(log.lastOpened, 12);
  EXPECT_EQ(hart.isOpen, 0);
  hart.ClosePort();  // releases the port left by the failed open
  EXPECT_EQ(log.closes, 2);
  log.openSucceeds = true;
  EXPECT_EQ(hart.EnsureOpen(), 1);
}

// Command 0 uses 150/500 ms, and other commands take their windows by number. Without a link
// factory, EnsureOpen fails.
TEST(EngineWindows, TableAndChosenDefaults) {
  CVirtualEventLoop loop;
  CHartProtocol hart(loop, nullptr);
  EXPECT_EQ(hart::TxWindowMs(0), 150);
  EXPECT_EQ(hart::RxWindowMs(0), 500);
  EXPECT_EQ(hart::TxWindowMs(17), 420);
  EXPECT_EQ(hart::RxWindowMs(192), 650);
  EXPECT_EQ(hart::TxWindowMs(192), 550);
  EXPECT_EQ(hart::TxWindowMs(169), 250);
  EXPECT_EQ(hart::RxWindowMs(4), 500);
  EXPECT_EQ(hart::RxWindowMs(149), 500);
  EXPECT_EQ(hart::TxWindowMs(5), 250);
  EXPECT_EQ(hart.EnsureOpen(), 0) << "no link factory, no port";
}

}  // namespace
