// The receive thread hands frames over while the user-interface thread builds the
// next request (from its parameters and the record's address). Run under ThreadSanitizer: a data race fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CommLog.h"
#include "CommLogFormat.h"
#include "Encodings.h"
#include "EngineFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Handover : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    target.longAddress = kLong;
  }
  static Bytes TagAnswer(const std::string& tag) {
    const std::string t = PackAscii(tag, 8);
    const std::string d = PackAscii("LATE", 16);
    Bytes data(t.begin(), t.end());
    data.insert(data.end(), d.begin(), d.end());
    data.insert(data.end(), {1, 2, 120});
    return Answer(13, data);
  }
};

TEST_F(Handover, LateAnswerAfterStopWhileTheNextRequestIsBuilt) {
  const Bytes late = TagAnswer("OLD");
  for (int round = 0; round < 300; ++round) {
    Start(13);
    loop.AdvanceBy(250);  // into the response window
    hart.Stop();  // Stop: the answer that still comes has no completion

    std::atomic<bool> go{false};
    std::thread receiver([&] {
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i = 0; i < late.size(); i += 5) {
        const std::size_t n = std::min<std::size_t>(5, late.size() - i);
        hart.OnBytesReceived(late.data() + i, static_cast<unsigned>(n));
      }
    });
    go.store(true);
    // Meanwhile the page starts its next command.
    Start(hart::Request::WriteTagDescriptorDate("NEW" + std::to_string(round % 10), "NEXT", 2024,
                                                1, 1));
    loop.RunPosted();
    receiver.join();
    loop.AdvanceBy(2000);
  }
  EXPECT_TRUE(done.empty() || done.back().ok == 1 || done.back().ok == 0);
}

TEST_F(Handover, CompleteLateAnswerLandsBeforeTheNextRequestIsBuilt) {
  Start(13);
  loop.AdvanceBy(250);
  hart.Stop();
  const Bytes late = TagAnswer("OLDTAG");
  std::thread receiver(
      [&] { hart.OnBytesReceived(late.data(), static_cast<unsigned>(late.size())); });
  receiver.join();
  // The loop has not dispatched yet; starting the next command must still see it.
  Start(1);
  EXPECT_EQ(hart.record.tag, "OLDTAG");
  EXPECT_EQ(hart.record.dateYear, 2020);
  loop.AdvanceBy(5000);
  EXPECT_TRUE(done.empty() || done.back().ok == 0);
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(Handover, AnswersFromTheReceiveThreadCompleteOnTheLoopThread) {
  const std::thread::id loopThread = std::this_thread::get_id();
  std::thread::id calledOn;
  static std::thread::id* where = nullptr;
  where = &calledOn;
  const Bytes answer = Answer(1, {32, 0x41, 0xC8, 0, 0});
  hart.StartCommand(
      target, nullptr, [](void*, int, std::uint8_t) { *where = std::this_thread::get_id(); }, 1);
  loop.AdvanceBy(300);
  std::thread receiver(
      [&] { hart.OnBytesReceived(answer.data(), static_cast<unsigned>(answer.size())); });
  receiver.join();
  loop.AdvanceBy(400);
  EXPECT_EQ(calledOn, loopThread);
  EXPECT_EQ(hart.record.pv, 25.0f);
}

TEST_F(Handover, LinkLostReachesTheLoopThreadAsAPostedEvent) {
  Start(1);
  loop.AdvanceBy(300);  // in the response window
  std::thread receiver([&] { hart.OnLinkLost(); });
  receiver.join();
  // Nothing of the engine ran on the receive thread: the command is where it was.
  EXPECT_TRUE(done.empty());
  EXPECT_FALSE(hart.portLost());
  EXPECT_EQ(hart.phase(), TransactionPhase::kAwaitingAnswer);
  loop.RunPosted();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(done[0].at, 300u);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kPortLost);
  EXPECT_EQ(hart.phase(), TransactionPhase::kIdle);
  EXPECT_EQ(loop.PendingTimers(), 0u);
}

// The communication log is filled from both threads (transmissions here, answers
// there) and read here while the receive thread records; detaching it stops the
// receive thread's calls at once, so it may be destroyed right after.
TEST_F(Handover, LogIsFilledAndReadWhileTheReceiveThreadRecords) {
  const Bytes answer = TagAnswer("LOGGED");
  Bytes noisy = {0x12, 0x34};
  noisy.insert(noisy.end(), answer.begin(), answer.end());
  auto journal = std::make_unique<hart::CCommLog>(64);
  hart.SetObserver(journal.get());
  std::size_t seen = 0;
  for (int round = 0; round < 200; ++round) {
    Start(13);
    loop.AdvanceBy(250);
    std::atomic<bool> go{false};
    std::thread receiver([&] {
      while (!go.load()) std::this_thread::yield();
      for (int twice = 0; twice < 2; ++twice) {  // the second copy is late
        for (std::size_t i = 0; i < noisy.size(); i += 3) {
          const std::size_t n = std::min<std::size_t>(3, noisy.size() - i);
          hart.OnBytesReceived(noisy.data() + i, static_cast<unsigned>(n));
        }
      }
    });
    go.store(true);
    for (int look = 0; look < 5; ++look) {
      for (const hart::LogEntry& e : journal->Since(0)) seen += hart::FormatLogLine(e, {}).size();
    }
    if (round == 199) {
      hart.SetObserver(nullptr);  // while the receiver may still be at work
      journal.reset();
    }
    receiver.join();
    loop.AdvanceBy(2000);
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace
