// Loop and sensor checks on the real engine against the simulated transmitter, on
// virtual time. What is counted is what the simulated device heard: every request
// for command 40 it logged, with the current it carried, and whether its output is
// fixed when the check is over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CheckRun.h"
#include "SimEngineFixture.h"

namespace {

using loopcheck::CCheckRun;
using loopcheck::CheckEvents;
using loopcheck::CheckKind;
using loopcheck::CheckPlan;
using loopcheck::RunState;

class CheckRunTest : public SimEngineTest {
 protected:
  // The line, with the simulator's log of requests kept.
  void Line(quillonsim::LineFaults faults = {}) {
    MakeLine({Steady()}, faults);
    line->trace = [this](const std::string& text) { simLog.push_back(text); };
  }

  // The currents of the command-40 requests the device answered, in order, decoded
  // from its log's answer bytes (the current is the first four data bytes, an IEEE
  // float, big-endian).
  std::vector<float> FixRequestsAnswered() const {
    std::vector<float> currents;
    for (const std::string& entry : simLog) {
      if (entry.rfind("request 40", 0) != 0) continue;
      const auto answer = entry.find(": answer ");
      if (answer == std::string::npos) continue;
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = answer + 9; i + 1 < entry.size(); i += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(entry.substr(i, 2), nullptr, 16)));
      // Preambles FF.., delimiter 86, five address bytes, command, count, two status bytes.
      std::size_t at = 0;
      while (at < bytes.size() && bytes[at] == 0xFF) ++at;
      at += 1 + 5 + 1 + 1 + 2;
      if (at + 4 > bytes.size()) continue;
      const std::uint32_t raw = std::uint32_t(bytes[at]) << 24 |
                                std::uint32_t(bytes[at + 1]) << 16 |
                                std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
      float value;
      std::memcpy(&value, &raw, sizeof value);
      currents.push_back(value);
    }
    return currents;
  }
  int FixRequestsHeard() const {
    int n = 0;
    for (const std::string& entry : simLog) n += entry.rfind("request 40", 0) == 0;
    return n;
  }

  bool Settle() {
    return loop.AdvanceUntil(
        [this] {
          return run.state() != RunState::kFixing && run.state() != RunState::kReading &&
                 run.state() != RunState::kReleasing;
        },
        120000);
  }

  CheckEvents Events() {
    CheckEvents e;
    e.awaiting = [this](std::size_t point) {
      awaited.push_back(point);
      fixedWhenAwaited.push_back(line->Device(0).InFixedCurrent());
    };
    e.failed = [this](std::uint8_t command) {
      failedOutcome = hart.lastOutcome();
      failed.push_back(command);
    };
    e.over = [this] { ++overs; };
    return e;
  }

  static CheckPlan LoopPlan(std::vector<double> points, const char* tolerance = "0.1%") {
    CheckPlan plan;
    plan.points = std::move(points);
    EXPECT_TRUE(loopcheck::ParseTolerance(tolerance, CheckKind::kLoop, plan.tolerance));
    return plan;
  }

  hart::CBatchRunner runner{&hart};
  CCheckRun run{{&runner, {}, {}}};
  std::vector<std::string> simLog;
  std::vector<std::size_t> awaited;
  std::vector<bool> fixedWhenAwaited;
  std::vector<std::uint8_t> failed;
  CommandOutcome failedOutcome;
  int overs = 0;
};

// Each point is fixed before its reading is asked, the readings are judged against
// the tolerance, and the loop is released once after the last point.
TEST_F(CheckRunTest, LoopCheckFixesEachPointThenReleasesTheLoop) {
  Line();
  ASSERT_TRUE(run.Start(LoopPlan({4, 12, 20}), Events()));
  const double readings[] = {4.001, 12.020, 19.984};
  for (double reading : readings) {
    ASSERT_TRUE(Settle());
    ASSERT_EQ(run.state(), RunState::kAwaiting);
    run.Enter(reading);
  }
  ASSERT_TRUE(Settle());
  EXPECT_EQ(run.state(), RunState::kFinished);
  EXPECT_EQ(overs, 1);
  EXPECT_EQ(awaited, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(fixedWhenAwaited, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(FixRequestsAnswered(), (std::vector<float>{4.0f, 12.0f, 20.0f, 0.0f}));
  EXPECT_FALSE(line->Device(0).InFixedCurrent());

  const auto& r = run.result();
  ASSERT_EQ(r.points.size(), 3u);
  EXPECT_TRUE(r.points[0].pass);
  EXPECT_FALSE(r.points[1].pass) << "0.020 mA off, 0.016 allowed";
  EXPECT_TRUE(r.points[2].pass) << "0.016 mA off: the limit is inside";
  EXPECT_NEAR(r.points[1].error, 0.020, 1e-12);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.released);
  EXPECT_FALSE(r.Pass());
  EXPECT_FALSE(run.loopMayBeFixed());
}

// Cancel while a reading is awaited, and while the fixing request is on the line: the
// loop is released either way; a check cancelled before anything went out sends nothing.
TEST_F(CheckRunTest, CancelReleasesTheLoop) {
  Line();
  ASSERT_TRUE(run.Start(LoopPlan({4, 20}), Events()));
  ASSERT_TRUE(Settle());
  run.Enter(4.0);
  // The second point's request is under way now.
  loop.AdvanceUntil([this] { return FixRequestsHeard() == 2; }, 10000);
  run.Cancel();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(run.state(), RunState::kCancelled);
  EXPECT_EQ(FixRequestsAnswered().back(), 0.0f);
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  EXPECT_FALSE(run.result().complete);
  EXPECT_FALSE(run.result().Pass());
  EXPECT_EQ(run.result().points.size(), 1u);

  simLog.clear();
  ASSERT_TRUE(run.Start(LoopPlan({12}), Events()));
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(line->Device(0).InFixedCurrent());
  run.Cancel();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(FixRequestsAnswered(), (std::vector<float>{12.0f, 0.0f}));
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
}

// The device carries the fixing out but its answers never arrive whole: the check
// fails on command 40 and still releases the loop the device did fix.
TEST_F(CheckRunTest, FailedFixStillReleasesTheLoop) {
  quillonsim::LineFaults faults;
  faults.badChecksum = {quillonsim::FaultWhen::Kind::kCount, 6, 40};
  Line(faults);
  ASSERT_TRUE(run.Start(LoopPlan({12}), Events()));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(run.state(), RunState::kFailed);
  EXPECT_EQ(failed, (std::vector<std::uint8_t>{40}));
  EXPECT_EQ(failedOutcome.command, 40);
  EXPECT_EQ(FixRequestsHeard(), 7) << "six transmissions, then the release";
  EXPECT_TRUE(run.result().released);
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  EXPECT_EQ(overs, 1);
}

// A device that refuses the loop test (multidrop) is asked once; a release follows,
// since the request had gone out, and the check ends failed with the reason at hand.
TEST_F(CheckRunTest, RefusedFixEndsTheCheckWithTheDevicesReason) {
  quillonsim::LineFaults faults;
  faults.responseCodes.push_back({11, {quillonsim::FaultWhen::Kind::kCount, 1, 40}});
  Line(faults);
  ASSERT_TRUE(run.Start(LoopPlan({4, 20}), Events()));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(run.state(), RunState::kFailed);
  EXPECT_EQ(failedOutcome.result, CommandResult::kRefused);
  EXPECT_EQ(failedOutcome.responseCode, 11);
  EXPECT_EQ(FixRequestsHeard(), 2);
  EXPECT_TRUE(awaited.empty());
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
}

// A silent device: the release fails too, and the check says the loop may be fixed.
TEST_F(CheckRunTest, ReleaseThatFailsIsSaid) {
  Line();
  ASSERT_TRUE(run.Start(LoopPlan({8}), Events()));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(run.state(), RunState::kAwaiting);
  // The modem is pulled: nothing answers any more.
  MakeLine({Steady()}, {.silent = {quillonsim::FaultWhen::Kind::kAll}});
  run.Enter(8.0);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(run.state(), RunState::kFailed);
  EXPECT_FALSE(run.result().released);
  EXPECT_TRUE(run.loopMayBeFixed());
  EXPECT_TRUE(run.result().complete);
  EXPECT_FALSE(run.result().Pass()) << "a check that left the loop fixed is not handed over";
}

// Plans the loop test would refuse never start, and nothing is sent.
TEST_F(CheckRunTest, PointsOutsideTheLoopTestsRangeAreRefusedUnsent) {
  Line();
  for (const std::vector<double>& points :
       {std::vector<double>{}, std::vector<double>{3.7}, std::vector<double>{4, 20.6}}) {
    EXPECT_FALSE(run.Start(LoopPlan(points), Events()));
  }
  EXPECT_EQ(FixRequestsHeard(), 0);
  EXPECT_TRUE(WrittenRequests().empty());
}

// The sensor check reads the PV after each reference and compares in the PV unit;
// the loop is never fixed.
TEST_F(CheckRunTest, SensorCheckReadsThePvAgainstEachReference) {
  Line();
  CheckPlan plan;
  plan.kind = CheckKind::kSensor;
  plan.points = {45, 45};
  ASSERT_TRUE(loopcheck::ParseTolerance("0.2", CheckKind::kSensor, plan.tolerance));
  ASSERT_TRUE(run.Start(plan, Events()));
  ASSERT_EQ(run.state(), RunState::kAwaiting);
  run.Enter(45.1);
  ASSERT_TRUE(Settle());
  run.Enter(44.5);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(run.state(), RunState::kFinished);
  const auto& r = run.result();
  ASSERT_EQ(r.points.size(), 2u);
  EXPECT_NEAR(r.points[0].measured, 45.0, 0.01);
  EXPECT_TRUE(r.points[0].pass);
  EXPECT_FALSE(r.points[1].pass);
  EXPECT_FALSE(r.unit.empty());
  EXPECT_EQ(FixRequestsHeard(), 0);
  std::vector<int> sent;
  for (const auto& w : WrittenRequests()) sent.push_back(w.command);
  EXPECT_EQ(sent, (std::vector<int>{0, 1, 0, 1}));
}

TEST(CheckArithmetic, TolerancesPointsAndJudgement) {
  loopcheck::Tolerance t;
  EXPECT_TRUE(loopcheck::ParseTolerance("0.1%", CheckKind::kLoop, t));
  EXPECT_DOUBLE_EQ(t.Absolute(), 0.016);
  EXPECT_EQ(t.Text(), "0.1%");
  EXPECT_TRUE(loopcheck::ParseTolerance("0.02", CheckKind::kLoop, t));
  EXPECT_DOUBLE_EQ(t.Absolute(), 0.02);
  for (const char* bad :
       {"", "%", "-0.1%", "abc", "0.1%%", "nan", "inf", "0.1 mA", "101%", "16.5", "1e308%"})
    EXPECT_FALSE(loopcheck::ParseTolerance(bad, CheckKind::kLoop, t)) << bad;
  EXPECT_FALSE(loopcheck::ParseTolerance("0.5%", CheckKind::kSensor, t))
      << "a sensor's tolerance is in its unit";

  std::vector<double> points;
  EXPECT_TRUE(loopcheck::ParseNumberList("4, 12,20", points));
  EXPECT_EQ(points, (std::vector<double>{4, 12, 20}));
  for (const char* bad : {"", "4,,20", "4,12,", "4;12", "x"})
    EXPECT_FALSE(loopcheck::ParseNumberList(bad, points)) << bad;
  EXPECT_FALSE(loopcheck::ParseNumberList(std::string(22 * 2 - 1, ',').replace(0, 0, "4"), points));

  // The limits count as inside, in both directions, whatever binary rounding does.
  loopcheck::ParseTolerance("0.1%", CheckKind::kLoop, t);
  EXPECT_TRUE(loopcheck::Judge(4, 4.016, t).pass);
  EXPECT_TRUE(loopcheck::Judge(20, 19.984, t).pass);
  EXPECT_FALSE(loopcheck::Judge(4, 4.0161, t).pass);
  EXPECT_FALSE(loopcheck::Judge(12, std::nan(""), t).pass);
  EXPECT_NEAR(loopcheck::Judge(12, 12.008, t).ErrorPercentOfSpan(), 0.05, 1e-9);
}

}  // namespace
