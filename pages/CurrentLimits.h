// Limits and presets of the loop output: what a trim may report as measured, and
// which currents a loop test may fix. All limits are inclusive; a value that is not a
// number is never allowed.
#pragma once

#include <array>

namespace currentlimits {

// Measured current at the 4 mA point (command 45) and at the 20 mA point (46).
inline constexpr double kTrimZeroMin = 3.0;
inline constexpr double kTrimZeroMax = 6.0;
inline constexpr double kTrimGainMin = 18.0;
inline constexpr double kTrimGainMax = 22.0;
// The whole band a trim reading can lie in.
inline constexpr double kTrimMin = kTrimZeroMin;
inline constexpr double kTrimMax = kTrimGainMax;
// Fixed loop current (command 40); the margins let the 3.8 and 20.5 mA presets pass
// as single-precision values.
inline constexpr double kFixedMin = 3.7999;
inline constexpr double kFixedMax = 20.5001;

// The loop-test presets in the order of their radio buttons (1012 to 1018).
inline constexpr std::array<float, 7> kFixedPresets = {3.8f,  4.0f,  8.0f, 12.0f,
                                                       16.0f, 20.0f, 20.5f};
// The current a Test button drives the loop to before the reading is taken.
inline constexpr float kTestZero = 4.0f;
inline constexpr float kTestGain = 20.0f;
// Command 40 with this value leaves fixed-current mode.
inline constexpr float kLeaveFixed = 0.0f;

}  // namespace currentlimits

inline bool InClosedRange(double value, double low, double high) {
  return value >= low && value <= high;  // false for NaN
}

// A trim reading within 3.0..22.0 mA.
inline bool TrimCurrentAllowed(double mA) {
  return InClosedRange(mA, currentlimits::kTrimMin, currentlimits::kTrimMax);
}
inline bool TrimZeroAllowed(double mA) {
  return InClosedRange(mA, currentlimits::kTrimZeroMin, currentlimits::kTrimZeroMax);
}
inline bool TrimGainAllowed(double mA) {
  return InClosedRange(mA, currentlimits::kTrimGainMin, currentlimits::kTrimGainMax);
}
// A loop-test current within 3.7999..20.5001 mA.
inline bool FixedCurrentAllowed(double mA) {
  return InClosedRange(mA, currentlimits::kFixedMin, currentlimits::kFixedMax);
}
