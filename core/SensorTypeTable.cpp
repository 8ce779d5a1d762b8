/*
 * Holds the transmitter's sensor types. kRows gives each type's name, unit and input limits in
 * device code order, and Build turns them into entries whose index is the code that command 186
 * carries. SensorListOrder is the order the pages' lists show, which differs from code order, and
 * WireCountSelectable works on its positions, not on codes. Build reads DegreeCelsiusText once, so
 * the Celsius unit follows the language chosen before it runs.
 */
#include "SensorTypeTable.h"

#include "Encodings.h"
#include "LanguageUnits.h"

namespace {

struct Row {
  const char* name;
  int unit;  // 0 degrees Celsius, 1 Ohm, 2 mV
  double lower;
  double upper;
};

// The row index is the sensor code: thermocouples and then RTDs fill codes 0 to 20, the
// temperature codes, followed by the Ohm and mV ranges.
constexpr Row kRows[SensorTypeTable::kTypes] = {
    {"Type B", 0, 0, 1820},
    {"Type E", 0, -270, 1000},
    {"Type J", 0, -210, 1200},
    {"Type K", 0, -270, 1372},
    {"Type N", 0, -270, 1300},
    {"Type R", 0, -50, 1768},
    {"Type S", 0, -50, 1768},
    {"Type T", 0, -270, 400},
    {"Type C", 0, 0, 2320},
    {"Type D", 0, 0, 2320},
    {"PT100", 0, -200, 850},
    {"PT500", 0, -200, 250},
    {"PT1000", 0, -200, 250},
    {"Cu50", 0, -50, 150},
    {"Cu100", 0, -50, 150},
    {"Ni 100(5000ppm/K)", 0, -60, 180},
    {"Ni 500(5000ppm/K)", 0, -60, 180},
    {"Ni 1000(5000ppm/K)", 0, -60, 150},
    {"Ni 100(6180ppm/K)", 0, -60, 180},
    {"Ni 500(6180ppm/K)", 0, -60, 180},
    {"Ni 1000(6180ppm/K)", 0, -60, 150},
    {"0...400R", 1, 0, 400},
    {"0...2000R", 1, 0, 2000},
    {"0...10KOhm", 1, 0, 10000},
    {"-10...75mV", 2, -10, 75},
    {"-100...100mV", 2, -100, 100},
    {"-500...500mV", 2, -500, 500},
    {"-1000...1000mV", 2, -1000, 1000},
};

}  // namespace

// List positions are not codes: PT100 is position 0 but code 10.
const std::array<std::string_view, SensorTypeTable::kTypes> SensorListOrder = {
    "PT100",
    "PT500",
    "PT1000",
    "Cu50",
    "Cu100",
    "Ni 100(5000ppm/K)",
    "Ni 500(5000ppm/K)",
    "Ni 1000(5000ppm/K)",
    "Ni 100(6180ppm/K)",
    "Ni 500(6180ppm/K)",
    "Ni 1000(6180ppm/K)",
    "Type B",
    "Type E",
    "Type J",
    "Type K",
    "Type N",
    "Type R",
    "Type S",
    "Type T",
    "Type C",
    "Type D",
    "0...400R",
    "0...2000R",
    "0...10KOhm",
    "-10...75mV",
    "-100...100mV",
    "-500...500mV",
    "-1000...1000mV",
};

void SensorTypeTable::Build() {
  entries_.clear();
  const std::string celsius = DegreeCelsiusText();
  for (const Row& row : kRows) {
    const std::string unit = row.unit == 0 ? celsius : row.unit == 1 ? "Ohm" : "mV";
    entries_.push_back({row.name, unit, row.lower, row.upper});
  }
}

const SensorTypeEntry* SensorTypeTable::FindByName(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Names must match exactly, case included. An unknown name gives -1, which a caller casting to a
// byte sends as 255.
int SensorTypeTable::CodeOfName(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

const SensorTypeEntry* SensorTypeTable::EntryOfCode(int code) const {
  if (code < 0 || code >= Count()) return nullptr;
  return &entries_[static_cast<std::size_t>(code)];
}

// Positions 0 to 10 are the RTDs and 21 to 23 the resistance ranges. Thermocouples and millivolt
// ranges take no wire count, so "Type K" at position 14 gives false.
bool WireCountSelectable(int position) {
  return position < 11 || (position >= 21 && position <= 23);
}
