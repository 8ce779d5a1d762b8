// The trend recorder on the batch runner and the real engine against the simulated
// transmitter, on virtual time: the sampling rules of each mode, the period between
// batches, and how a recording ends.
#include <gtest/gtest.h>

#include <vector>

#include "LanguageUnits.h"
#include "Recorder.h"
#include "SimEngineFixture.h"

namespace {

using trend::SamplingMode;
using trend::SamplingState;

constexpr std::uint32_t kEpoch = 1700000000;

class RecorderTest : public SimEngineTest {
 protected:
  void SetUp() override {
    SimEngineTest::SetUp();
    recorder.SetClock([this] { return kEpoch + static_cast<std::uint32_t>(loop.NowMs() / 1000); });
    recorder.SetPeriod([this] { return period; });
  }

  int period = 2;
  hart::CBatchRunner runner{&hart};
  trend::CRecorder recorder{runner};
};

struct ModeCase {
  const char* name;
  SamplingMode mode;
  std::vector<int> first;
  std::vector<int> repeat;
  bool pv, current, percent;
};

class RecorderModes : public RecorderTest, public ::testing::WithParamInterface<ModeCase> {};

// The first batch in full, then only the values, each sample the period after the start
// of the one before; every sample is the device's value at its answer.
TEST_P(RecorderModes, FirstBatchInFullThenTheValuesAtThePeriod) {
  const ModeCase& c = GetParam();
  quillonsim::DeviceConfig device = Steady();
  device.lowerRange = -50.0f;
  device.upperRange = 150.0f;
  MakeLine({device});
  int rangesRead = 0;
  trend::RecorderEvents events;
  events.rangeRead = [&] { ++rangesRead; };
  recorder.SetEvents(events);

  ASSERT_TRUE(recorder.Start(c.mode));
  EXPECT_EQ(recorder.state(), SamplingState::BatchRunning);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return recorder.batchesDone() == 3; }, 120000));
  EXPECT_EQ(recorder.state(), SamplingState::Waiting);
  EXPECT_TRUE(recorder.timerRunning());
  EXPECT_TRUE(runner.busy()) << "the link stays with the recording";

  const std::vector<Written> writes = WrittenRequests();
  std::vector<int> expected = c.first;
  for (int k = 0; k < 2; ++k) expected.insert(expected.end(), c.repeat.begin(), c.repeat.end());
  std::vector<int> sent;
  for (const Written& w : writes) sent.push_back(w.command);
  ASSERT_EQ(sent, expected);
  // Each sample starts the period after the start of the one before, not after its
  // answer: a period of 2 s gives samples 2 s apart. The sample of the first batch
  // starts at its first value command, behind commands 0 and 15, whose request may wait
  // the link grant time (74 ms) for the line; the repeats go out on the dot.
  const std::size_t firstSample = trend::RepeatStart(c.mode);
  for (std::size_t start : {c.first.size(), c.first.size() + c.repeat.size()}) {
    const bool first = start == c.first.size();
    const std::size_t before = first ? firstSample : start - c.repeat.size();
    const std::uint64_t apart = writes[start].at - writes[before].at;
    EXPECT_GE(apart + (first ? 100 : 0), static_cast<std::uint64_t>(period) * 1000) << start;
    EXPECT_LT(apart, static_cast<std::uint64_t>(period) * 1000 + 200) << start;
  }

  const TrendHistory& h = recorder.history();
  EXPECT_EQ(h.pv.size(), c.pv ? 3u : 0u);
  EXPECT_EQ(h.current.size(), c.current ? 3u : 0u);
  EXPECT_EQ(h.percent.size(), c.percent ? 3u : 0u);
  EXPECT_EQ(rangesRead, c.pv ? 1 : 0) << "command 15 once, in the first batch";
  if (c.pv) {
    EXPECT_DOUBLE_EQ(h.pvLow, -50.0);
    EXPECT_DOUBLE_EQ(h.pvHigh, 150.0);
    EXPECT_EQ(h.pvUnit.toStdString(), hart.record.pvUnitText);
    EXPECT_DOUBLE_EQ(h.pv.back().value, hart.record.pv);
  } else {
    EXPECT_DOUBLE_EQ(h.pvLow, -200.0) << "no range read: the default stays";
  }
  if (c.current) EXPECT_DOUBLE_EQ(h.current.back().value, hart.record.loopCurrent);
  if (c.percent) EXPECT_DOUBLE_EQ(h.percent.back().value, hart.record.percentOfRange);
  if (c.current && c.percent) EXPECT_EQ(h.current.back().time, h.percent.back().time);
}

INSTANTIATE_TEST_SUITE_P(
    Sampling, RecorderModes,
    ::testing::Values(ModeCase{"All", SamplingMode::All, {0, 15, 1, 2}, {1, 2}, true, true, true},
                      ModeCase{"Pv", SamplingMode::Pv, {0, 15, 1}, {1}, true, false, false},
                      ModeCase{"Current", SamplingMode::Current, {0, 2}, {2}, false, true, false},
                      ModeCase{"Percent", SamplingMode::Percent, {0, 2}, {2}, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The record holds what the device said, in one spelling whatever the language; the
// trend file words degrees Celsius as the language does ("℃" in Simple Chinese).
TEST_F(RecorderTest, TheRecordKeepsOneCelsiusSpellingTheTrendFileTheLanguages) {
  MakeLine();
  const bool before = ChineseCelsius();
  for (const bool chinese : {true, false}) {
    SetChineseCelsius(chinese);
    hart.record.pvUnitText.clear();
    hart.record.sensorLimitUnitText.clear();
    ASSERT_TRUE(RunBatch({0, 1, 14, 15}));
    EXPECT_EQ(hart.record.pvUnitText, "°C") << chinese;
    EXPECT_EQ(hart.record.sensorLimitUnitText, "°C") << chinese;

    trend::CRecorder recorder{runner};
    recorder.SetClock([] { return kEpoch; });
    EXPECT_EQ(recorder.history().pvUnit, chinese ? QStringLiteral("℃") : QStringLiteral("°C"))
        << "before the range is read";
    ASSERT_TRUE(recorder.Start(SamplingMode::Pv));
    ASSERT_TRUE(loop.AdvanceUntil([&] { return recorder.batchesDone() == 1; }, 60000));
    recorder.Stop();
    runner.Stop();
    EXPECT_EQ(recorder.history().pvUnit, chinese ? QStringLiteral("℃") : QStringLiteral("°C"));
    EXPECT_EQ(hart.record.pvUnitText, "°C") << chinese;
  }
  SetChineseCelsius(before);
}

// Stop while waiting: no timer of the recording starts another batch, even when the
// runner is stopped only later. A failure ends the recording with what it had.
TEST_F(RecorderTest, StopAndFailureEndTheRecording) {
  MakeLine();
  ASSERT_TRUE(recorder.Start(SamplingMode::Current));
  ASSERT_TRUE(loop.AdvanceUntil([&] { return recorder.state() == SamplingState::Waiting; }, 60000));
  recorder.Stop();
  EXPECT_FALSE(recorder.timerRunning());
  const std::size_t writes = log.writes.size();
  loop.AdvanceBy(30000);
  EXPECT_EQ(log.writes.size(), writes);
  runner.Stop();

  quillonsim::LineFaults faults;
  faults.hangUpAfter = 3;  // 0 2 | 2 answered, then nothing
  MakeLine({Steady()}, faults);
  int failures = 0;
  trend::RecorderEvents events;
  events.failed = [&](const hart::BatchStep& s) {
    ++failures;
    EXPECT_EQ(runner.batch().commands[s.index], 2);
  };
  recorder.SetEvents(events);
  recorder.Clear();
  ASSERT_TRUE(recorder.Start(SamplingMode::Percent));
  ASSERT_TRUE(loop.AdvanceUntil([&] { return failures == 1; }, 120000));
  EXPECT_EQ(recorder.state(), SamplingState::Idle);
  EXPECT_FALSE(recorder.timerRunning());
  EXPECT_FALSE(runner.busy());
  EXPECT_EQ(recorder.history().percent.size(), 2u);
  const std::size_t after = log.writes.size();
  loop.AdvanceBy(30000);
  EXPECT_EQ(log.writes.size(), after) << "no batch after the failure";
}

}  // namespace
