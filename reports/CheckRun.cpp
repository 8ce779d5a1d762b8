/*
 * Runs a check as a small state machine on the batch runner. Start either fixes the first loop
 * point or awaits the first sensor reading. Enter judges each reading and moves to the next point.
 * Cancel, or a failed command, leads to Release or End. Every batch goes through Run, whose
 * handlers carry the generation_ value of their own run, so answers from a batch abandoned by
 * Stop, End or a later run change nothing. fixSent_ decides whether a cancel or failure must
 * release the loop before End tells the events that the run is over.
 */
#include "CheckRun.h"

#include "CurrentLimits.h"
#include "LanguageUnits.h"

namespace loopcheck {

namespace {

// The primary variable, as the value panel reads it.
const batches::Requests kReadPv = {0, 1};
// A sent command with this number means the loop current may now be fixed; Run's sent handler
// watches for it.
constexpr std::uint8_t kFixCommand = 40;

}  // namespace

CCheckRun::CCheckRun(CheckLink link) : link_(std::move(link)) {}

CCheckRun::~CCheckRun() {
  if (over()) return;
  // Bumped before Stop so that no handler of the running batch touches this object, which is going
  // away.
  ++generation_;
  hart::CBatchRunner* runner = link_.runner;
  if (runner->busy()) runner->Stop();
  // Whoever owned the check has gone: the loop is released all the same, with nobody
  // left to hear the answer.
  if (fixSent_ && runner->engine()) {
    // Sent with empty handlers, since nothing may call back into the object being destroyed.
    const batches::Requests release = batches::FixedCurrent(currentlimits::kLeaveFixed);
    runner->Start(release, {});
  }
}

bool CCheckRun::Start(const CheckPlan& plan, CheckEvents events) {
  // over() counts kIdle, so a new object can start, while a run under way, a missing engine or a
  // busy runner refuses.
  if (!over() || !link_.runner || !link_.runner->engine() || link_.runner->busy()) return false;
  if (plan.points.empty() || plan.points.size() > kMaxPoints) return false;
  if (plan.kind == CheckKind::kLoop && !LoopPointsAllowed(plan.points)) return false;
  // Makes handlers of any earlier run inert before plan_ and result_ are replaced.
  ++generation_;
  plan_ = plan;
  events_ = std::move(events);
  result_ = CheckResult{};
  result_.kind = plan.kind;
  result_.phase = plan.phase;
  result_.tolerance = plan.tolerance;
  result_.planned = plan.points;
  // The result is printed and kept with the unit as the language words it.
  result_.unit = plan.kind == CheckKind::kLoop
                     ? "mA"
                     : CelsiusInLanguage(link_.runner->engine()->record.pvUnitText);
  point_ = 0;
  fixSent_ = false;
  failedCommand_ = -1;
  // A loop check fixes the first point at once. If that batch cannot start, Fix has already called
  // End, which told events_.over, and Start still reports false.
  if (plan.kind == CheckKind::kLoop) {
    Fix();
    if (state_ == RunState::kFailed) return false;
  } else {
    // A sensor check sends nothing yet: the first reference temperature comes first.
    state_ = RunState::kAwaiting;
    if (events_.awaiting) events_.awaiting(point_);
  }
  return true;
}

void CCheckRun::Enter(double reading) {
  if (state_ != RunState::kAwaiting) return;
  // Here the typed value is the reference, and the device's primary variable is read after it to
  // be judged against it.
  if (plan_.kind == CheckKind::kSensor) {
    state_ = RunState::kReading;
    const bool started = Run(
        kReadPv,
        [this, reading] {
          const DeviceRecord& r = link_.runner->engine()->record;
          // The unit is taken again from the record once command 1 has answered.
          result_.unit = CelsiusInLanguage(r.pvUnitText);
          const PointResult judged = Judge(reading, r.pv, plan_.tolerance);
          result_.points.push_back(judged);
          const std::size_t at = point_;
          // With three points, the last answer gives at 2 and point_ 3: the state stays kReading
          // through the judged event, then End(kFinished) follows.
          if (++point_ < plan_.points.size()) state_ = RunState::kAwaiting;
          if (events_.judged) events_.judged(at, judged);
          if (point_ < plan_.points.size()) {
            if (events_.awaiting) events_.awaiting(point_);
            return;
          }
          result_.complete = true;
          End(RunState::kFinished);
        },
        false);
    // A sensor check fixes nothing, so a batch that cannot start ends the run without a release.
    if (!started) End(RunState::kFailed);
    return;
  }
  const PointResult judged = Judge(plan_.points[point_], reading, plan_.tolerance);
  result_.points.push_back(judged);
  const std::size_t at = point_++;
  if (events_.judged) events_.judged(at, judged);
  if (state_ != RunState::kAwaiting) return;  // cancelled from the event
  // For points 4,12,20 the reading at 20 mA leaves point_ at 3, so the check completes and the
  // loop is released.
  if (point_ < plan_.points.size()) {
    Fix();
  } else {
    result_.complete = true;
    Release(RunState::kFinished);
  }
}

void CCheckRun::Cancel() {
  switch (state_) {
    case RunState::kFixing:
    case RunState::kReading:
      // The request on the line is abandoned; a fixing request may still have reached
      // the device, so the release follows.
      ++generation_;
      link_.runner->Stop();
      if (fixSent_)
        Release(RunState::kCancelled);
      else
        End(RunState::kCancelled);
      return;
    // Nothing is on the line while a reading is awaited, so no Stop is needed.
    case RunState::kAwaiting:
      if (fixSent_)
        Release(RunState::kCancelled);
      else
        End(RunState::kCancelled);
      return;
    case RunState::kReleasing:
      // The release is what Cancel would send: it is let through.
      return;
    default:
      return;
  }
}

void CCheckRun::Fix() {
  state_ = RunState::kFixing;
  const bool started = Run(
      batches::FixedCurrent(static_cast<float>(plan_.points[point_])),
      [this] {
        state_ = RunState::kAwaiting;
        if (events_.awaiting) events_.awaiting(point_);
      },
      false);
  // A release is needed only if an earlier point's fix went out.
  if (!started) {
    if (fixSent_)
      Release(RunState::kFailed);
    else
      End(RunState::kFailed);
  }
}

void CCheckRun::Release(RunState end) {
  state_ = RunState::kReleasing;
  endAfterRelease_ = end;
  // Stays false until the release batch answers, so loopMayBeFixed() is true meanwhile and also
  // when the release cannot start.
  result_.released = false;
  const bool started = Run(
      batches::FixedCurrent(currentlimits::kLeaveFixed),
      [this] {
        result_.released = true;
        End(endAfterRelease_);
      },
      true);
  if (!started) End(end);
}

void CCheckRun::End(RunState end) {
  // Drops any handler of the last batch, so nothing reaches the events after over.
  ++generation_;
  state_ = end;
  if (events_.over) events_.over();
}

void CCheckRun::BatchEnded() {
  if (link_.ended)
    link_.ended();
  else
    link_.runner->End();
}

bool CCheckRun::Run(const batches::Requests& commands, std::function<void()> done,
                    bool releasing) {
  hart::CBatchRunner* runner = link_.runner;
  const std::uint64_t mine = ++generation_;
  hart::BatchHandlers h;
  h.sent = [this, runner, releasing, mine](std::size_t index) {
    if (generation_ == mine && !releasing && runner->batch().commands[index] == kFixCommand)
      fixSent_ = true;
  };
  h.step = [this, mine](const hart::BatchStep& step) {
    if (generation_ == mine && events_.answered) events_.answered(step);
    return hart::kGoOn;
  };
  // The batch is closed through BatchEnded before done may start the next one.
  h.done = [this, mine, done = std::move(done)](const hart::BatchStep&) {
    if (generation_ != mine) return;
    BatchEnded();
    done();
  };
  h.failed = [this, runner, releasing, mine](const hart::BatchStep& step) {
    if (generation_ != mine) return;
    // Recorded and reported before any release is sent, which keeps the engine's last outcome this
    // command's.
    failedCommand_ = runner->batch().commands[step.index];
    if (events_.failed) events_.failed(static_cast<std::uint8_t>(failedCommand_));
    runner->End();
    if (releasing) {
      // A failed release turns a finished check into a failed one, while a cancelled or failed run
      // keeps its end state.
      End(endAfterRelease_ == RunState::kFinished ? RunState::kFailed : endAfterRelease_);
    } else if (fixSent_) {
      Release(RunState::kFailed);
    } else {
      End(RunState::kFailed);
    }
  };
  return link_.start ? link_.start(commands, std::move(h)) : runner->Start(commands, std::move(h));
}

}  // namespace loopcheck
