// The arithmetic of a loop or sensor check: the points asked for, the tolerance, and
// whether each reading lies within it. Plain C++, shared by the command line and the
// window; the device traffic lives in CheckRun.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace loopcheck {

// The 4-20 mA output spans 16 mA: a tolerance in per cent is of this span.
inline constexpr double kLoopSpanMilliamps = 16.0;
// Most points a check takes; a technician's check has three or five.
inline constexpr std::size_t kMaxPoints = 21;

enum class CheckKind {
  kLoop,    // the loop current fixed at each point, read on a reference meter
  kSensor,  // the primary variable read against a reference temperature
};

// As found: before any adjustment; as left: after the trim, as handed back.
enum class Phase { kAsFound, kAsLeft };

struct Tolerance {
  double value = 0.1;
  bool percentOfSpan = true;  // of the 16 mA span; a loop check only
  // The tolerance in mA (loop check) or in the PV unit (sensor check).
  double Absolute() const { return percentOfSpan ? value * kLoopSpanMilliamps / 100.0 : value; }
  // "0.1%" or "0.02" as typed.
  std::string Text() const;
};

// "0.1%" (of span) or "0.02" (mA, or the PV unit): a number of at least 0, for a loop
// check at most the whole span (100 %, 16 mA); a sensor check takes no per cent.
// False for anything else.
bool ParseTolerance(const std::string& text, CheckKind kind, Tolerance& out);
// "4,12,20": numbers separated by commas (blanks allowed), 1 to kMaxPoints of them.
bool ParseNumberList(const std::string& text, std::vector<double>& out);
// Points a loop check may fix: each a current a loop test takes (3.8 to 20.5 mA).
bool LoopPointsAllowed(const std::vector<double>& points);

struct PointResult {
  double set = 0;       // the current fixed, or the reference temperature
  double measured = 0;  // what the reference meter showed, or the device's PV
  double error = 0;     // measured - set
  bool pass = false;
  // The error in per cent of the 16 mA span (loop check).
  double ErrorPercentOfSpan() const { return error / kLoopSpanMilliamps * 100.0; }
};

// The reading lies within the tolerance, its limits included (a reading of exactly
// 4.016 mA passes 4 mA with 0.1 %: decimal readings are not cut by binary rounding).
PointResult Judge(double set, double measured, const Tolerance& tolerance);

struct CheckResult {
  CheckKind kind = CheckKind::kLoop;
  Phase phase = Phase::kAsFound;
  Tolerance tolerance;
  std::string unit;  // "mA", or the PV unit of a sensor check
  std::vector<double> planned;
  std::vector<PointResult> points;  // those judged so far
  bool complete = false;            // every planned point judged
  bool released = true;             // the loop follows the process again
  // Every planned point judged and within the tolerance, and a loop released.
  bool Pass() const;
};

const char* KindName(CheckKind kind);  // "loop", "sensor"
const char* PhaseName(Phase phase);    // "as_found", "as_left"

}  // namespace loopcheck
