// The inputs of the simulated transmitter as its terminals know them: what each input
// type code connects (a thermocouple, a resistance thermometer, a plain resistance or
// millivolt range), what it can measure, in which unit, and what it reads for a
// process temperature. The simulator keeps this table itself so that it checks the
// program's own sensor list instead of repeating it.
#pragma once

#include <cstdint>
#include <optional>

namespace quillonsim {

// HART unit codes the transmitter measures in.
namespace unit {
inline constexpr std::uint8_t kCelsius = 32;
inline constexpr std::uint8_t kFahrenheit = 33;
inline constexpr std::uint8_t kKelvin = 35;
inline constexpr std::uint8_t kMillivolt = 36;
inline constexpr std::uint8_t kOhm = 37;
}  // namespace unit

enum class SensorClass { kTemperature, kResistance, kMillivolt };

// What is wired to an input.
enum class Element {
  kThermocouple,  // two wires, a voltage the device linearises to a temperature
  kRtd,           // resistance thermometer, linearised to a temperature
  kResistance,    // a resistance range read in Ohm
  kMillivolt,     // a voltage range read in mV
};

// One input type: its class and measuring range in its native unit (degrees Celsius,
// Ohm or mV).
struct SensorKind {
  SensorClass cls;
  double lowerLimit;
  double upperLimit;
  Element element = Element::kRtd;
};

inline constexpr std::uint8_t kNoSensor = 255;  // no second sensor fitted
inline constexpr int kSensorKindCount = 28;     // type codes 0 to 27

// nullopt for codes without an input type (28 and above, kNoSensor).
std::optional<SensorKind> SensorKindOf(std::uint8_t code);
// Whether the device asks for a wire count on this input (resistance elements).
bool TakesWireCount(std::uint8_t code);
// What the input reads, in its native unit, when its element sits at `celsius`.
double SensorReading(std::uint8_t code, double celsius);

// Native unit of a sensor class, and whether a unit code can express it.
std::uint8_t NativeUnit(SensorClass cls);
bool UnitFits(SensorClass cls, std::uint8_t unitCode);
// Converts a value of class `cls` from its native unit to `unitCode`.
double FromNative(SensorClass cls, double value, std::uint8_t unitCode);
// The input class a unit code measures; nullopt for units no input gives.
std::optional<SensorClass> ClassOfUnit(std::uint8_t unitCode);
// The narrowest range the output accepts for an input class, in `unitCode`.
double MinimumSpan(SensorClass cls, std::uint8_t unitCode);

}  // namespace quillonsim
