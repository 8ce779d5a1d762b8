/*
 * Parses the text a check is set up with and judges readings. ParseNumber accepts one finite
 * decimal number with surrounding spaces and an optional leading plus. ParseTolerance and
 * ParseNumberList build on it, Judge compares one reading with its set value, and
 * CheckResult::Pass combines the judged points with the release.
 */
#include "LoopCheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "CurrentLimits.h"

namespace loopcheck {

namespace {

// Only spaces are trimmed, so a tab makes the text invalid.
bool ParseNumber(std::string text, double& out) {
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes no plus sign, so one is skipped first.
  if (*begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, out, std::chars_format::general);
  // ptr == end rejects trailing text such as "4mA", and isfinite rejects infinities and NaN.
  return ec == std::errc() && ptr == end && std::isfinite(out);
}

std::string Shortest(double value) {
  char buffer[64];
  // With no precision given, to_chars writes the shortest text that reads back to the same double,
  // e.g. "0.1".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string Tolerance::Text() const {
  return Shortest(value) + (percentOfSpan ? "%" : "");
}

bool ParseTolerance(const std::string& text, CheckKind kind, Tolerance& out) {
  std::string number = text;
  // Only a final '%' counts: "0.1%" is 0.1 per cent, and "0.1 %" also passes because ParseNumber
  // trims the space.
  const bool percent = !number.empty() && number.back() == '%';
  if (percent) number.pop_back();
  if (percent && kind != CheckKind::kLoop) return false;
  double value = 0;
  if (!ParseNumber(number, value) || value < 0) return false;
  // A tolerance wider than the whole output would pass any reading.
  if (kind == CheckKind::kLoop && value > (percent ? 100.0 : kLoopSpanMilliamps)) return false;
  out.value = value;
  out.percentOfSpan = percent;
  return true;
}

bool ParseNumberList(const std::string& text, std::vector<double>& out) {
  std::vector<double> numbers;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    double value = 0;
    // When no comma follows, the substring runs to the end. An empty text or an empty item, as in
    // "4,,12" or "4,", fails here.
    if (!ParseNumber(text.substr(from, comma - from), value)) return false;
    numbers.push_back(value);
    // Fails as soon as a 22nd number is read.
    if (numbers.size() > kMaxPoints) return false;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  out = std::move(numbers);
  return true;
}

bool LoopPointsAllowed(const std::vector<double>& points) {
  if (points.empty() || points.size() > kMaxPoints) return false;
  for (double p : points) {
    if (!FixedCurrentAllowed(p)) return false;
  }
  return true;
}

PointResult Judge(double set, double measured, const Tolerance& tolerance) {
  PointResult r;
  r.set = set;
  r.measured = measured;
  // Kept to a nanoampere: 4.001 - 4 is 0.001, not 0.001000000000000334.
  r.error = std::round((measured - set) * 1e9) / 1e9;
  // Readings are typed with a few decimals: a difference that is the tolerance but for
  // the last bits of a double is within it.
  const double limit = tolerance.Absolute();
  // With 0.1% of span the limit is 0.016 mA. A set value of 4 and a reading of 4.016 give an error
  // of 0.016 after rounding, and the slack of about 4e-9 keeps that point a pass.
  const double slack = 1e-9 * std::max({1.0, std::fabs(set), std::fabs(measured)}) + 1e-12;
  r.pass = std::isfinite(r.error) && std::fabs(r.error) <= limit + slack;
  return r;
}

bool CheckResult::Pass() const {
  // A result cut short by a cancel or a failure never passes, even if every judged point did.
  if (!complete || points.size() != planned.size()) return false;
  // A loop left fixed is not back in service, whatever the readings said.
  if (kind == CheckKind::kLoop && !released) return false;
  for (const PointResult& p : points) {
    if (!p.pass) return false;
  }
  return true;
}

const char* KindName(CheckKind kind) {
  return kind == CheckKind::kLoop ? "loop" : "sensor";
}

const char* PhaseName(Phase phase) {
  return phase == Phase::kAsFound ? "as_found" : "as_left";
}

}  // namespace loopcheck
