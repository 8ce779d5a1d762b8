// What a technician types into a check (points, readings, a tolerance), fuzzed: every
// text is either refused or gives finite numbers within the limits, and the judgement
// of what was accepted agrees with the tolerance.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "LoopCheck.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<double> numbers;
  if (loopcheck::ParseNumberList(text, numbers)) {
    Require(!numbers.empty() && numbers.size() <= loopcheck::kMaxPoints);
    for (double n : numbers) Require(std::isfinite(n));
  }
  for (auto kind : {loopcheck::CheckKind::kLoop, loopcheck::CheckKind::kSensor}) {
    loopcheck::Tolerance t;
    if (!loopcheck::ParseTolerance(text, kind, t)) continue;
    Require(std::isfinite(t.value) && t.value >= 0);
    Require(kind == loopcheck::CheckKind::kLoop || !t.percentOfSpan);
    // Its own text reads back as the same tolerance.
    loopcheck::Tolerance again;
    Require(loopcheck::ParseTolerance(t.Text(), kind, again));
    Require(again.value == t.value && again.percentOfSpan == t.percentOfSpan);
    for (double n : numbers) {
      const loopcheck::PointResult r = loopcheck::Judge(12.0, n, t);
      if (std::fabs(n - 12.0) > t.Absolute() * (1 + 1e-6) + 1e-6) Require(!r.pass);
      if (std::fabs(n - 12.0) < t.Absolute() * (1 - 1e-6)) Require(r.pass);
    }
  }
  return 0;
}
