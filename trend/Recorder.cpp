#include "Recorder.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "Encodings.h"
#include "LanguageUnits.h"

namespace trend {

batches::Batch SampleBatch(SamplingMode mode) {
  switch (mode) {
    case SamplingMode::Pv:
      return batches::kSamplePv;
    case SamplingMode::Current:
      return batches::kSampleCurrent;
    case SamplingMode::Percent:
      return batches::kSamplePercent;
    default:
      return batches::kSampleAll;
  }
}

std::size_t RepeatStart(SamplingMode mode) {
  return mode == SamplingMode::Current || mode == SamplingMode::Percent ? 1 : 2;
}

CRecorder::CRecorder(hart::CBatchRunner& runner, Starter start)
    : runner_(runner), start_(std::move(start)) {
  if (!start_) {
    start_ = [this](batches::Batch commands, hart::BatchHandlers handlers) {
      return runner_.Start(commands, std::move(handlers));
    };
  }
  clock_ = [] { return static_cast<std::uint32_t>(std::time(nullptr)); };
  period_ = [] { return 2; };
  // Until a device has told its range: the widest of the sensors, in degrees Celsius.
  history_.pvLow = -200.0;
  history_.pvHigh = 1800.0;
  history_.pvUnit = QString::fromStdString(DegreeCelsiusText());
}

CRecorder::~CRecorder() {
  CancelTick();
  // The runner must not call into a recorder that is gone.
  if (state_ != SamplingState::Idle && runner_.busy()) runner_.Stop();
}

bool CRecorder::Start(SamplingMode mode) {
  // A timer left from an earlier run (Stop, then a start within the same second) would
  // otherwise start a batch of its own into this one.
  CancelTick();
  hart::BatchHandlers handlers;
  // The period runs from the start of one sample to the start of the next, so that a
  // period of 2 s gives samples 2 s apart however long the device takes to answer.
  handlers.sending = [this](std::size_t index) {
    if (index != RepeatStart(mode_)) return;
    if (IEventLoop* loop = Loop()) sampleStartMs_ = loop->NowMs();
  };
  handlers.step = [this](const hart::BatchStep& s) { return Step(s); };
  handlers.done = [this](const hart::BatchStep&) { BatchDone(); };
  handlers.failed = [this](const hart::BatchStep& s) { Failed(s); };
  mode_ = mode;
  state_ = SamplingState::BatchRunning;
  batchesDone_ = 0;
  if (start_(SampleBatch(mode), std::move(handlers))) return true;
  state_ = SamplingState::Idle;
  return false;
}

void CRecorder::Stop() {
  CancelTick();
  state_ = SamplingState::Idle;
}

void CRecorder::Clear() {
  history_.pv.clear();
  history_.current.clear();
  history_.percent.clear();
}

int CRecorder::Step(const hart::BatchStep& s) {
  if (events_.answered) events_.answered(s);
  if (!s.ok) return hart::kGoOn;
  const DeviceRecord& r = runner_.engine()->record;
  // Each value is taken when the command that reads it is answered; current and percent
  // of one answer share their time.
  switch (s.command) {
    case 15:
      history_.pvLow = r.lowerRangeValue;
      history_.pvHigh = r.upperRangeValue;
      // The trend file and its curves word the unit as the language does.
      history_.pvUnit = QString::fromStdString(CelsiusInLanguage(r.pvUnitText));
      if (events_.rangeRead) events_.rangeRead();
      break;
    case 1:
      if (mode_ == SamplingMode::All || mode_ == SamplingMode::Pv)
        Sample(history_.pv, r.pv, clock_(), Series::kPv);
      break;
    case 2: {
      const std::uint32_t now = clock_();
      if (mode_ == SamplingMode::All || mode_ == SamplingMode::Current)
        Sample(history_.current, r.loopCurrent, now, Series::kCurrent);
      if (mode_ == SamplingMode::All || mode_ == SamplingMode::Percent)
        Sample(history_.percent, r.percentOfRange, now, Series::kPercent);
      break;
    }
    default:
      break;
  }
  return hart::kGoOn;
}

void CRecorder::Sample(TrendSeries& series, double value, std::uint32_t time, Series which) {
  series.push_back({value, time});
  if (events_.sampled) events_.sampled(which);
}

void CRecorder::BatchDone() {
  // The link stays with the recording until Stop.
  runner_.Hold();
  ++batchesDone_;
  state_ = SamplingState::Waiting;
  ArmTick();
  if (events_.batchDone) events_.batchDone();
}

void CRecorder::Failed(const hart::BatchStep& step) {
  CancelTick();
  state_ = SamplingState::Idle;
  if (events_.failed) events_.failed(step);
}

IEventLoop* CRecorder::Loop() const {
  CHartProtocol* engine = runner_.engine();
  return engine ? &engine->eventLoop() : nullptr;
}

std::uint64_t CRecorder::NextSampleMs() const {
  return sampleStartMs_ + static_cast<std::uint64_t>(std::max(period_(), 0)) * 1000;
}

void CRecorder::ArmTick() {
  CancelTick();
  IEventLoop* loop = Loop();
  if (!loop) return;
  // At most a tick at a time, so that a change of the period is seen while waiting.
  const std::uint64_t now = loop->NowMs(), due = NextSampleMs();
  const int wait = due > now ? static_cast<int>(std::min<std::uint64_t>(due - now, kTickMs)) : 0;
  timer_ = loop->StartTimer(wait, [this] {
    timer_ = 0;
    OnTick();
  });
}

void CRecorder::CancelTick() {
  if (timer_) {
    if (IEventLoop* loop = Loop()) loop->CancelTimer(timer_);
  }
  timer_ = 0;
}

void CRecorder::OnTick() {
  // A batch runs (or none is wanted): a tick never starts another one.
  if (state_ != SamplingState::Waiting) return;
  // Stopped, or the link went to another batch: this run is over.
  if (runner_.state() != hart::BatchState::kHeld) {
    state_ = SamplingState::Idle;
    return;
  }
  IEventLoop* loop = Loop();
  if (loop && loop->NowMs() < NextSampleMs()) {
    ArmTick();
    return;
  }
  state_ = SamplingState::BatchRunning;
  runner_.Repeat(RepeatStart(mode_));
}

}  // namespace trend
