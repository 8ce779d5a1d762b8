/*
 * Builds a comparable configuration from a device's read record, compares it field by field with
 * one from a file, plans the write batches that would change something, loads the record with the
 * file's values, steps through the plan, and reports a result per field. The ConfigFields table
 * ties each field to its section, key, kind and writing command, and comparison, planning and
 * results all walk it in its order. Fields are compared by the text FieldText shows, not by raw
 * value. A write-back goes through CompareConfigurations, PlanWriteBack and PrepareWriteBack on
 * the record whose values the batches later send, then WriteBackRun fed through Next and Done,
 * then WriteBackResults with the run's outcomes and, when the device was read again, the
 * configuration read back.
 */
#include "DeviceConfig.h"

#include <charconv>
#include <cstdio>

#include "Batches.h"
#include "DeviceKind.h"
#include "Encodings.h"
#include "LanguageUnits.h"
#include "ResponseCodes.h"
#include "SensorSetup.h"

// Indexed by the stored mode, display mode and alarm values; FieldText shows "-" for any index
// outside these arrays, so their order fixes what each stored number reads as.
const char* const kWorkModeNames[4] = {"backup", "average", "difference", "independent"};
const char* const kDisplayModeNames[3] = {"pv", "current", "percent"};
const char* const kAlarmNames[2] = {"high", "low"};

namespace {

using K = FieldKind;
using F = ConfigField;

// Plain to_chars gives the shortest text that reads back to the same float, e.g. 0.1f gives "0.1";
// 48 bytes holds any float's text.
std::string ShortestFloat(float value) {
  char buffer[48];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// Upper-case and zero-padded to at least `digits`, never cut: Hex(0x1A, 2) gives "1A", Hex(0x123,
// 2) gives "123".
std::string Hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// Negative or too-large indexes, such as an unset -1, read as "-".
std::string Choice(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "-";
}

// The unit text that command 35 turns back into `code`: the table's own text, except
// where the text-to-code direction knows another spelling.
std::string UnitSendText(std::uint8_t code) {
  // Tries the table's text first, then two other spellings; the first that UnitCode maps back to
  // `code` is sent, and the table text is the fallback when none does.
  for (std::string text : {UnitText(code), std::string("KOhm"), std::string(kCelsiusLatin)}) {
    if (UnitCode(text) == code) return text;
  }
  return UnitText(code);
}

// Declared here because PrepareWriteBack uses it before its definition further down.
void PrepareTexts(const DeviceConfiguration& file, DeviceRecord& r);

// Sensors and display belong to the family's configuration alone; the long tag to a
// device that has one.
bool Belongs(const FieldInfo& info, const DeviceConfiguration& file,
             const DeviceConfiguration& device) {
  // Copied into a std::string so the comparisons below compare text rather than the pointer in
  // `info.section`.
  const std::string section = info.section;
  if ((section == "sensors" || section == "display") && !file.family && !device.family)
    return false;
  // The long tag row shows only when either side has one; the same test decides whether
  // PlanWriteBack adds the long tag batch.
  return info.field != F::kLongTag || !file.longTag.empty() || !device.longTag.empty();
}

// True when any field written by `command` differs; one command can carry several fields (186
// carries all eight sensor fields), so one difference sends the whole command. Fields of kind
// kDevice are never written and identity fields only when `withIdentity` is set.
bool Needed(const DeviceConfiguration& file, const DeviceConfiguration& device, bool withIdentity,
            std::uint8_t command) {
  for (const FieldInfo& info : ConfigFields()) {
    if (info.writeCommand != command || info.kind == K::kDevice) continue;
    if (info.kind == K::kIdentity && !withIdentity) continue;
    if (!FieldEqual(file, device, info.field)) return true;
  }
  return false;
}

}  // namespace

// Row order here is the order of comparison and result rows; entries with command 0 are read-only.
const std::vector<FieldInfo>& ConfigFields() {
  static const std::vector<FieldInfo> kFields = {
      {F::kManufacturer, "identity", "manufacturer", K::kDevice, 0},
      {F::kDeviceType, "identity", "device_type", K::kDevice, 0},
      {F::kDeviceId, "identity", "device_id", K::kDevice, 0},
      {F::kUniversalRevision, "identity", "universal_revision", K::kDevice, 0},
      {F::kDeviceRevision, "identity", "device_revision", K::kDevice, 0},
      {F::kSoftwareRevision, "identity", "software_revision", K::kDevice, 0},
      {F::kHardwareRevision, "identity", "hardware_revision", K::kDevice, 0},
      {F::kPollingAddress, "identity", "polling_address", K::kIdentity, 6},
      {F::kSensor1Type, "sensors", "sensor1_type", K::kConfiguration, 186},
      {F::kSensor1Wires, "sensors", "sensor1_wires", K::kConfiguration, 186},
      {F::kSensor1Offset, "sensors", "sensor1_offset", K::kConfiguration, 186},
      {F::kSensor2Type, "sensors", "sensor2_type", K::kConfiguration, 186},
      {F::kSensor2Wires, "sensors", "sensor2_wires", K::kConfiguration, 186},
      {F::kSensor2Offset, "sensors", "sensor2_offset", K::kConfiguration, 186},
      {F::kWorkMode, "sensors", "work_mode", K::kConfiguration, 186},
      {F::kOutputSensor, "sensors", "output_sensor", K::kConfiguration, 186},
      {F::kUnit, "output", "unit", K::kConfiguration, 35},
      {F::kLowerRange, "output", "lower_range", K::kConfiguration, 35},
      {F::kUpperRange, "output", "upper_range", K::kConfiguration, 35},
      {F::kDamping, "output", "damping", K::kConfiguration, 34},
      {F::kDisplayMode, "display", "display_mode", K::kConfiguration, 187},
      {F::kDecimals, "display", "decimals", K::kConfiguration, 187},
      {F::kAlarm, "display", "alarm", K::kConfiguration, 187},
      {F::kTag, "texts", "tag", K::kIdentity, 18},
      {F::kDescriptor, "texts", "descriptor", K::kIdentity, 18},
      {F::kMessage, "texts", "message", K::kIdentity, 17},
      {F::kDate, "texts", "date", K::kIdentity, 18},
      {F::kFinalAssembly, "texts", "final_assembly", K::kConfiguration, 19},
      {F::kLongTag, "texts", "long_tag", K::kIdentity, 22},
  };
  return kFields;
}

// Linear search; a field not in the table falls back to the first entry, manufacturer.
const FieldInfo& InfoOf(ConfigField field) {
  for (const FieldInfo& info : ConfigFields()) {
    if (info.field == field) return info;
  }
  return ConfigFields().front();
}

// For example kUpperRange gives "output.upper_range", the key form ConfigFileError names.
std::string FieldPath(ConfigField field) {
  const FieldInfo& info = InfoOf(field);
  return std::string(info.section) + "." + info.key;
}

std::vector<std::uint8_t> ConfigurationReadBatch(const DeviceRecord& r) {
  // A device not yet identified is taken for the family's: should command 0 find
  // another, the family's commands behind it are not sent, and the user is told.
  if (!r.identified || hart::IsFamilyDevice(r))
    return std::vector<std::uint8_t>(batches::kConfigurationRead.begin(),
                                     batches::kConfigurationRead.end());
  // Any other maker's device gets the universal batch, plus command 20 from universal revision 6
  // on, which is also when ConfigurationFromRecord takes the long tag.
  std::vector<std::uint8_t> batch(batches::kUniversalConfigurationRead.begin(),
                                  batches::kUniversalConfigurationRead.end());
  if (r.universalRevision >= 6) batch.push_back(20);
  return batch;
}

DeviceConfiguration ConfigurationFromRecord(const DeviceRecord& r, const SensorTypeTable& table) {
  DeviceConfiguration c;
  c.family = hart::IsFamilyDevice(r);
  // Below revision 6 the long tag stays empty, so unless the file has one Belongs hides the row.
  if (r.universalRevision >= 6) c.longTag = r.longTag;
  // The maker as command 0 names it (a HART 7 device's own 16-bit code, never the
  // expanded type's first byte), and the expanded device type from HART 6 on.
  c.identity.manufacturer = r.manufacturerId;
  c.identity.deviceType = r.universalRevision >= 6 ? r.expandedDeviceType : r.deviceTypeCode;
  // Kept to 24 bits, the six hex digits FieldText shows.
  c.identity.deviceId = r.deviceId & 0xFFFFFFu;
  c.identity.pollingAddress = r.pollingAddress;
  c.identity.universalRevision = r.universalRevision;
  c.identity.deviceRevision = r.deviceRevision;
  c.identity.softwareRevision = r.softwareRevision;
  c.identity.hardwareRevision = r.hardwareRevision;

  // Stored as a code derived from the unit's text, so different spellings of one unit compare
  // equal.
  c.unitCode = UnitCode(r.pvUnitText);
  c.lowerRange = r.lowerRangeValue;
  c.upperRange = r.upperRangeValue;
  c.damping = r.damping;
  // Sensor and display values come through the sensor page's own reading of the record; on a
  // single-sensor device the second sensor, work mode and output sensor keep their defaults.
  if (c.family) {
    SensorForm f;
    ShowReadConfiguration(r, table, f);
    c.sensor1Type = f.sensor1Name;
    c.sensor1Wires = f.wire1;
    c.sensor1Offset = r.sensor1Offset;
    if (f.doubleSensor) {
      c.sensor2Type = f.sensor2Name;
      c.sensor2Wires = f.wire2;
      c.sensor2Offset = r.sensor2Offset;
      c.workMode = f.workMode;
      c.outputSensor = f.outputSensor;
    }
    c.displayMode = f.displayMode;
    c.decimals = f.decimals;
    c.alarm = f.alarm;
  }

  c.tag = r.tag;
  c.descriptor = r.descriptor;
  c.message = r.message;
  c.year = r.dateYear;
  c.month = r.dateMonth;
  c.day = r.dateDay;
  c.finalAssembly = r.finalAssemblyText;
  return c;
}

// The text that both the comparison view shows and FieldEqual compares. Second-sensor fields read
// "-" unless the configuration is double-sensor, so leftovers on a single-sensor side never count
// as differences.
std::string FieldText(const DeviceConfiguration& c, ConfigField field) {
  const DeviceIdentity& id = c.identity;
  const bool dual = c.DoubleSensor();
  // Wire codes 0 to 2 show as 2 to 4 wires, e.g. 1 gives "3"; anything else gives "-".
  auto wires = [](int w) { return w >= 0 && w <= 2 ? std::to_string(w + 2) : std::string("-"); };
  switch (field) {
    case F::kManufacturer:
      return "0x" + Hex(static_cast<unsigned>(id.manufacturer), 2);
    case F::kDeviceType:
      return "0x" + Hex(static_cast<unsigned>(id.deviceType), 2);
    case F::kDeviceId:
      return Hex(id.deviceId, 6);
    case F::kUniversalRevision:
      return std::to_string(id.universalRevision);
    case F::kDeviceRevision:
      return std::to_string(id.deviceRevision);
    case F::kSoftwareRevision:
      return std::to_string(id.softwareRevision);
    case F::kHardwareRevision:
      return std::to_string(id.hardwareRevision);
    case F::kPollingAddress:
      return std::to_string(id.pollingAddress);
    case F::kSensor1Type:
      // An empty type shows as "?".
      return c.sensor1Type.empty() ? "?" : c.sensor1Type;
    case F::kSensor1Wires:
      return wires(c.sensor1Wires);
    case F::kSensor1Offset:
      return ShortestFloat(c.sensor1Offset);
    case F::kSensor2Type:
      return dual ? c.sensor2Type : "-";
    case F::kSensor2Wires:
      return dual ? wires(c.sensor2Wires) : "-";
    case F::kSensor2Offset:
      return dual ? ShortestFloat(c.sensor2Offset) : "-";
    case F::kWorkMode:
      return dual ? Choice(kWorkModeNames, 4, c.workMode) : "-";
    case F::kOutputSensor:
      // Shown only in independent mode, and 1-based: stored 0 shows as "1".
      return dual && c.workMode == kIndependent && c.outputSensor >= 0
                 ? std::to_string(c.outputSensor + 1)
                 : "-";
    case F::kUnit:
      return LanguageUnitText(c.unitCode);
    case F::kLowerRange:
      return ShortestFloat(c.lowerRange);
    case F::kUpperRange:
      return ShortestFloat(c.upperRange);
    case F::kDamping:
      return ShortestFloat(c.damping);
    case F::kDisplayMode:
      return Choice(kDisplayModeNames, 3, c.displayMode);
    case F::kDecimals:
      return c.decimals >= 0 ? std::to_string(c.decimals) : "-";
    case F::kAlarm:
      return Choice(kAlarmNames, 2, c.alarm);
    case F::kTag:
      return c.tag;
    case F::kDescriptor:
      return c.descriptor;
    case F::kMessage:
      return c.message;
    case F::kDate: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", c.year, c.month, c.day);
      return buffer;
    }
    case F::kFinalAssembly:
      return c.finalAssembly;
    case F::kLongTag:
      return c.longTag;
  }
  // Reached only for a value outside the enum, which reads as empty.
  return {};
}

bool FieldEqual(const DeviceConfiguration& a, const DeviceConfiguration& b, ConfigField field) {
  // What reads the same is the same: floats by their shortest text, which tells every
  // single-precision value apart.
  return FieldText(a, field) == FieldText(b, field);
}

// One row per field that Belongs to either side, read-only identity rows included, each with its
// two texts and whether they differ.
std::vector<ComparedField> CompareConfigurations(const DeviceConfiguration& file,
                                                 const DeviceConfiguration& device) {
  std::vector<ComparedField> out;
  for (const FieldInfo& info : ConfigFields()) {
    if (!Belongs(info, file, device)) continue;
    out.push_back({info.field, FieldText(file, info.field), FieldText(device, info.field),
                   !FieldEqual(file, device, info.field)});
  }
  return out;
}

bool ConfigurationsEqual(const std::vector<ComparedField>& compared) {
  for (const ComparedField& c : compared) {
    // Read-only identity rows may differ without making the configurations unequal, because no
    // write can change them; OtherKindOfDevice judges those separately.
    if (c.differs && InfoOf(c.field).kind != K::kDevice) return false;
  }
  return true;
}

bool OtherKindOfDevice(const DeviceIdentity& file, const DeviceIdentity& device) {
  // Device id and the other revisions are not compared, so another unit of the same type and
  // device revision is the same kind.
  return file.manufacturer != device.manufacturer || file.deviceType != device.deviceType ||
         file.deviceRevision != device.deviceRevision;
}

// Each page's batch is a separate plan entry, in a fixed order with the polling address last, so
// every earlier batch is sent before the address can move.
std::vector<std::vector<std::uint8_t>> PlanWriteBack(const DeviceConfiguration& file,
                                                     const DeviceConfiguration& device,
                                                     bool withIdentity) {
  std::vector<std::vector<std::uint8_t>> plan;
  // A page's batch without the writes that would change nothing; the batch goes only
  // when something is left to write. Commands 0 (addressing) and 42 (the sensor
  // page's closing reset) stay with it.
  auto add = [&](const batches::Requests& pageRequests) {
    // Example: the damping batch is 0 then 34; with damping equal only 0 is kept, `writes` stays
    // false, and no batch is added.
    const std::vector<std::uint8_t> pageBatch = batches::CommandsOf(pageRequests);
    std::vector<std::uint8_t> batch;
    bool writes = false;
    for (std::uint8_t command : pageBatch) {
      if (command == 0 || command == 42) {
        batch.push_back(command);
      } else if (Needed(file, device, withIdentity, command)) {
        batch.push_back(command);
        writes = true;
      }
    }
    if (writes) plan.push_back(batch);
  };
  // Another maker's device gets its range through command 35 alone: the family's
  // sensor batch and its closing reset are not for it.
  // The pages' own write batches; their values come later (WriteRequest).
  const hart::Request range = hart::Request::WriteRange({}, 0, 0);
  // Requests built with empty values, used here only for the command numbers of each page's batch.
  add(device.family ? batches::SensorUpdate(range, {}, {}) : batches::Requests{0, range});
  add(batches::DampingWrite(0));
  add(batches::InfoWrite({}, {}, {}, 1900, 1, 1));
  if (!device.longTag.empty() || !file.longTag.empty()) add(batches::LongTagWrite({}));
  add(batches::FinalAssemblyWrite({}));
  add(batches::SetPollingAddress(0));
  return plan;
}

// Fills `r` with the file's values for the planned writes and returns nullptr, or the "String" key
// of the first check that refuses them; on a refusal `r` may already be partly changed.
const char* PrepareWriteBack(const DeviceConfiguration& file, const SensorTypeTable& table,
                             DeviceRecord& r) {
  // Set on both paths, so the long tag batch sends the file's value.
  r.longTag = file.longTag;
  if (!file.family) {
    // The universal set: the range as command 35 sends it, and the texts.
    r.pvUnitText = UnitSendText(file.unitCode);
    r.lowerRangeValue = file.lowerRange;
    r.upperRangeValue = file.upperRange;
    PrepareTexts(file, r);
    return nullptr;
  }
  // The page as it would stand after a read of this device, then set as the file says.
  SensorForm f;
  ShowReadConfiguration(r, table, f);
  // Either name refused by SensorTypeRefused stops here with "R10KErr", which FieldOfRefusal
  // reports against sensor1_type.
  for (const std::string* name : {&file.sensor1Type, &file.sensor2Type}) {
    if (SensorTypeRefused(ListPositionOfName(*name))) return "R10KErr";
  }
  f.doubleSensor = file.DoubleSensor() ? 1 : 0;
  f.sensor1Name = file.sensor1Type;
  f.wire1 = file.sensor1Wires;
  f.offset1 = file.sensor1Offset;
  if (f.doubleSensor) {
    f.sensor2Name = file.sensor2Type;
    f.wire2 = file.sensor2Wires;
    f.offset2 = file.sensor2Offset;
    f.workMode = file.workMode;
    // The output sensor is kept only in independent mode; other modes clear it to -1.
    f.outputSensor = file.workMode == kIndependent ? file.outputSensor : -1;
  } else {
    f.offset2 = r.sensor2Offset;  // not shown on a single-sensor page: keep the device's
  }
  // The file's offsets are taken as given, not in microamps.
  f.offset1InMicroamps = false;
  f.offset2InMicroamps = false;
  // The family's range goes through the sensor page as zero and span, taken from the file's lower
  // and upper range.
  f.zero = file.lowerRange;
  f.span = file.upperRange;
  f.unitText = UnitSendText(file.unitCode);
  f.displayMode = file.displayMode;
  f.decimals = file.decimals;
  f.alarm = file.alarm;
  // The page's own sequence: collect the form into the record, check it, then complete it, so a
  // file gets the same refusals as the page.
  CollectSensorUpdate(f, table, r);
  if (const char* key = ValidateSensorUpdate(r, f.doubleSensor, f.workMode)) return key;
  CompleteSensorUpdate(f, r);
  // A file is outside input: an offset its sensor type cannot mean would drive the loop.
  if (const char* key = ValidateSensorOffsets(r, table)) return key;
  PrepareTexts(file, r);
  return nullptr;
}

namespace {
// Used by both paths of PrepareWriteBack; the casts narrow the file's integers to the record's
// field widths.
void PrepareTexts(const DeviceConfiguration& file, DeviceRecord& r) {
  r.damping = file.damping;
  r.tag = file.tag;
  r.descriptor = file.descriptor;
  r.message = file.message;
  r.dateYear = static_cast<std::uint16_t>(file.year);
  r.dateMonth = static_cast<std::uint8_t>(file.month);
  r.dateDay = static_cast<std::uint8_t>(file.day);
  r.finalAssemblyText = file.finalAssembly;
  r.pollingAddress = static_cast<std::uint8_t>(file.identity.pollingAddress);
}
}  // namespace

// Maps a refusal key to the row it is reported against, e.g. "SenMatchErr" goes to sensor2_type;
// null and any unlisted key go to upper_range.
ConfigField FieldOfRefusal(const char* key) {
  const std::string k = key ? key : "";
  if (k == "Sen1WireErr") return F::kSensor1Wires;
  if (k == "Sen2WireErr") return F::kSensor2Wires;
  if (k == "SenMatchErr") return F::kSensor2Type;
  if (k == "R10KErr") return F::kSensor1Type;
  if (k == "OffsetRangeErr") return F::kSensor1Offset;
  return F::kUpperRange;  // "SpanErr"
}

// A missing outcome and any result other than refused or port lost both read "not answered"; a
// refusal adds the device's reason in English.
std::string FailedWriteReason(const CommandOutcome* outcome) {
  if (!outcome) return "not answered";
  switch (outcome->result) {
    case CommandResult::kRefused:
      return "refused: " + hart::ReasonText(outcome->command, outcome->responseCode,
                                            hart::EnglishText);
    case CommandResult::kPortLost:
      return "the port was lost";
    default:
      return "not answered";
  }
}

// Skips empty batches at the start so Next lands on a command.
WriteBackRun::WriteBackRun(std::vector<std::vector<std::uint8_t>> plan,
                           std::uint8_t newPollingAddress)
    : plan_(std::move(plan)), newPollingAddress_(newPollingAddress) {
  while (batch_ < plan_.size() && plan_[batch_].empty()) ++batch_;
}

int WriteBackRun::Next() const {
  // -1 once every batch is handled, or once a failed command 0 has ended the run.
  if (gone_ || batch_ >= plan_.size()) return -1;
  return plan_[batch_][index_];
}

// Counts commands 0 and 42 too, so it matches `handled_` when the run ends.
int WriteBackRun::Total() const {
  int n = 0;
  for (const auto& batch : plan_) n += static_cast<int>(batch.size());
  return n;
}

// Each remaining write of this batch is recorded as not sent (0 and 42 record nothing), all of
// them count as handled, and `index_` moves past the end so Done goes on to the next batch.
void WriteBackRun::SkipRestOfBatch() {
  const auto& batch = plan_[batch_];
  for (std::size_t i = index_ + 1; i < batch.size(); ++i) {
    if (batch[i] != 0 && batch[i] != 42)
      outcomes_.push_back({batch[i], WriteOutcome::kNotSent, {}});
  }
  handled_ += static_cast<int>(batch.size() - index_ - 1);
  index_ = batch.size();
}

// A failure skips the rest of its batch; a failed command 0 means the device was not reached, so
// every later batch is skipped too. Example: plan {0,34},{0,18,17} with the first 0 failing
// records 34, 18 and 17 as not sent, and `handled_` reaches 5, equal to Total.
std::optional<std::uint8_t> WriteBackRun::Done(bool ok, const CommandOutcome* outcome) {
  // Calls after the run has ended change nothing.
  if (Next() < 0) return std::nullopt;
  const std::uint8_t command = plan_[batch_][index_];
  ++handled_;
  if (command != 0 && command != 42) {
    outcomes_.push_back({command, ok ? WriteOutcome::kAnswered : WriteOutcome::kFailed,
                         ok ? std::string() : FailedWriteReason(outcome)});
  }
  std::optional<std::uint8_t> moved;
  // Only a successful command 6 returns the new polling address; every other call returns nothing.
  if (ok && command == 6) moved = newPollingAddress_;
  if (!ok) {
    SkipRestOfBatch();
    if (command == 0) {
      gone_ = true;
      for (++batch_; batch_ < plan_.size(); ++batch_) {
        index_ = 0;
        handled_ += 1;  // its command 0
        SkipRestOfBatch();
      }
      return std::nullopt;
    }
  } else {
    ++index_;
  }
  // After a failure `index_` is already at the end, so this also moves on to the next non-empty
  // batch.
  if (index_ >= plan_[batch_].size()) {
    index_ = 0;
    ++batch_;
    while (batch_ < plan_.size() && plan_[batch_].empty()) ++batch_;
  }
  return moved;
}

const char* WriteStatusName(WriteStatus status) {
  switch (status) {
    case WriteStatus::kUnchanged:
      return "unchanged";
    case WriteStatus::kWritten:
      return "written";
    case WriteStatus::kRefused:
      return "refused";
    case WriteStatus::kNotSent:
      return "not sent";
    case WriteStatus::kSkipped:
      return "skipped";
    case WriteStatus::kUnconfirmed:
      return "unconfirmed";
  }
  // Reached only for a value outside the enum.
  return "";
}

// One row per writable field that belongs: unchanged, skipped, not sent, refused, written, or
// unconfirmed when `after` is null because the device was not read again. A field the file already
// matched is still checked against `after`, since its command may have been sent for a neighbour.
std::vector<WriteResult> WriteBackResults(const DeviceConfiguration& file,
                                          const DeviceConfiguration& before,
                                          const DeviceConfiguration* after, bool withIdentity,
                                          const std::vector<WriteOutcome>& outcomes) {
  std::vector<WriteResult> out;
  for (const FieldInfo& info : ConfigFields()) {
    if (info.kind == K::kDevice) continue;
    if (!Belongs(info, file, before)) continue;
    WriteResult row{info.field, WriteStatus::kUnchanged, {}};
    if (FieldEqual(file, before, info.field)) {
      // Rewritten along with a neighbour of its command: it must have stayed.
      if (after && !FieldEqual(file, *after, info.field)) {
        row.status = WriteStatus::kRefused;
        row.detail = "the device now has " + FieldText(*after, info.field);
      }
    } else if (info.kind == K::kIdentity && !withIdentity) {
      row.status = WriteStatus::kSkipped;
    } else {
      const WriteOutcome* outcome = nullptr;
      for (const WriteOutcome& o : outcomes) {
        // The last outcome recorded for the field's command is the one used.
        if (o.command == info.writeCommand) outcome = &o;
      }
      if (!outcome || outcome->state == WriteOutcome::kNotSent) {
        row.status = WriteStatus::kNotSent;
      } else if (outcome->state == WriteOutcome::kFailed) {
        row.status = WriteStatus::kRefused;
        row.detail = outcome->reason;
      } else if (!after) {
        row.status = WriteStatus::kUnconfirmed;
      } else if (FieldEqual(file, *after, info.field)) {
        row.status = WriteStatus::kWritten;
      } else {
        row.status = WriteStatus::kRefused;
        row.detail = "read back as " + FieldText(*after, info.field);
      }
    }
    out.push_back(row);
  }
  return out;
}
