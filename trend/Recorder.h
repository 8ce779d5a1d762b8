// The trend recording without a screen: which batch each mode samples with, where its
// repeats start, the wait of the period between two batches, and the three series the
// samples go into. The trend page and the command line's `record` both drive it, on
// the batch runner and the event loop of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "BatchRunner.h"
#include "Batches.h"
#include "EventLoop.h"
#include "HistoryFile.h"

namespace trend {

enum class SamplingMode { None, All, Pv, Current, Percent };
// Where a recording stands.
enum class SamplingState { Idle, BatchRunning, Waiting };
enum class Series { kPv, kCurrent, kPercent };

// The batch a mode samples with (All for None), and the position its repeats start at:
// after commands 0 and 15, only the values are read again.
batches::Batch SampleBatch(SamplingMode mode);
std::size_t RepeatStart(SamplingMode mode);

// What the recorder tells its owner; every member may be empty.
struct RecorderEvents {
  // Every command's end, before the sampling rules.
  std::function<void(const hart::BatchStep&)> answered;
  // Command 15 set the PV range and unit of the history.
  std::function<void()> rangeRead;
  // One sample went into a series.
  std::function<void(Series which)> sampled;
  // A batch ran through; the period's wait has begun.
  std::function<void()> batchDone;
  // A command was not carried out: the recording has ended. The batch ends after this.
  std::function<void(const hart::BatchStep&)> failed;
};

class CRecorder {
 public:
  static constexpr int kTickMs = 1000;
  // Starts a batch: the runner's Start, or a face of it that keeps a window up to date.
  using Starter = std::function<bool(batches::Batch, hart::BatchHandlers)>;

  explicit CRecorder(hart::CBatchRunner& runner, Starter start = {});
  ~CRecorder();
  CRecorder(const CRecorder&) = delete;
  CRecorder& operator=(const CRecorder&) = delete;

  void SetEvents(RecorderEvents events) { events_ = std::move(events); }
  // Seconds since 1970 that stamp the samples; the workstation's clock by default.
  void SetClock(std::function<std::uint32_t()> clock) { clock_ = std::move(clock); }
  // Seconds from the start of one sample to the start of the next (a batch that takes
  // longer is followed at once), read at every tick.
  void SetPeriod(std::function<int()> period) { period_ = std::move(period); }

  // The first batch in full; false when the runner would not start it.
  bool Start(SamplingMode mode);
  // The recording ends here: no timer of it starts a batch into whatever runs next.
  // The runner is left alone: its Stop is the caller's.
  void Stop();
  // Empties the three series; the range stays.
  void Clear();

  SamplingMode mode() const { return mode_; }
  SamplingState state() const { return state_; }
  bool timerRunning() const { return timer_ != 0; }
  long batchesDone() const { return batchesDone_; }
  TrendHistory& history() { return history_; }
  const TrendHistory& history() const { return history_; }

 private:
  int Step(const hart::BatchStep& step);
  void Sample(TrendSeries& series, double value, std::uint32_t time, Series which);
  void BatchDone();
  void Failed(const hart::BatchStep& step);
  void ArmTick();
  std::uint64_t NextSampleMs() const;
  void CancelTick();
  void OnTick();
  IEventLoop* Loop() const;

  hart::CBatchRunner& runner_;
  Starter start_;
  RecorderEvents events_;
  std::function<std::uint32_t()> clock_;
  std::function<int()> period_;
  SamplingMode mode_ = SamplingMode::None;
  SamplingState state_ = SamplingState::Idle;
  TrendHistory history_;
  IEventLoop::TimerId timer_ = 0;
  // When the sample now running (or last run) started: its first value command went out.
  std::uint64_t sampleStartMs_ = 0;
  long batchesDone_ = 0;
};

}  // namespace trend
