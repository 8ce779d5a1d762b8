/*
 * Keeps, per device, the text of each field as last read or written, and reports the writes that
 * change it. CommandEnded sorts every ended command. A read listed in kReads goes to Learn, which
 * stores its fields from the parsed record once a command 0 has named the device. A write is
 * turned by WriteFields into named values in its read partner's words; these are compared with the
 * stored values, reported to the observer when any differ, and then stored or forgotten. The known
 * device, its identity and the model are state both paths share, so reads before the first command
 * 0 are never kept.
 */
#include "ChangeWatch.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "CommandTable.h"
#include "Encodings.h"

namespace hart {

namespace {

// Shortest text that reads back as the same float.
std::string FloatText(float value) {
  // to_chars without a format gives the shortest text that parses back to the same float, so 0.1f
  // becomes "0.1"; 32 characters hold any float.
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
std::string DateText(unsigned year, unsigned month, unsigned day) {
  char text[16];
  // The year is padded to four digits and month and day to two, joined by hyphens. Reads and
  // writes both use this form, so equal dates compare equal.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
  return std::string(text);
}
// The three bytes the device keeps.
std::string FinalAssemblyText(std::uint32_t number) {
  // Only the low 24 bits count: 0x01ABCDEF and 0x00ABCDEF give the same text, from the bytes AB,
  // CD, EF high to low.
  const std::uint32_t n = number & 0xFFFFFF;
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  return Hex(bytes, 3);
}
std::string AlarmText(std::uint8_t level) {
  // Level 0 is named high and 1 low; any other level shows as "?".
  return std::string(level == 0 ? "high" : level == 1 ? "low" : "?");
}

// A field's report name and the function that renders its value from the record as text.
struct Field {
  const char* name;
  std::string (*value)(const DeviceRecord&);
};

// What each read tells, by field, from the record after its answer was parsed.
// clang-format off
const Field kPollingAddress{"polling_address", [](const DeviceRecord& r) { return Number(r.pollingAddress); }};
const Field kMessage{"message", [](const DeviceRecord& r) { return r.message; }};
const Field kTag{"tag", [](const DeviceRecord& r) { return r.tag; }};
const Field kDescriptor{"descriptor", [](const DeviceRecord& r) { return r.descriptor; }};
const Field kDate{"date", [](const DeviceRecord& r) { return DateText(r.dateYear, r.dateMonth, r.dateDay); }};
const Field kFinalAssembly{"final_assembly_number", [](const DeviceRecord& r) {
  // The stored text goes through ParseHexNumber and back, so a read yields the same three-byte
  // form that a command 19 write is rendered in.
  return FinalAssemblyText(ParseHexNumber(r.finalAssemblyText));
}};
const Field kRangeUnit{"range_unit", [](const DeviceRecord& r) { return r.pvUnitText; }};
const Field kUpperRange{"upper_range_value", [](const DeviceRecord& r) { return FloatText(r.upperRangeValue); }};
const Field kLowerRange{"lower_range_value", [](const DeviceRecord& r) { return FloatText(r.lowerRangeValue); }};
const Field kDamping{"damping", [](const DeviceRecord& r) { return FloatText(r.damping); }};
const Field kSensor1Type{"sensor1_type", [](const DeviceRecord& r) { return Number(r.sensor1Type); }};
const Field kSensor2Type{"sensor2_type", [](const DeviceRecord& r) { return Number(r.sensor2Type); }};
// Wiring holds sensor 1's value in the low nibble and sensor 2's in the high one: 0x43 gives 3 and
// 4.
const Field kSensor1Wires{"sensor1_wiring", [](const DeviceRecord& r) { return Number(r.sensorWiring & 0x0Fu); }};
const Field kSensor2Wires{"sensor2_wiring", [](const DeviceRecord& r) { return Number(r.sensorWiring >> 4); }};
// The low nibble of sensorMode is reported as the work mode and the high nibble as the output
// sensor, the same split command 186's write uses.
const Field kWorkMode{"work_mode", [](const DeviceRecord& r) { return Number(r.sensorMode & 0x0Fu); }};
const Field kOutputSensor{"output_sensor", [](const DeviceRecord& r) { return Number(r.sensorMode >> 4); }};
const Field kSensor1Offset{"sensor1_offset", [](const DeviceRecord& r) { return FloatText(r.sensor1Offset); }};
const Field kSensor2Offset{"sensor2_offset", [](const DeviceRecord& r) { return FloatText(r.sensor2Offset); }};
const Field kDisplayMode{"display_mode", [](const DeviceRecord& r) { return Number(r.displayMode); }};
const Field kDecimals{"display_decimals", [](const DeviceRecord& r) { return Number(r.decimalPlaces); }};
const Field kAlarm{"alarm_current", [](const DeviceRecord& r) { return AlarmText(r.alarmLevel); }};
// The two floats of one answer are joined by a space into a single field, the form command 180's
// write produces.
const Field k140{"device_specific_140", [](const DeviceRecord& r) { return FloatText(r.cmd140Float1) + " " + FloatText(r.cmd140Float2); }};
const Field k141{"device_specific_141", [](const DeviceRecord& r) { return Hex(r.cmd141Bytes.data(), 5); }};
const Field k142{"device_specific_142", [](const DeviceRecord& r) { return FloatText(r.cmd142Float); }};
const Field k145{"device_specific_145", [](const DeviceRecord& r) { return FloatText(r.cmd145Float); }};
const Field k148{"device_specific_148", [](const DeviceRecord& r) { return Number(r.cmd148Byte1) + " " + Number(r.cmd148Byte2); }};
const Field k150{"device_specific_150", [](const DeviceRecord& r) { return FloatText(r.cmd150Float) + " " + Number(r.cmd150Byte); }};
// clang-format on

struct ReadFields {
  // One read command and the fields its answer fills; a command missing from kReads records
  // nothing.
  std::uint8_t command;
  std::initializer_list<const Field*> fields;
};

// clang-format off
const ReadFields kReads[] = {
  {0,   {&kPollingAddress}},
  {12,  {&kMessage}},
  {13,  {&kTag, &kDescriptor, &kDate}},
  {15,  {&kRangeUnit, &kUpperRange, &kLowerRange, &kDamping}},
  {16,  {&kFinalAssembly}},
  {140, {&k140}},
  {141, {&k141}},
  {142, {&k142}},
  {145, {&k145}},
  {146, {&kSensor1Type, &kSensor2Type, &kSensor1Wires, &kSensor2Wires, &kWorkMode,
         &kOutputSensor, &kSensor1Offset, &kSensor2Offset}},
  {147, {&kDisplayMode, &kDecimals, &kAlarm}},
  {148, {&k148}},
  {150, {&k150}},
};
// clang-format on

const ReadFields* ReadOf(std::uint8_t command) {
  // Linear search over the table; nullptr for any command that is not a listed read.
  for (const ReadFields& row : kReads)
    if (row.command == command) return &row;
  return nullptr;
}

// What a write sends, by field, in the words its read partner uses, so that a value
// written as it was read is no change. The new values come from the request; an empty
// value: the device chose it (36, 37 take the live value) or there is none (42).
using Sent = std::vector<std::pair<const char*, std::string>>;

// Reads the float at byte `at`, or 0 when the parameters stop short of its four bytes: with size
// 6, at 4 needs bytes 4 to 7 and gives 0.
float RawFloat(const RawParams& p, std::size_t at) {
  return at + 4 <= p.size ? FloatFromWire(p.bytes.data() + at) : 0.0f;
}

bool FamilyWriteFields(const Request& q, Sent& out);

// True when `command` is a write this table knows; `out` gets its fields.
bool WriteFields(const Request& q, Sent& out) {
  // Commands with a single float render it; without ValueParams the value is empty, which later
  // makes the field unknown in the model.
  const auto value = [&q] {
    const auto* p = q.Get<ValueParams>();
    return p ? FloatText(p->value) : std::string();
  };
  switch (q.command) {
    case 6:
      // Without parameters the field is still named, with an empty value, so a carried-out write
      // removes the stored address rather than keeping the old one.
      if (const auto* p = q.Get<PollingAddressParams>())
        out.push_back({"polling_address", Number(p->address)});
      else
        out.push_back({"polling_address", {}});
      return true;
    case 17:
      out.push_back({"message", q.Get<TextParams>() ? q.Get<TextParams>()->text : std::string()});
      return true;
    case 18:
      if (const auto* p = q.Get<TagDescriptorDateParams>()) {
        out.push_back({"tag", p->tag});
        out.push_back({"descriptor", p->descriptor});
        out.push_back({"date", DateText(p->year, p->month, p->day)});
      } else {
        out.push_back({"tag", {}});
        out.push_back({"descriptor", {}});
        out.push_back({"date", {}});
      }
      return true;
    case 19: {
      const auto* p = q.Get<FinalAssemblyParams>();
      out.push_back({"final_assembly_number", p ? FinalAssemblyText(p->number) : std::string()});
      return true;
    }
    case 34:
      out.push_back({"damping", value()});
      return true;
    case 35:
      if (const auto* p = q.Get<RangeParams>()) {
        out.push_back({"range_unit", UnitText(p->unitCode)});
        out.push_back({"upper_range_value", FloatText(p->upper)});
        out.push_back({"lower_range_value", FloatText(p->lower)});
      } else {
        out.push_back({"range_unit", {}});
        out.push_back({"upper_range_value", {}});
        out.push_back({"lower_range_value", {}});
      }
      return true;
    // Set from the live process value: the device alone knows the value it took.
    case 36:
      out.push_back({"upper_range_value", {}});
      return true;
    case 37:
      out.push_back({"lower_range_value", {}});
      return true;
    case 40:
      out.push_back({"fixed_current", value()});
      return true;
    case 42:
      out.push_back({"device_reset", {}});
      return true;
    case 45:
      out.push_back({"trim_4ma", value()});
      return true;
    case 46:
      out.push_back({"trim_20ma", value()});
      return true;
    case 186:
      // With no SensorSetupParams nothing is added, yet the write still counts as known, so it
      // yields no report and touches no stored field.
      if (const auto* p = q.Get<SensorSetupParams>()) {
        out.push_back({"sensor1_type", Number(p->sensor1Type)});
        out.push_back({"sensor2_type", Number(p->sensor2Type)});
        out.push_back({"sensor1_wiring", Number(p->wiring & 0x0Fu)});
        out.push_back({"sensor2_wiring", Number(p->wiring >> 4)});
        out.push_back({"work_mode", Number(p->mode & 0x0Fu)});
        out.push_back({"output_sensor", Number(p->mode >> 4)});
        out.push_back({"sensor1_offset", FloatText(p->sensor1Offset)});
        out.push_back({"sensor2_offset", FloatText(p->sensor2Offset)});
      }
      return true;
    case 187:
      if (const auto* p = q.Get<DisplayParams>()) {
        out.push_back({"display_mode", Number(p->mode)});
        out.push_back({"display_decimals", Number(p->decimals)});
        out.push_back({"alarm_current", AlarmText(p->alarm)});
      }
      return true;
    default:
      return FamilyWriteFields(q, out);
  }
}

// The family's raw writes, in the words of their read partners.
bool FamilyWriteFields(const Request& q, Sent& out) {
  // A family command without raw bytes is not described here, and the caller falls back to
  // ReadsOnly.
  const auto* raw = q.Get<RawParams>();
  if (!raw) return false;
  const std::uint8_t* b = raw->bytes.data();
  switch (q.command) {
    case 137:
      out.push_back({"device_specific_137", FloatText(RawFloat(*raw, 0))});
      return true;
    case 160:
      // Any first byte but 1, or no bytes at all, reads as "2".
      out.push_back({"device_specific_160", std::string(raw->size && b[0] == 1 ? "1" : "2")});
      return true;
    case 169:
      // Command 169 is compared under command 141's field, with at most four of its bytes.
      out.push_back({"device_specific_141", Hex(b, std::min<std::size_t>(raw->size, 4))});
      return true;
    case 180:
      out.push_back({"device_specific_140",
                     FloatText(RawFloat(*raw, 0)) + " " + FloatText(RawFloat(*raw, 4))});
      return true;
    case 181:
      out.push_back({"device_specific_141", Hex(b, std::min<std::size_t>(raw->size, 5))});
      return true;
    case 182:
      out.push_back({"device_specific_142", FloatText(RawFloat(*raw, 0))});
      return true;
    case 185:
      out.push_back({"device_specific_145", FloatText(RawFloat(*raw, 0))});
      return true;
    case 188:
      out.push_back({"device_specific_148",
                     raw->size >= 2 ? Number(b[0]) + " " + Number(b[1]) : std::string()});
      return true;
    case 190:
      // The fifth byte goes through integer division by three, so 7 gives 2; fewer than five bytes
      // leave the value empty.
      out.push_back({"device_specific_150",
                     raw->size >= 5 ? FloatText(RawFloat(*raw, 0)) + " " + Number(b[4] / 3u)
                                    : std::string()});
      return true;
    default:
      return false;
  }
}

// A command neither table describes: whatever is not a read may change the device,
// so it is reported with its request data.
bool ReadsOnly(std::uint8_t command) {
  // A command without a table entry or without a request builder cannot be sent, so it counts as
  // read-only; otherwise its role text decides.
  const CommandEntry* entry = FindCommand(command);
  if (!entry || !entry->build) return true;  // nothing goes on the line
  const std::string_view role = entry->role;
  return role.starts_with("read") || role == "device-specific read";
}

// The request bytes as they would go out for this record, in hex, stand for an unknown write's
// value.
std::string RequestDataText(const DeviceRecord& record, const Request& request) {
  RequestData data;
  BuildRequestData(request, record, data);
  return Hex(data.bytes.data(), data.size);
}

}  // namespace

// Only the low 24 bits of the device ID enter the identity.
DeviceIdentity IdentityOf(const DeviceRecord& record) {
  // Command 0's bytes 1-2 are the expanded device type in every revision (on HART 5 the
  // manufacturer code over the device type); the maker is its own 16-bit code on HART 7.
  return {record.manufacturerId, record.expandedDeviceType, record.deviceId & 0xFFFFFF};
}

void CChangeWatch::Forget() {
  deviceKnown_ = false;
  device_ = {};
}

const std::string* CChangeWatch::Known(const std::string& field) const {
  // Before a command 0 has named the device, nothing counts as known, whatever the model holds.
  if (!deviceKnown_) return nullptr;
  const ModelValue* value = model_.Value(device_, field);
  return value ? &value->text : nullptr;
}

void CChangeWatch::Learn(const DeviceRecord& record, std::uint8_t command, std::uint64_t atMs) {
  // Only command 0 can name or change the device; a repeated command 0 from the same device keeps
  // everything learnt so far.
  if (command == 0) {
    const DeviceIdentity device = IdentityOf(record);
    if (!deviceKnown_ || !(device == device_)) {
      // What was kept of it from before may have been changed by another master since.
      model_.Clear(device);
      device_ = device;
      deviceKnown_ = true;
    }
  }
  // Reads answered before any command 0 are dropped, since they cannot be tied to a device.
  if (!deviceKnown_) return;
  if (const ReadFields* row = ReadOf(command))
    for (const Field* field : row->fields)
      model_.Set(device_, field->name, field->value(record), command, atMs);
}

void CChangeWatch::CommandEnded(const DeviceRecord& record, const CommandOutcome& outcome) {
  // The request is rebuilt from the command number alone, so a known write comes out with empty
  // values. A carried-out command 35 then forgets the stored range instead of storing a new one.
  CommandEnded(record, Request(outcome.command), outcome);
}

void CChangeWatch::CommandEnded(const DeviceRecord& record, const Request& request,
                                const CommandOutcome& outcome, std::uint64_t atMs) {
  const std::uint8_t command = outcome.command;
  // A warning still counts as carried out.
  const bool carriedOut =
      outcome.result == CommandResult::kOk || outcome.result == CommandResult::kWarning;
  Sent sent;
  // The request's own command must match the answer's. Otherwise its parameters describe another
  // command, and the command is judged only by the tables.
  const bool known = command == request.command && WriteFields(request, sent);
  // A command counts as a write when WriteFields knows it, or when it is neither a listed read nor
  // read-only by its role.
  const bool write = known || (!ReadOf(command) && !ReadsOnly(command));
  if (!write) {
    // A read teaches the model only when the device carried it out.
    if (carriedOut) Learn(record, command, atMs);
    return;
  }

  WriteReport report;
  report.command = command;
  report.result = outcome.result;
  report.responseCode = outcome.responseCode;
  // deviceKnown tells the observer whether report.device names a real device.
  report.device = device_;
  report.deviceKnown = deviceKnown_;

  std::vector<WrittenField> all;
  if (known) {
    for (auto& [name, value] : sent) {
      // Each field starts with no old value; the stored one fills it in when the device is known
      // and the model has it.
      WrittenField written{name, {}, false, std::move(value)};
      if (const std::string* old = Known(written.name)) {
        written.oldValue = *old;
        written.oldKnown = true;
      }
      all.push_back(std::move(written));
    }
  } else {
    // A write that neither table describes is reported as one field named after its number, such
    // as command_200, whose value is its request data in hex. It is stored like any other field,
    // so an identical repeat later shows no change.
    all.push_back(
        {"command_" + std::to_string(command), {}, false, RequestDataText(record, request)});
  }
  // Only what changes: a page writes its fields together, most of them as they were.
  // What was never read counts as a change.
  for (const WrittenField& field : all)
    if (!field.oldKnown || field.oldValue != field.newValue) report.fields.push_back(field);

  // What the device holds now: the value written, unknown where it chose the value
  // itself or where no answer told whether it took it.
  for (const WrittenField& field : all) {
    // Without a known device there is no model entry to set or erase.
    if (!deviceKnown_) break;
    // Carried out with a value, the value is stored. Carried out without one, or ended with any
    // result other than kRefused, the field is forgotten. Refused, the stored value stays.
    if (carriedOut && !field.newValue.empty())
      model_.Set(device_, field.name, field.newValue, command, atMs);
    else if (carriedOut || outcome.result != CommandResult::kRefused)
      model_.Erase(device_, field.name);
  }
  // The tag the device goes by from now on.
  if (const std::string* tag = Known("tag")) report.tag = *tag;
  // Only a report with at least one changed field reaches the observer, and only when one is set.
  if (observer_ && !report.fields.empty()) observer_->OnWrite(report);
}

}  // namespace hart
