// A loop or sensor check against the device, one point after another, on a batch
// runner: for a loop check the loop current is fixed at the point (commands 0, 40) and
// the reading of the reference meter awaited; for a sensor check the reference
// temperature is awaited and the primary variable read (commands 0, 1). A loop check
// always ends by releasing the loop (command 40 with 0 mA): after the last point, on
// Cancel, and after a command that failed once a fixing request had gone out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "BatchRunner.h"
#include "LoopCheck.h"

namespace loopcheck {

enum class RunState {
  kIdle,
  kFixing,     // the loop current is being fixed at the point
  kAwaiting,   // the reading of the point is awaited (Enter)
  kReading,    // the device's primary variable is being read
  kReleasing,  // the loop is being released
  kFinished,   // every point judged, the loop released
  kCancelled,  // stopped before the end, the loop released (or the release failed)
  kFailed,     // a command failed; the loop released where it had been fixed
};

struct CheckPlan {
  CheckKind kind = CheckKind::kLoop;
  Phase phase = Phase::kAsFound;
  Tolerance tolerance;
  std::vector<double> points;  // mA, or reference temperatures
};

// Where the batches go. `start` defaults to the runner's own Start; the window passes
// the command runner's, which keeps the progress bar and the status pane.
struct CheckLink {
  hart::CBatchRunner* runner = nullptr;
  std::function<bool(std::span<const hart::Request>, hart::BatchHandlers)> start;
  // A batch ran through (the window: EndCommandOk); the runner's End by default.
  std::function<void()> ended;
};

struct CheckEvents {
  // The point awaits its reading: the loop current is fixed there, or the reference
  // temperature is to be typed in.
  std::function<void(std::size_t point)> awaiting;
  // A point was judged.
  std::function<void(std::size_t point, const PointResult&)> judged;
  // Every command answered (carried out or refused), for the device status.
  std::function<void(const hart::BatchStep&)> answered;
  // A command failed: told at once, before the release goes out, so the engine's last
  // outcome is still this command's.
  std::function<void(std::uint8_t command)> failed;
  // The run is over (finished, cancelled or failed) and the loop released if it could be.
  std::function<void()> over;
};

class CCheckRun {
 public:
  explicit CCheckRun(CheckLink link);
  ~CCheckRun();
  CCheckRun(const CCheckRun&) = delete;
  CCheckRun& operator=(const CCheckRun&) = delete;

  // Starts with the first point. False, with nothing sent, for an empty plan, loop
  // points a loop test does not take, or a runner already busy.
  bool Start(const CheckPlan& plan, CheckEvents events);
  // The reading of the awaited point: the reference meter's mA, or the reference
  // temperature. Ignored unless a point awaits it.
  void Enter(double reading);
  // Stops the check: the batch on the line is abandoned, and the loop released.
  void Cancel();

  RunState state() const { return state_; }
  bool over() const {
    return state_ == RunState::kFinished || state_ == RunState::kCancelled ||
           state_ == RunState::kFailed || state_ == RunState::kIdle;
  }
  std::size_t point() const { return point_; }
  const CheckResult& result() const { return result_; }
  // The command that failed, -1 when none did; the release's own failure included.
  int failedCommand() const { return failedCommand_; }
  // The loop may still be fixed: a fixing request went out and no release was answered.
  bool loopMayBeFixed() const { return fixSent_ && !result_.released; }

 private:
  void Fix();
  void ReadPv();
  void Release(RunState end);
  void End(RunState end);
  bool Run(const batches::Requests& requests, std::function<void()> done, bool releasing);
  void BatchEnded();

  CheckLink link_;
  CheckEvents events_;
  CheckPlan plan_;
  CheckResult result_;
  RunState state_ = RunState::kIdle;
  RunState endAfterRelease_ = RunState::kFinished;
  std::size_t point_ = 0;
  bool fixSent_ = false;
  int failedCommand_ = -1;
  // Counts runs, so an answer of an abandoned one changes nothing.
  std::uint64_t generation_ = 0;
};

}  // namespace loopcheck
