// What the output current page accepts before anything is sent: the measured
// currents of a D/A trim and the current of a loop test. All limits are inclusive.
#pragma once

// The reference meter's reading at the 4 mA and at the 20 mA point, in mA.
inline constexpr double kTrimZeroLow = 3.0;
inline constexpr double kTrimZeroHigh = 6.0;
inline constexpr double kTrimGainLow = 18.0;
inline constexpr double kTrimGainHigh = 22.0;
// A fixed loop current, in mA; the margins let the presets 3.8 and 20.5 pass as
// single-precision values.
inline constexpr double kFixedCurrentLow = 3.7999;
inline constexpr double kFixedCurrentHigh = 20.5001;

// A comparison with NaN is false, so a reading that is not a number is refused.
inline bool TrimZeroAccepted(double mA) {
  return mA >= kTrimZeroLow && mA <= kTrimZeroHigh;
}
inline bool TrimGainAccepted(double mA) {
  return mA >= kTrimGainLow && mA <= kTrimGainHigh;
}
// `mA` as the device record holds it: compare the single-precision value.
inline bool FixedCurrentAccepted(float mA) {
  const double value = mA;
  return value >= kFixedCurrentLow && value <= kFixedCurrentHigh;
}
