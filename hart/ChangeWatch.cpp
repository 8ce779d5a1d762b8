#include "ChangeWatch.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <initializer_list>

#include "CommandTable.h"
#include "Encodings.h"

namespace hart {

namespace {

// Shortest text that reads back as the same float.
std::string FloatText(float value) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return std::string(text.data(), end);
}
std::string Number(unsigned value) {
  return std::to_string(value);
}
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += HexByteText(bytes[i]);
  return text;
}

struct Field {
  const char* name;
  std::string (*value)(const DeviceRecord&);
};

// What each command reads or writes, by field. A write's value is taken from the
// record after its request was built (the packed texts are upper-cased then), a
// read's after its answer was parsed.
// clang-format off
const Field kPollingAddress{"polling_address", [](const DeviceRecord& r) { return Number(r.pollingAddress); }};
const Field kNewPollingAddress{"polling_address", [](const DeviceRecord& r) { return Number(r.newPollingAddress); }};
const Field kMessage{"message", [](const DeviceRecord& r) { return r.message; }};
const Field kTag{"tag", [](const DeviceRecord& r) { return r.tag; }};
const Field kDescriptor{"descriptor", [](const DeviceRecord& r) { return r.descriptor; }};
const Field kDate{"date", [](const DeviceRecord& r) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{r.dateYear}, unsigned{r.dateMonth},
                unsigned{r.dateDay});
  return std::string(text);
}};
const Field kFinalAssembly{"final_assembly_number", [](const DeviceRecord& r) {
  const std::uint32_t n = ParseHexNumber(r.finalAssemblyText) & 0xFFFFFF;
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n)};
  return Hex(bytes, 3);
}};
const Field kRangeUnit{"range_unit", [](const DeviceRecord& r) { return r.pvUnitText; }};
const Field kUpperRange{"upper_range_value", [](const DeviceRecord& r) { return FloatText(r.upperRangeValue); }};
const Field kLowerRange{"lower_range_value", [](const DeviceRecord& r) { return FloatText(r.lowerRangeValue); }};
// Set from the live process value: the device alone knows the value it took.
const Field kUpperRangeApplied{"upper_range_value", [](const DeviceRecord&) { return std::string(); }};
const Field kLowerRangeApplied{"lower_range_value", [](const DeviceRecord&) { return std::string(); }};
const Field kDamping{"damping", [](const DeviceRecord& r) { return FloatText(r.damping); }};
const Field kFixedCurrent{"fixed_current", [](const DeviceRecord& r) { return FloatText(r.fixedCurrent); }};
const Field kReset{"device_reset", [](const DeviceRecord&) { return std::string(); }};
const Field kTrimZero{"trim_4ma", [](const DeviceRecord& r) { return FloatText(r.trimZeroCurrent); }};
const Field kTrimGain{"trim_20ma", [](const DeviceRecord& r) { return FloatText(r.trimGainCurrent); }};
const Field kSensor1Type{"sensor1_type", [](const DeviceRecord& r) { return Number(r.sensor1Type); }};
const Field kSensor2Type{"sensor2_type", [](const DeviceRecord& r) { return Number(r.sensor2Type); }};
const Field kSensor1Wires{"sensor1_wiring", [](const DeviceRecord& r) { return Number(r.sensorWiring & 0x0Fu); }};
const Field kSensor2Wires{"sensor2_wiring", [](const DeviceRecord& r) { return Number(r.sensorWiring >> 4); }};
const Field kWorkMode{"work_mode", [](const DeviceRecord& r) { return Number(r.sensorMode & 0x0Fu); }};
const Field kOutputSensor{"output_sensor", [](const DeviceRecord& r) { return Number(r.sensorMode >> 4); }};
const Field kSensor1Offset{"sensor1_offset", [](const DeviceRecord& r) { return FloatText(r.sensor1Offset); }};
const Field kSensor2Offset{"sensor2_offset", [](const DeviceRecord& r) { return FloatText(r.sensor2Offset); }};
const Field kDisplayMode{"display_mode", [](const DeviceRecord& r) { return Number(r.displayMode); }};
const Field kDecimals{"display_decimals", [](const DeviceRecord& r) { return Number(r.decimalPlaces); }};
const Field kAlarm{"alarm_current", [](const DeviceRecord& r) {
  return std::string(r.alarmLevel == 0 ? "high" : r.alarmLevel == 1 ? "low" : "?");
}};
const Field k137{"device_specific_137", [](const DeviceRecord& r) { return FloatText(r.cmd137Float); }};
const Field k140{"device_specific_140", [](const DeviceRecord& r) { return FloatText(r.cmd140Float1) + " " + FloatText(r.cmd140Float2); }};
const Field k141{"device_specific_141", [](const DeviceRecord& r) { return Hex(r.cmd141Bytes.data(), 5); }};
const Field k141Four{"device_specific_141", [](const DeviceRecord& r) { return Hex(r.cmd141Bytes.data(), 4); }};
const Field k142{"device_specific_142", [](const DeviceRecord& r) { return FloatText(r.cmd142Float); }};
const Field k145{"device_specific_145", [](const DeviceRecord& r) { return FloatText(r.cmd145Float); }};
const Field k148{"device_specific_148", [](const DeviceRecord& r) { return Number(r.cmd148Byte1) + " " + Number(r.cmd148Byte2); }};
const Field k150{"device_specific_150", [](const DeviceRecord& r) { return FloatText(r.cmd150Float) + " " + Number(r.cmd150Byte); }};
const Field k160{"device_specific_160", [](const DeviceRecord& r) { return std::string(r.cmd160Flag ? "1" : "2"); }};
// clang-format on

struct CommandFields {
  std::uint8_t command;
  bool write;
  std::initializer_list<const Field*> fields;
};

// clang-format off
const CommandFields kCommandFields[] = {
  {0,   false, {&kPollingAddress}},
  {6,   true,  {&kNewPollingAddress}},
  {12,  false, {&kMessage}},
  {13,  false, {&kTag, &kDescriptor, &kDate}},
  {15,  false, {&kRangeUnit, &kUpperRange, &kLowerRange, &kDamping}},
  {16,  false, {&kFinalAssembly}},
  {17,  true,  {&kMessage}},
  {18,  true,  {&kTag, &kDescriptor, &kDate}},
  {19,  true,  {&kFinalAssembly}},
  {34,  true,  {&kDamping}},
  {35,  true,  {&kRangeUnit, &kUpperRange, &kLowerRange}},
  {36,  true,  {&kUpperRangeApplied}},
  {37,  true,  {&kLowerRangeApplied}},
  {40,  true,  {&kFixedCurrent}},
  {42,  true,  {&kReset}},
  {45,  true,  {&kTrimZero}},
  {46,  true,  {&kTrimGain}},
  {137, true,  {&k137}},
  {140, false, {&k140}},
  {141, false, {&k141}},
  {142, false, {&k142}},
  {145, false, {&k145}},
  {146, false, {&kSensor1Type, &kSensor2Type, &kSensor1Wires, &kSensor2Wires, &kWorkMode,
                &kOutputSensor, &kSensor1Offset, &kSensor2Offset}},
  {147, false, {&kDisplayMode, &kDecimals, &kAlarm}},
  {148, false, {&k148}},
  {150, false, {&k150}},
  {160, true,  {&k160}},
  {169, true,  {&k141Four}},
  {180, true,  {&k140}},
  {181, true,  {&k141}},
  {182, true,  {&k142}},
  {185, true,  {&k145}},
  {186, true,  {&kSensor1Type, &kSensor2Type, &kSensor1Wires, &kSensor2Wires, &kWorkMode,
                &kOutputSensor, &kSensor1Offset, &kSensor2Offset}},
  {187, true,  {&kDisplayMode, &kDecimals, &kAlarm}},
  {188, true,  {&k148}},
  {190, true,  {&k150}},
};
// clang-format on

const CommandFields* FieldsOf(std::uint8_t command) {
  for (const CommandFields& row : kCommandFields)
    if (row.command == command) return &row;
  return nullptr;
}

// A command this table does not describe: whatever is not a read may change the
// device, so it is reported with its request data.
bool ReadsOnly(std::uint8_t command) {
  const CommandEntry* entry = FindCommand(command);
  if (!entry || !entry->build) return true;  // nothing goes on the line
  const std::string_view role = entry->role;
  return role.starts_with("read") || role == "device-specific read";
}

std::string RequestDataText(const DeviceRecord& record, std::uint8_t command) {
  DeviceRecord copy = record;
  RequestData data;
  if (const CommandEntry* entry = FindCommand(command); entry && entry->build)
    entry->build(copy, data);
  return Hex(data.bytes.data(), data.size);
}

}  // namespace

DeviceIdentity IdentityOf(const DeviceRecord& record) {
  // Command 0's bytes 1-2 are the expanded device type in every revision (on HART 5 the
  // manufacturer code over the device type); the maker is its own 16-bit code on HART 7.
  return {record.manufacturerId, record.expandedDeviceType, record.deviceId & 0xFFFFFF};
}

void CChangeWatch::Forget() {
  deviceKnown_ = false;
  device_ = {};
  known_.clear();
}

const std::string* CChangeWatch::Known(const std::string& field) const {
  const auto it = known_.find(field);
  return it == known_.end() ? nullptr : &it->second;
}

void CChangeWatch::Learn(const DeviceRecord& record, std::uint8_t command) {
  if (command == 0) {
    const DeviceIdentity device = IdentityOf(record);
    if (!deviceKnown_ || !(device == device_)) {
      known_.clear();
      device_ = device;
      deviceKnown_ = true;
    }
  }
  if (const CommandFields* row = FieldsOf(command))
    for (const Field* field : row->fields) known_[field->name] = field->value(record);
}

void CChangeWatch::CommandEnded(const DeviceRecord& record, const CommandOutcome& outcome) {
  const std::uint8_t command = outcome.command;
  const bool carriedOut =
      outcome.result == CommandResult::kOk || outcome.result == CommandResult::kWarning;
  const CommandFields* row = FieldsOf(command);
  const bool write = row ? row->write : !ReadsOnly(command);
  if (!write) {
    if (carriedOut) Learn(record, command);
    return;
  }

  WriteReport report;
  report.command = command;
  report.result = outcome.result;
  report.responseCode = outcome.responseCode;
  report.device = device_;
  report.deviceKnown = deviceKnown_;

  std::vector<WrittenField> all;
  if (row) {
    for (const Field* field : row->fields) {
      WrittenField written{field->name, {}, false, field->value(record)};
      if (const std::string* old = Known(field->name)) {
        written.oldValue = *old;
        written.oldKnown = true;
      }
      all.push_back(std::move(written));
    }
  } else {
    all.push_back(
        {"command_" + std::to_string(command), {}, false, RequestDataText(record, command)});
  }
  // Only what changes: a page writes its fields together, most of them as they were.
  // What was never read counts as a change.
  for (const WrittenField& field : all)
    if (!field.oldKnown || field.oldValue != field.newValue) report.fields.push_back(field);

  // What the device holds now: the value written, unknown where it chose the value
  // itself or where no answer told whether it took it.
  for (const WrittenField& field : all) {
    if (carriedOut && !field.newValue.empty())
      known_[field.name] = field.newValue;
    else if (carriedOut || outcome.result != CommandResult::kRefused)
      known_.erase(field.name);
  }
  // The tag the device goes by from now on.
  if (const std::string* tag = Known("tag")) report.tag = *tag;
  if (observer_ && !report.fields.empty()) observer_->OnWrite(report);
}

}  // namespace hart
