// loop-check: the loop current fixed at each point, the reference meter's readings
// judged against the tolerance, the loop released. sensor-check: the PV against
// reference temperatures. Both through the same check as the window's dialog.
#ifndef _WIN32
#include <poll.h>
#endif
#include <unistd.h>

#include <cerrno>

#include <QJsonArray>
#include <csignal>
#include <cstdio>

#include "CheckJson.h"
#include "CheckRecords.h"
#include "CheckRun.h"
#include "CliChecks.h"
#include "DeviceStatus.h"

namespace cli {

namespace {

using loopcheck::CheckKind;

struct CheckArgs {
  loopcheck::CheckPlan plan;
  std::vector<double> readings;  // given on the command line; else asked for
  bool given = false;
};

// Fills `out` from a check command's options and returns kUsage with the first problem it finds,
// or kDone. It is called twice: once by CheckCheckCommand before any port is opened, and again by
// RunCheckCommand, so the defaults and checks are the same both times.
Outcome ReadCheckArgs(const std::string& command, const ParsedArgs& a, CheckArgs& out) {
  const bool loop = command == "loop-check";
  out.plan.kind = loop ? CheckKind::kLoop : CheckKind::kSensor;
  out.plan.phase = a.Has("as-left") ? loopcheck::Phase::kAsLeft : loopcheck::Phase::kAsFound;
  if (!a.positional.empty())
    return {kUsage, "'" + command + "' takes no value '" + a.positional.front() + "'"};
  // Defaults differ by check: a loop-check's tolerance is per cent of span, and a sensor-check's
  // is a bare number in the PV's unit.
  const char* tolerance = loop ? "0.1%" : "0.5";
  if (const std::string* v = a.Get("tolerance")) tolerance = v->c_str();
  if (!loopcheck::ParseTolerance(tolerance, out.plan.kind, out.plan.tolerance))
    return {kUsage, loop ? "--tolerance takes mA (0.02) or per cent of the 16 mA span (0.1%)"
                         : "--tolerance takes a number in the PV's unit (0.5)"};
  // loop-check takes its readings from --measured and sensor-check from --reference. Only the
  // option name differs.
  const char* readingsName = loop ? "measured" : "reference";
  if (loop) {
    const std::string points = a.Get("points") ? *a.Get("points") : std::string("4,12,20");
    if (!loopcheck::ParseNumberList(points, out.plan.points))
      return {kUsage, "--points takes mA values separated by commas (4,12,20)"};
    if (!loopcheck::LoopPointsAllowed(out.plan.points))
      return {kUsage, Reason("strCurrentErr", "The current is out of range.") +
                          " (--points: 3.8 to 20.5 mA, at most 21 points)"};
  }
  if (const std::string* v = a.Get(readingsName)) {
    if (!loopcheck::ParseNumberList(*v, out.readings))
      return {kUsage, std::string("--") + readingsName + " takes numbers separated by commas"};
    out.given = true;
    // For sensor-check the reference list becomes the point list, so the size test below can only
    // fail for loop-check. For example, the default points 4,12,20 with --measured 4.01,12.0 gives
    // 2 against 3 and exits with kUsage.
    if (!loop) out.plan.points = out.readings;
    if (out.readings.size() != out.plan.points.size())
      return {kUsage, "--measured needs one reading for each of the " +
                          std::to_string(out.plan.points.size()) + " points"};
  } else if (!loop) {
    // A sensor-check without --reference plans --count points (1 when absent) as zero
    // placeholders; each reference is then asked for on standard input.
    const std::string* n = a.Get("count");
    long count = 1;
    if (n && (!ParseLong(*n, count) || count < 1 || count > long(loopcheck::kMaxPoints)))
      return {kUsage, "--count takes 1 to 21 points"};
    out.plan.points.assign(static_cast<std::size_t>(count), 0.0);
  }
  return {};
}

// Set only by OnCheckInterrupt. ReadLine and the RunUntil condition poll it, so a Ctrl+C is
// noticed whichever thread receives the signal.
volatile std::sig_atomic_t g_checkInterrupted = 0;
void OnCheckInterrupt(int) {
  g_checkInterrupted = 1;
}

// A line of standard input, without its line feed. False at the end of the input and
// on Ctrl+C, which may reach another thread of the program than this one: the input
// is watched a fifth of a second at a time.
bool ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    if (g_checkInterrupted) return false;
#ifndef _WIN32
    // Waiting at most 200 ms at a time means the flag is re-read five times a second even if the
    // signal never interrupts this thread's poll.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 200);
    // A poll error other than EINTR ends the input. A timeout or an EINTR goes round to test the
    // flag again.
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
#endif  // Windows cannot wait on standard input: the read waits, and Ctrl+C ends it
    char c = 0;
    // Reading one byte at a time consumes nothing past the line feed, so piped input keeps its
    // later lines for the next reading.
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // At end of input or on a read error, a last line without a line feed still counts; an empty
    // one ends the input.
    if (got <= 0) return !line.empty();
    if (c == '\n') break;
    // Carriage returns are dropped so CR LF input parses like LF input.
    if (c != '\r') line.push_back(c);
  }
  // A Ctrl+C that came while the line was being typed cancels even a complete line.
  return !g_checkInterrupted;
}

// A reading typed on standard input; false on an empty line, at the end of the input
// or on Ctrl+C: the check is cancelled.
bool AskReading(const loopcheck::CCheckRun& run, double& value) {
  const auto& plan = run.result();
  const std::size_t i = run.point();
  // Unparseable input prints a complaint and asks again. Prompts go to standard error so standard
  // output holds only the result.
  for (;;) {
    if (plan.kind == CheckKind::kLoop)
      std::fprintf(stderr,
                   "Point %zu of %zu: the loop is fixed at %s mA. Reference meter reading (mA): ",
                   i + 1, plan.planned.size(), Fixed(plan.planned[i], 3).c_str());
    else
      std::fprintf(stderr,
                   "Point %zu of %zu: reference temperature once the sensor has settled: ", i + 1,
                   plan.planned.size());
    std::fflush(stderr);
    std::string line;
    if (!ReadLine(line) || line.empty()) return false;
    std::vector<double> one;
    // Exactly one number is accepted: "4,5" parses as two and is asked again.
    if (loopcheck::ParseNumberList(line, one) && one.size() == 1) {
      value = one.front();
      return true;
    }
    std::fprintf(stderr, "not a number: %s\n", line.c_str());
  }
}

// Gives non-negative values an explicit plus sign, so 0.004 with 3 decimals shows as "+0.004" and
// -0.02 as "-0.020".
std::string Signed(double value, int decimals) {
  return (value >= 0 ? "+" : "") + Fixed(value, decimals);
}

// The JSON comes whole from CheckToJson, while the text lines are built here. "Result" reads pass,
// FAIL for a complete check that failed, or "not complete".
void ShowResult(const loopcheck::CheckResult& r, Result& out) {
  out.json = loopcheck::CheckToJson(r);
  const bool loop = r.kind == CheckKind::kLoop;
  out.lines.emplace_back("Check",
                         std::string(loop ? "loop current" : "sensor") + ", " +
                             (r.phase == loopcheck::Phase::kAsFound ? "as found" : "as left"));
  const std::string absolute = Fixed(r.tolerance.Absolute(), 4) + " " + r.unit;
  // A per-cent tolerance is also shown converted to the unit, so both forms appear.
  out.lines.emplace_back("Tolerance", r.tolerance.percentOfSpan
                                          ? r.tolerance.Text() + " of span (" + absolute + ")"
                                          : absolute);
  for (std::size_t i = 0; i < r.points.size(); ++i) {
    const loopcheck::PointResult& p = r.points[i];
    std::string shown = (loop ? "set " : "reference ") + Fixed(p.set, 3) + " " + r.unit +
                        (loop ? ", measured " : ", PV ") + Fixed(p.measured, 3) + " " + r.unit +
                        ", error " + Signed(p.error, 3) + " " + r.unit;
    if (loop) shown += " (" + Signed(p.ErrorPercentOfSpan(), 3) + " %)";
    shown += p.pass ? ", pass" : ", FAIL";
    out.lines.emplace_back("Point " + std::to_string(i + 1), shown);
  }
  if (loop) out.lines.emplace_back("Loop released", r.released ? "yes" : "NO: run 'loop-exit'");
  out.lines.emplace_back("Result", r.Pass() ? "pass" : r.complete ? "FAIL" : "not complete");
}

}  // namespace

// CliReport.cpp
records::Status OpenHistory(records::CDeviceHistory& history, const Globals& g);

// Validation only, with no session; the parsed plan is thrown away.
Outcome CheckCheckCommand(const std::string& command, const ParsedArgs& a) {
  CheckArgs args;
  return ReadCheckArgs(command, a, args);
}

Outcome RunCheckCommand(const std::string& command, const ParsedArgs& a, const Globals& g,
                        CSession& s, Result& out) {
  CheckArgs args;
  if (Outcome o = ReadCheckArgs(command, a, args); o.status) return o;
  s.runner().SetPollingAddress(static_cast<std::uint8_t>(g.address));

  // The handler is installed for the whole check and the previous one is restored on both ways out
  // below: the failed start and the end of the loop.
  struct sigaction action {};
  action.sa_handler = OnCheckInterrupt;
  sigemptyset(&action.sa_mask);  // no SA_RESTART: Ctrl+C ends a reading being typed
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);
  // Cleared after installing so that an earlier Ctrl+C cannot cancel this check.
  g_checkInterrupted = 0;

  loopcheck::CCheckRun run({&s.runner(), {}, {}});
  Outcome failure;
  loopcheck::CheckEvents events;
  // While the loop current is fixed, every answer carries the fixed-current bit, so such answers
  // are not noted. The command 40 answer during release is noted, so a loop still fixed afterwards
  // shows in the device status.
  events.answered = [&s, &run, &args](const hart::BatchStep& step) {
    // While the check holds the loop fixed the device says so in every answer; that is
    // no news. The release's own answer tells whether it still is.
    const CommandOutcome& o = s.hart().lastOutcome();
    const bool held = args.plan.kind == CheckKind::kLoop &&
                      (o.deviceStatus & hart::kLoopCurrentFixed) &&
                      !(run.state() == loopcheck::RunState::kReleasing && step.command == 40);
    if (!held) s.NoteAnswer();
  };
  // Keeps the Outcome of the latest failure; Failure also closes a lost port.
  events.failed = [&s, &failure](std::uint8_t command) { failure = s.Failure(command); };
  if (!run.Start(args.plan, std::move(events))) {
    sigaction(SIGINT, &previous, nullptr);
    return {kUsage, "the check cannot start"};
  }
  bool cancelled = false;
  // In the awaiting state a reading is taken from the command line by point index or typed in. In
  // any other state the event loop runs until the state or point changes, Ctrl+C arrives, or
  // 600000 ms pass.
  while (!run.over()) {
    if (run.state() == loopcheck::RunState::kAwaiting) {
      double reading = 0;
      if (args.given) {
        reading = args.readings[run.point()];
      } else if (!AskReading(run, reading)) {
        cancelled = true;
        // After Cancel the loop keeps running until run.over(), so whatever the run does next,
        // such as releasing the loop, is still driven.
        run.Cancel();
        continue;
      }
      run.Enter(reading);
      continue;
    }
    const loopcheck::RunState before = run.state();
    const std::size_t point = run.point();
    s.loop().RunUntil(
        [&] {
          // Once cancelled, the interrupt flag no longer ends the wait, so the release can finish.
          return run.state() != before || run.point() != point ||
                 (g_checkInterrupted != 0 && !cancelled);
        },
        600000);
    if (g_checkInterrupted && !cancelled) {
      cancelled = true;
      run.Cancel();
    }
  }
  sigaction(SIGINT, &previous, nullptr);
  // After interactive prompts, ends the last prompt's line on the terminal.
  if (!args.given && ::isatty(STDIN_FILENO)) std::fputc('\n', stderr);

  const loopcheck::CheckResult& r = run.result();
  ShowResult(r, out);
  // A finished check is kept in the device's history; one that could not be kept is
  // said, and the check stands.
  if (r.complete) {
    // Only a complete check is stored, tagged with the port label and "cli". A store failure is
    // reported in the result and on standard error but does not change the exit status.
    records::CDeviceHistory history;
    records::CheckRecord record = loopcheck::ToCheckRecord(r, loopcheck::DeviceKeyOf(s.record()));
    record.origin.place = QString::fromStdString(s.portLabel());
    record.origin.program = QStringLiteral("cli");
    records::Status kept = OpenHistory(history, g);
    if (kept) kept = history.RecordCheck(record);
    out.Add("recorded", "Kept in the device history", kept.ok(),
            kept.ok() ? "yes" : "NO: " + kept.error.toStdString());
    if (!kept)
      std::fprintf(stderr, "quillon-cli: the check was not kept in the device history: %s\n",
                   kept.error.toUtf8().constData());
  }
  // Exit status is chosen in order: a loop that may still be fixed first (appending its warning to
  // any failure), then a device failure, then a cancel, then points out of tolerance.
  if (run.loopMayBeFixed()) {
    const std::string warning = "The loop current may still be fixed: run 'quillon-cli loop-exit'.";
    return {failure.status ? failure.status : kDeviceFailed,
            failure.message.empty() ? warning : failure.message + " " + warning};
  }
  if (failure.status) return failure;
  if (run.state() == loopcheck::RunState::kCancelled)
    return {kDeviceFailed, "The check was cancelled before its last point; the loop was released."};
  if (!r.Pass()) {
    std::size_t off = 0;
    // Adding the negated bool counts failed points; for example, one failure of three gives "1 of
    // 3 points".
    for (const auto& p : r.points) off += !p.pass;
    return {kDeviceFailed, "The check failed: " + std::to_string(off) + " of " +
                               std::to_string(r.points.size()) + " points out of tolerance."};
  }
  return {};
}

}  // namespace cli
