#include "SensorSetup.h"

#include <cmath>

#include "LanguageUnits.h"

namespace {

std::uint8_t Nibble(int selection) {
  return static_cast<std::uint8_t>(selection < 0 ? 15 : selection & 0x0F);
}

}  // namespace

hart::Request WriteRequest(std::uint8_t command, const DeviceRecord& v) {
  using R = hart::Request;
  switch (command) {
    case 6:
      return R::WritePollingAddress(v.pollingAddress);
    case 17:
      return R::WriteMessage(v.message);
    case 18:
      return R::WriteTagDescriptorDate(v.tag, v.descriptor, v.dateYear, v.dateMonth, v.dateDay);
    case 19:
      return R::WriteFinalAssembly(v.finalAssemblyText);
    case 22:
      return R::WriteLongTag(v.longTag);
    case 34:
      return R::WriteDamping(v.damping);
    case 35:
      return R::WriteRange(v.pvUnitText, v.upperRangeValue, v.lowerRangeValue);
    case 186:
      return R::WriteSensorSetup({v.sensor1Type, v.sensor2Type, v.sensorWiring, v.sensorMode,
                                  v.sensor1Offset, v.sensor2Offset});
    case 187:
      return R::WriteDisplay(v.displayMode, v.decimalPlaces, v.alarmLevel);
    default:
      return R(command);
  }
}

batches::Requests SensorUpdateRequests(const DeviceRecord& setup) {
  return batches::SensorUpdate(WriteRequest(35, setup), *WriteRequest(186, setup).Get<hart::SensorSetupParams>(),
                               *WriteRequest(187, setup).Get<hart::DisplayParams>());
}

int ListPositionOfName(const std::string& name) {
  for (std::size_t i = 0; i < SensorListOrder.size(); ++i) {
    if (SensorListOrder[i] == name) return static_cast<int>(i);
  }
  return -1;
}

void CollectSensorUpdate(const SensorForm& f, const SensorTypeTable& table, DeviceRecord& r) {
  r.sensorWiring = static_cast<std::uint8_t>((Nibble(f.wire2) << 4) | Nibble(f.wire1));
  r.sensor1Type = static_cast<std::uint8_t>(table.CodeOfName(f.sensor1Name));  // -1 -> 255
  r.sensor2Type = f.doubleSensor ? static_cast<std::uint8_t>(table.CodeOfName(f.sensor2Name))
                                 : static_cast<std::uint8_t>(SensorTypeTable::kNoSensor);
  r.sensor1Offset = static_cast<float>(f.offset1);
  r.sensor2Offset = static_cast<float>(f.offset2);
  r.sensorMode = static_cast<std::uint8_t>((f.workMode & 0x0F) | (Nibble(f.outputSensor) << 4));
  r.lowerRangeValue = static_cast<float>(f.zero);
  r.upperRangeValue = static_cast<float>(f.span);
  r.pvUnitText = f.unitText;
}

const char* ValidateSensorUpdate(const DeviceRecord& r, int doubleSensor, int workMode) {
  // A range end that is not a finite number ("inf", 1e39 in a float) is no range.
  if (!std::isfinite(r.lowerRangeValue) || !std::isfinite(r.upperRangeValue) ||
      std::fabs(static_cast<double>(r.upperRangeValue) - r.lowerRangeValue) < 10.0)
    return "SpanErr";
  // Both offsets go out with command 186, the unused one too; "nan" or "inf" is no offset.
  if (!std::isfinite(r.sensor1Offset) || !std::isfinite(r.sensor2Offset)) return "OffsetErr";
  if (!doubleSensor) return nullptr;
  if ((r.sensorWiring & 0x0F) == 2) return "Sen1WireErr";
  if ((r.sensorWiring >> 4) == 2) return "Sen2WireErr";
  if (workMode == kIndependent) return nullptr;
  const int t1 = r.sensor1Type;
  const int t2 = r.sensor2Type;
  bool same;
  if (t1 <= 20)
    same = t2 <= 20;
  else if (IsResistanceRange(t1))
    same = IsResistanceRange(t2);
  else
    same = IsMillivoltRange(t2);
  return same ? nullptr : "SenMatchErr";
}

void CompleteSensorUpdate(const SensorForm& f, DeviceRecord& r) {
  const double range = static_cast<double>(r.upperRangeValue) - r.lowerRangeValue;
  if (f.offset1InMicroamps)
    r.sensor1Offset = static_cast<float>(range * r.sensor1Offset * 0.0000625);
  if (f.offset2InMicroamps)
    r.sensor2Offset = static_cast<float>(range * r.sensor2Offset * 0.0000625);
  // The alarm direction decides whether a broken sensor drives the loop high or low:
  // never send "no choice" (255) for it.
  if (f.alarm >= 0) r.alarmLevel = static_cast<std::uint8_t>(f.alarm);
  r.displayMode = static_cast<std::uint8_t>(f.displayMode >= 0 ? f.displayMode : 0);
  r.decimalPlaces = static_cast<std::uint8_t>(f.decimals >= 0 ? f.decimals : 1);
}

const char* ValidateSensorOffsets(const DeviceRecord& r, const SensorTypeTable& table) {
  // The width in output units: a Fahrenheit degree is 5/9 of a Celsius or kelvin one.
  const bool fahrenheit = r.pvUnitText == "F" || r.pvUnitText ==
                                                     "\xC2\xB0"
                                                     "F";
  auto width = [&](std::uint8_t type) -> double {
    const SensorTypeEntry* e = table.EntryOfCode(type);
    if (!e) return -1;
    const double w = e->upperLimit - e->lowerLimit;
    return fahrenheit && type <= 20 ? w * 1.8 : w;  // codes up to 20 measure temperature
  };
  const double first = width(r.sensor1Type);
  const double second = r.sensor2Type == SensorTypeTable::kNoSensor ? first : width(r.sensor2Type);
  auto fits = [](float offset, double limit) {
    return limit < 0 || std::fabs(static_cast<double>(offset)) <= limit;  // false for NaN
  };
  if (!fits(r.sensor1Offset, first) || !fits(r.sensor2Offset, second)) return "OffsetRangeErr";
  return nullptr;
}

void ShowReadConfiguration(const DeviceRecord& r, const SensorTypeTable& table, SensorForm& f) {
  f.doubleSensor = r.sensor2Type <= 27 ? 1 : 0;
  f.offset1 = r.sensor1Offset;
  const int low = r.sensorWiring & 0x0F;
  const int high = r.sensorWiring >> 4;
  f.wire1 = low > 2 ? -1 : low;
  f.wire2 = high > 2 ? -1 : high;
  const SensorTypeEntry* s1 = table.EntryOfCode(r.sensor1Type);
  f.sensor1Name = s1 ? s1->name : std::string();
  if (f.doubleSensor) {
    if (const SensorTypeEntry* s2 = table.EntryOfCode(r.sensor2Type)) f.sensor2Name = s2->name;
    const int mode = r.sensorMode & 0x0F;
    const int output = r.sensorMode >> 4;
    f.workMode = mode > 3 ? 0 : mode;
    f.outputSensor = f.workMode == kIndependent ? (output > 1 ? 0 : output) : -1;
  }
  // Shown with one sensor too: command 186 carries it either way, and it must go back
  // as the device holds it.
  f.offset2 = r.sensor2Offset;
  // Shown in both modes: Update writes the shown unit back, and must not change the
  // device's unit behind the technician's back. Shown as the language writes it; either
  // Celsius spelling goes back as the same unit code.
  f.unitText = CelsiusInLanguage(r.pvUnitText);
  f.zero = r.lowerRangeValue;
  f.span = r.upperRangeValue;
  f.damping = r.damping;
  // An index beyond its list selects nothing.
  f.displayMode = r.displayMode < 3 ? r.displayMode : -1;
  f.decimals = r.decimalPlaces < 4 ? r.decimalPlaces : -1;
  f.alarm = r.alarmLevel < 2 ? r.alarmLevel : -1;
  // Offsets read from the device are in output units.
  f.offset1InMicroamps = false;
  f.offset2InMicroamps = false;
}

std::optional<RangeProposal> ProposeRange(const SensorTypeTable& table, const std::string& name) {
  const SensorTypeEntry* e = table.FindByName(name);
  if (!e) return std::nullopt;
  return RangeProposal{std::trunc(e->lowerLimit), std::trunc(e->upperLimit), e->unit};
}

namespace {

void ProposeInto(SensorForm& f, const SensorTypeTable& table, const std::string& name) {
  if (const auto range = ProposeRange(table, name)) {
    f.zero = range->lower;
    f.span = range->upper;
    f.unitText = range->unit;
  }
}

}  // namespace

const char* ChooseSensorType(SensorForm& f, int sensor, const std::string& name,
                             const SensorTypeTable& table) {
  const int position = ListPositionOfName(name);
  if (SensorTypeRefused(position)) return "R10KErr";
  (sensor == 1 ? f.sensor1Name : f.sensor2Name) = name;
  (sensor == 1 ? f.wire1 : f.wire2) = WireChoiceForType(position);
  if (f.workMode != kIndependent) {
    if (sensor == 1) ProposeInto(f, table, name);
  } else if (f.outputSensor == (sensor == 1 ? 0 : 1)) {
    ProposeInto(f, table, name);
  }
  return nullptr;
}

void ChooseOutputSensor(SensorForm& f, int outputSensor, const SensorTypeTable& table) {
  f.outputSensor = outputSensor;
  ProposeInto(f, table, outputSensor > 0 ? f.sensor2Name : f.sensor1Name);
}
