// The 28 input types of the transmitter's two sensor channels: name, unit and
// measuring range by the type code the device stores.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct SensorTypeEntry {
  std::string name;
  std::string unit;
  double lowerLimit = 0;
  double upperLimit = 0;
};

class SensorTypeTable {
 public:
  static constexpr int kTypes = 28;
  static constexpr int kNoSensor = 255;  // sensor 2 absent

  // Fills the table in code order, taking the degree-Celsius text of this moment.
  void Build();
  const SensorTypeEntry* FindByName(std::string_view name) const;
  // The code 0..27 of the type named exactly `name`, or -1.
  int CodeOfName(std::string_view name) const;
  const SensorTypeEntry* EntryOfCode(int code) const;
  int Count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<SensorTypeEntry> entries_;
};

// The order in which the sensor lists offer the types: resistance thermometers,
// thermocouples, then the resistance and millivolt ranges.
extern const std::array<std::string_view, SensorTypeTable::kTypes> SensorListOrder;

// Whether a wire count can be chosen for the type at list position `position`
// (-1: nothing selected).
bool WireCountSelectable(int position);

// Type classes by code.
inline bool IsTemperatureType(int code) {
  return code >= 0 && code <= 20;
}
inline bool IsResistanceRange(int code) {
  return code >= 21 && code <= 23;
}
inline bool IsMillivoltRange(int code) {
  return code >= 24 && code <= 27;
}
