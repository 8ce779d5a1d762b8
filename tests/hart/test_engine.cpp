#include <gtest/gtest.h>

#include "EngineFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Engine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    hart.record.longAddress = kLong;
  }
  static Bytes Pv25() { return Answer(1, {32, 0x41, 0xC8, 0, 0}); }
};

TEST_F(Engine, GoodAnswerIsReportedWhenTheResponseWindowEnds) {
  AnswerWrites(300, [](const Bytes&) { return Pv25(); });
  Start(1);
  loop.AdvanceBy(699);
  EXPECT_TRUE(done.empty()) << "an early answer is accepted at once but reported only at 700 ms";
  EXPECT_EQ(hart.record.pv, 25.0f);
  loop.AdvanceBy(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(done[0].command, 1);
  EXPECT_EQ(done[0].at, 700u);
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

TEST_F(Engine, SilentDeviceIsWrittenSixTimesThenGivenUp) {
  Start(1);
  loop.AdvanceBy(6 * 700 - 1);
  EXPECT_TRUE(done.empty());
  loop.AdvanceBy(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  ASSERT_EQ(log.writes.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(log.writes[i].at, 700u * i);
    EXPECT_EQ(log.writes[i].bytes, log.writes[0].bytes);
  }
  EXPECT_EQ(hart.accepting.load(), 0);
}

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
  EXPECT_EQ(done[0].at, 1400u);
  EXPECT_EQ(log.writes.size(), 2u);
}

TEST_F(Engine, Command0RetriesPauseWhileOtherTimersRun) {
  std::vector<std::uint64_t> ticks;
  std::function<void()> tick = [&] {
    ticks.push_back(loop.NowMs());
    if (ticks.size() < 100) loop.StartTimer(50, tick);
  };
  loop.StartTimer(50, tick);
  Start(0);
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(done[0].at, 6u * 650 + 5 * 100);
  ASSERT_EQ(log.writes.size(), 6u);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(log.writes[i].at - log.writes[i - 1].at, 750u);
  // The other timer kept its 50 ms rhythm through every pause.
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], 50u);
  EXPECT_GE(ticks.size(), 90u);
}

TEST_F(Engine, StopAbandonsSilentlyAndTheNextCommandWorks) {
  AnswerWrites(600, [](const Bytes& request) {
    return request[16] == 1 ? Pv25() : Answer(2, {0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0});
  });
  Start(1);
  loop.AdvanceBy(300);  // in the response window
  g_bStop = 1;
  loop.AdvanceBy(5000);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(hart.record.pv, 25.0f) << "the late answer still lands in the record";

  g_bStop = 0;  // the runner clears it when it starts the next command
  Start(2);
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(done[0].command, 2);
  EXPECT_EQ(hart.record.loopCurrent, 12.0f);
}

TEST_F(Engine, StopInTheTransmitWindowThenNewCommandIsNotDrivenByTheOldTimer) {
  AnswerWrites(100, [](const Bytes&) { return Pv25(); });
  Start(1);
  loop.AdvanceBy(50);
  g_bStop = 1;
  loop.AdvanceBy(100);
  g_bStop = 0;
  const std::uint64_t t0 = loop.NowMs();
  Start(1);
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].at - t0, 700u);
}

TEST_F(Engine, StopInTheTransmitWindowStillReleasesTheModem) {
  // A keyed modem holds the carrier on the loop against every other station.
  Start(1);
  loop.AdvanceBy(50);
  g_bStop = 1;
  loop.AdvanceBy(2000);
  EXPECT_TRUE(done.empty());
  ASSERT_FALSE(log.rts.empty());
  EXPECT_FALSE(log.rts.back().on);
  EXPECT_EQ(log.writes.size(), 1u);
}

TEST_F(Engine, StopDuringTheCommand0PauseSendsNothingMore) {
  // Stop arrives while the engine waits 100 ms before resending command 0.
  loop.StartTimer(650 + 50, [] { g_bStop = 1; });
  Start(0);
  loop.AdvanceBy(10000);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(log.writes.size(), 1u);
}

TEST_F(Engine, CommandWithoutLayoutWritesNothingAndFailsAfterSixAttempts) {
  Start(5);
  EXPECT_EQ(hart.txLength, 0);
  loop.AdvanceBy(6 * (250 + 500));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_TRUE(log.writes.empty());
  EXPECT_EQ(log.rts.size(), 12u) << "the windows and the keying still run";
}

TEST_F(Engine, FailedCommandKeepsThePreviousValue) {
  AnswerWrites(300, [](const Bytes&) { return Pv25(); });
  Start(1);
  loop.AdvanceBy(700);
  log.onWrite = nullptr;
  Start(1);
  loop.AdvanceBy(6 * 700);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].ok, 0);
  EXPECT_EQ(hart.record.pv, 25.0f);
}

TEST_F(Engine, LinkClosedMidTransactionEndsInFailure) {
  Start(1);
  loop.AdvanceBy(100);
  hart.ClosePort();
  EXPECT_EQ(hart.isOpen, 0);
  loop.AdvanceBy(6 * 700);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(log.writes.size(), 1u);
}

TEST_F(Engine, OpeningAndClosingTheLink) {
  EXPECT_EQ(hart.isOpen, 1);
  EXPECT_EQ(hart.EnsureOpen(), 1);
  EXPECT_EQ(log.opens, 1) << "an open link is not touched";
  hart.ClosePort();
  EXPECT_EQ(log.closes, 1);
  hart.ClosePort();
  EXPECT_EQ(log.closes, 1);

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

TEST(EngineWindows, TableAndChosenDefaults) {
  CVirtualEventLoop loop;
  CHartProtocol hart(loop, nullptr);
  EXPECT_EQ(theHart, &hart);
  EXPECT_EQ(hart.TxWindow(0), 150);
  EXPECT_EQ(hart.RxWindow(0), 500);
  EXPECT_EQ(hart.TxWindow(17), 420);
  EXPECT_EQ(hart.RxWindow(192), 650);
  EXPECT_EQ(hart.TxWindow(192), 550);
  EXPECT_EQ(hart.TxWindow(169), 250);
  EXPECT_EQ(hart.RxWindow(4), 500);
  EXPECT_EQ(hart.RxWindow(149), 500);
  EXPECT_EQ(hart.TxWindow(5), 250);
  EXPECT_EQ(hart.EnsureOpen(), 0) << "no link factory, no port";
}

}  // namespace
