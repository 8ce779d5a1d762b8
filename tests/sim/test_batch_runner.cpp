// The batch runner on the real engine against the simulated transmitter, on virtual
// time: what each owner of a batch relies on (the window, the pages, the trend page,
// the command line).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BatchRunner.h"
#include "SimEngineFixture.h"

namespace {

using hart::BatchState;

class BatchRunnerTest : public SimEngineTest {
 protected:
  // Handlers that write down everything the runner tells, as "event:index:command".
  hart::BatchHandlers Recording() {
    hart::BatchHandlers h;
    h.sending = [this](std::size_t i) { events.push_back("sending:" + std::to_string(i)); };
    h.sent = [this](std::size_t i) {
      events.push_back("sent:" + std::to_string(i));
      busyWhenSent.push_back(runner.busy());
    };
    h.step = [this](const hart::BatchStep& s) {
      events.push_back(Text("step", s));
      return hart::kGoOn;
    };
    h.done = [this](const hart::BatchStep& s) { events.push_back(Text("done", s)); };
    h.failed = [this](const hart::BatchStep& s) { events.push_back(Text("failed", s)); };
    return h;
  }
  static std::string Text(const char* what, const hart::BatchStep& s) {
    return std::string(what) + ":" + std::to_string(s.index) + ":" +
           (s.ok ? std::to_string(s.command) : std::string("-"));
  }

  // The command numbers of the requests written so far.
  std::vector<int> Sent() const {
    std::vector<int> commands;
    for (const Written& w : WrittenRequests()) commands.push_back(w.command);
    return commands;
  }

  bool Settle(std::uint64_t ms = 60000) {
    return loop.AdvanceUntil([this] { return !runner.busy(); }, ms);
  }

  hart::CBatchRunner runner{&hart};
  std::vector<std::string> events;
  std::vector<bool> busyWhenSent;
};

TEST_F(BatchRunnerTest, BatchRunsThroughInOrderAndEndsAfterDone) {
  MakeLine();
  ASSERT_TRUE(runner.Start(batches::kGet, Recording()));
  EXPECT_EQ(runner.state(), BatchState::kRunning);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(events, (std::vector<std::string>{"sending:0", "sent:0", "step:0:0", "sending:1",
                                              "sent:1", "step:1:1", "sending:2", "sent:2",
                                              "step:2:2", "done:2:2"}));
  EXPECT_EQ(busyWhenSent, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(Sent(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(runner.state(), BatchState::kIdle);
  EXPECT_EQ(runner.batch().index, runner.batch().count) << "the bar shows the end";
  EXPECT_NEAR(hart.record.loopCurrent, 12.0, 8.0);
}

// A command that is not carried out ends the batch: the rest is never sent. A device
// that refuses is asked once; one that is silent six times.
TEST_F(BatchRunnerTest, FailureEndsTheBatchAfterTheFailedHandler) {
  const struct {
    const char* name;
    bool silent;
    std::size_t transmissionsOfOne;
  } cases[] = {{"silent", true, 6}, {"refused", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillonsim::LineFaults faults;
    if (c.silent) {
      faults.silent = {quillonsim::FaultWhen::Kind::kAll, 0, 1};
    } else {
      faults.responseCode = {quillonsim::FaultWhen::Kind::kAll, 0, 1};
      faults.responseCodeValue = 2;  // invalid selection: a refusal
    }
    MakeLine({Steady()}, faults);
    log.writes.clear();
    events.clear();
    BatchState stateInFailed = BatchState::kIdle;
    hart::BatchHandlers h = Recording();
    h.failed = [&](const hart::BatchStep& s) {
      events.push_back(Text("failed", s));
      stateInFailed = runner.state();
    };
    ASSERT_TRUE(runner.Start(batches::kGet, h));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(events.back(), "failed:1:-");
    EXPECT_EQ(std::count(events.begin(), events.end(), "done:2:2"), 0);
    EXPECT_EQ(stateInFailed, BatchState::kRunning) << "the owner tells the user first";
    EXPECT_EQ(runner.state(), BatchState::kIdle);
    const std::vector<int> sent = Sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 1), static_cast<long>(c.transmissionsOfOne));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 2), 0);
  }
}

// Stop while an answer is on its way: the answer comes and is taken into nothing, no
// handler hears of it, and the next batch starts cleanly.
TEST_F(BatchRunnerTest, StopIgnoresTheLateAnswerAndTheNextBatchRuns) {
  MakeLine();
  ASSERT_TRUE(runner.Start(batches::kGet, Recording()));
  ASSERT_TRUE(loop.AdvanceUntil([this] { return line->NextDue().has_value(); }, 5000));
  EXPECT_TRUE(runner.Stop()) << "a batch was running";
  EXPECT_TRUE(runner.stopped());
  const std::vector<std::string> atStop = events;
  loop.AdvanceBy(20000);
  EXPECT_EQ(events, atStop);
  EXPECT_EQ(Sent(), (std::vector<int>{0}));
  EXPECT_EQ(runner.state(), BatchState::kStopped);
  EXPECT_FALSE(runner.Stop()) << "nothing runs any more";

  events.clear();
  ASSERT_TRUE(runner.Start(batches::kOnline, Recording()));
  EXPECT_FALSE(runner.stopped());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(events.back(), "done:0:0");
}

// The trend's repeat: the batch is held after it ran through, then runs again from the
// position after 0 and 15. Nothing else starts while it is held.
TEST_F(BatchRunnerTest, HeldBatchRepeatsFromItsRepeatStart) {
  MakeLine();
  hart::BatchHandlers h = Recording();
  int batchesDone = 0;
  h.done = [&](const hart::BatchStep&) {
    ++batchesDone;
    runner.Hold();
  };
  ASSERT_TRUE(runner.Start(batches::kSampleAll, h));
  ASSERT_TRUE(loop.AdvanceUntil([&] { return batchesDone == 1; }, 60000));
  EXPECT_EQ(runner.state(), BatchState::kHeld);
  EXPECT_TRUE(runner.busy());
  EXPECT_FALSE(runner.Start(batches::kGet, Recording())) << "the link is held";
  EXPECT_FALSE(runner.Repeat(4)) << "past the end";

  events.clear();
  ASSERT_TRUE(runner.Repeat(2));
  ASSERT_TRUE(loop.AdvanceUntil([&] { return batchesDone == 2; }, 60000));
  EXPECT_EQ(Sent(), (std::vector<int>{0, 15, 1, 2, 1, 2}));
  EXPECT_EQ(events.front(), "sending:2");

  runner.End();
  EXPECT_EQ(runner.state(), BatchState::kIdle);
  EXPECT_FALSE(runner.Repeat(2)) << "only a held batch repeats";
}

// A step hook chooses the next position, even after a failure: the search asks every
// polling address and finds the devices that answer.
TEST_F(BatchRunnerTest, StepHookPositionGoesOnAfterAFailure) {
  quillonsim::DeviceConfig at2 = Steady(), at5 = Steady();
  at2.pollingAddress = 2;
  at5.pollingAddress = 5;
  MakeLine({at2, at5});
  static constexpr std::uint8_t kSearch[7] = {};
  runner.SetPollingAddress(0);
  std::vector<int> found;
  hart::BatchHandlers h = Recording();
  h.step = [&](const hart::BatchStep& s) {
    if (s.ok) found.push_back(hart.record.pollingAddress);
    if (s.index + 1 >= std::size(kSearch)) return hart::kRunThrough;
    runner.SetPollingAddress(static_cast<std::uint8_t>(runner.target().pollingAddress + 1));
    return static_cast<int>(s.index + 1);
  };
  ASSERT_TRUE(runner.Start(kSearch, std::size(kSearch), h));
  ASSERT_TRUE(Settle(200000));
  EXPECT_EQ(found, (std::vector<int>{2, 5}));
  EXPECT_EQ(events.back(), "done:6:-") << "the last address was silent";
  EXPECT_EQ(std::count(events.begin(), events.end(), "failed:0:-"), 0);
}

}  // namespace
