#include "SimSensors.h"

#include <array>

namespace quillonsim {

namespace {

// Resistance ranges read a platinum element (PT100 on the 400 Ohm range, PT1000 on
// the others); millivolt ranges read a compensated type K junction.
constexpr double kPlatinumAlpha = 0.00385;  // per kelvin
constexpr double kTypeKMillivoltPerK = 0.04096;

struct Input {
  Element element;
  double lower;  // measuring range in the element's native unit
  double upper;
  double ohmsAtZero = 0;  // resistance ranges: the platinum element behind the range
};

constexpr Input Thermocouple(double lower, double upper) {
  return {Element::kThermocouple, lower, upper};
}
constexpr Input Rtd(double lower, double upper) {
  return {Element::kRtd, lower, upper};
}

// By type code, as the device stores it in its sensor setup.
constexpr std::array<Input, kSensorKindCount> kInputs = {{
    Thermocouple(0, 1820),     // B
    Thermocouple(-270, 1000),  // E
    Thermocouple(-210, 1200),  // J
    Thermocouple(-270, 1372),  // K
    Thermocouple(-270, 1300),  // N
    Thermocouple(-50, 1768),   // R
    Thermocouple(-50, 1768),   // S
    Thermocouple(-270, 400),   // T
    Thermocouple(0, 2320),     // C
    Thermocouple(0, 2320),     // D
    Rtd(-200, 850),            // Pt100
    Rtd(-200, 250),            // Pt500
    Rtd(-200, 250),            // Pt1000
    Rtd(-50, 150),             // Cu50
    Rtd(-50, 150),             // Cu100
    Rtd(-60, 180),             // Ni100, 5000 ppm/K
    Rtd(-60, 180),             // Ni500, 5000 ppm/K
    Rtd(-60, 150),             // Ni1000, 5000 ppm/K
    Rtd(-60, 180),             // Ni100, 6180 ppm/K
    Rtd(-60, 180),             // Ni500, 6180 ppm/K
    Rtd(-60, 150),             // Ni1000, 6180 ppm/K
    {Element::kResistance, 0, 400, 100},
    {Element::kResistance, 0, 2000, 1000},
    {Element::kResistance, 0, 10000, 1000},
    {Element::kMillivolt, -10, 75},
    {Element::kMillivolt, -100, 100},
    {Element::kMillivolt, -500, 500},
    {Element::kMillivolt, -1000, 1000},
}};

SensorClass ClassOf(Element element) {
  switch (element) {
    case Element::kResistance:
      return SensorClass::kResistance;
    case Element::kMillivolt:
      return SensorClass::kMillivolt;
    case Element::kThermocouple:
    case Element::kRtd:
      break;
  }
  return SensorClass::kTemperature;
}

}  // namespace

std::optional<SensorKind> SensorKindOf(std::uint8_t code) {
  if (code >= kInputs.size()) return std::nullopt;
  const Input& input = kInputs[code];
  return SensorKind{ClassOf(input.element), input.lower, input.upper, input.element};
}

bool TakesWireCount(std::uint8_t code) {
  const auto kind = SensorKindOf(code);
  return kind && (kind->element == Element::kRtd || kind->element == Element::kResistance);
}

double SensorReading(std::uint8_t code, double celsius) {
  if (code >= kInputs.size()) return celsius;
  const Input& input = kInputs[code];
  switch (input.element) {
    case Element::kResistance:
      return input.ohmsAtZero * (1.0 + kPlatinumAlpha * celsius);
    case Element::kMillivolt:
      return kTypeKMillivoltPerK * celsius;
    case Element::kThermocouple:
    case Element::kRtd:
      break;
  }
  return celsius;
}

std::uint8_t NativeUnit(SensorClass cls) {
  switch (cls) {
    case SensorClass::kResistance:
      return unit::kOhm;
    case SensorClass::kMillivolt:
      return unit::kMillivolt;
    case SensorClass::kTemperature:
      break;
  }
  return unit::kCelsius;
}

bool UnitFits(SensorClass cls, std::uint8_t unitCode) {
  if (cls == SensorClass::kTemperature) {
    return unitCode == unit::kCelsius || unitCode == unit::kFahrenheit || unitCode == unit::kKelvin;
  }
  return unitCode == NativeUnit(cls);
}

double FromNative(SensorClass cls, double value, std::uint8_t unitCode) {
  if (cls != SensorClass::kTemperature) return value;
  if (unitCode == unit::kKelvin) return value + 273.15;
  if (unitCode == unit::kFahrenheit) return value * 1.8 + 32.0;
  return value;
}

std::optional<SensorClass> ClassOfUnit(std::uint8_t unitCode) {
  for (SensorClass cls :
       {SensorClass::kTemperature, SensorClass::kResistance, SensorClass::kMillivolt}) {
    if (UnitFits(cls, unitCode)) return cls;
  }
  return std::nullopt;
}

double MinimumSpan(SensorClass cls, std::uint8_t unitCode) {
  switch (cls) {
    case SensorClass::kResistance:
      return 5.0;
    case SensorClass::kMillivolt:
      return 2.0;
    case SensorClass::kTemperature:
      break;
  }
  // 5 kelvin in whatever temperature unit is used.
  return unitCode == unit::kFahrenheit ? 9.0 : 5.0;
}

}  // namespace quillonsim
