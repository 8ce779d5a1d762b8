// identify and vars: who the device is, from command 0 of any HART 5, 6 or 7 device,
// and its dynamic variables; both within the universal command set, for any maker.
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

#include "Cli.h"
#include "DeviceKind.h"
#include "DeviceStatus.h"
#include "Encodings.h"
#include "LanguageUnits.h"

namespace cli {

namespace {

// Formats value as uppercase hex with "0x" and zero padding to digits places, so Hex(0x1A, 4)
// gives "0x001A"; the 16-byte buffer holds "0x", up to eight digits and the terminator.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Command 3 holds a unit code per variable; the loop current and percent have theirs.
QJsonObject Variable(float value, std::uint8_t unit) {
  // Pairs the number with its unit text and keeps the raw unit code as well, so JSON readers can
  // use either.
  QJsonObject o;
  o.insert(QStringLiteral("value"), JsonFloat(value));
  o.insert(QStringLiteral("unit"), JsonText(LanguageUnitText(unit)));
  o.insert(QStringLiteral("unit_code"), unit);
  return o;
}

}  // namespace

// Universal commands a device of any maker and revision answers: the identity, tag
// (and long tag from HART 6 on).
batches::Batch IdentifyBatch(const DeviceRecord& r) {
  static constexpr batches::Batch kHart5 = {13};
  static constexpr batches::Batch kHart6 = {13, 20};
  // HART 6 and later also read command 20 (long tag); this needs universalRevision, which is known
  // only once the online batch has run.
  return r.universalRevision >= 6 ? kHart6 : kHart5;
}

Outcome RunIdentityCommand(const std::string& command, CSession& s, Result& out) {
  DeviceRecord& r = s.record();
  // The online batch runs first for both commands; it fills the record's revision, which
  // IdentifyBatch and the revision checks below depend on.
  if (Outcome o = s.Run(batches::kOnline); o.status) return o;
  if (command == "vars") {
    // Command 9 would add each variable's status on HART 7; command 3 is what every
    // revision answers, with as many variables as the device has.
    static constexpr batches::Batch kVars = {3, 2};
    if (Outcome o = s.Run(kVars); o.status) return o;
    const char* keys[] = {"pv", "sv", "tv", "qv"};
    const char* labels[] = {"PV", "SV", "TV", "QV"};
    for (int i = 0; i < 4; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      // Variables beyond the device's dynamicCount appear as JSON null and as "-" in the text, so
      // all four keys are always present.
      const bool has = i < r.dynamicCount;
      out.json.insert(QLatin1String(keys[i]),
                      has ? QJsonValue(Variable(r.dynamicValues[k], r.dynamicUnits[k]))
                          : QJsonValue(QJsonValue::Null));
      out.lines.emplace_back(labels[i],
                             has ? Measured(r.dynamicValues[k], 3, LanguageUnitText(r.dynamicUnits[k]))
                                 : std::string("-"));
    }
    // Loop current and percent of range come from command 2 in the same batch.
    out.Add("current", "Current", JsonFloat(r.loopCurrent), Measured(r.loopCurrent, 3, "mA"));
    out.Add("percent", "Percent", JsonFloat(r.percentOfRange), Measured(r.percentOfRange, 3, "%"));
    return {};
  }
  // Chosen only now, because the batch depends on the revision read just before.
  if (Outcome o = s.Run(IdentifyBatch(r)); o.status) return o;
  // Decided before any output is added; it only sets the closing "family" entry.
  const bool family = hart::IsFamilyDevice(r);
  out.Add("hart_revision", "HART revision", r.universalRevision,
          std::to_string(r.universalRevision));
  // Shown as four hex digits in the text but stored as a plain number in the JSON.
  out.Add("manufacturer_id", "Manufacturer code", r.manufacturerId, Hex(r.manufacturerId, 4));
  out.Add("manufacturer", "Manufacturer", JsonText(hart::ManufacturerText(r.manufacturerId)),
          hart::ManufacturerText(r.manufacturerId));
  out.Add("expanded_device_type", "Device type", r.expandedDeviceType,
          Hex(r.expandedDeviceType, 4));
  char id[16];
  // Only the low 24 bits are kept and printed as six hex digits, for example 0x0012AB gives
  // "0012AB"; the same text goes into both the JSON and the line.
  std::snprintf(id, sizeof id, "%06X", r.deviceId & 0xFFFFFFu);
  out.Add("device_id", "Device id", JsonText(id), id);
  out.Add("device_revision", "Device revision", r.deviceRevision, std::to_string(r.deviceRevision));
  out.Add("software_revision", "Software revision", r.softwareRevision,
          std::to_string(r.softwareRevision));
  out.Add("hardware_revision", "Hardware revision", r.hardwareRevision,
          std::to_string(r.hardwareRevision));
  out.Add("tag", "Tag", JsonText(r.tag), r.tag);
  // These fields exist from HART 6 on, so older devices leave them out instead of showing zeros.
  if (r.universalRevision >= 6) {
    out.Add("long_tag", "Long tag", JsonText(r.longTag), r.longTag);
    out.Add("min_preambles_from_device", "Preambles from device", r.minPreamblesFromDevice,
            std::to_string(r.minPreamblesFromDevice));
    out.Add("config_change_counter", "Configuration changes", r.configChangeCounter,
            std::to_string(r.configChangeCounter));
    out.Add("extended_device_status", "Extended device status", r.extendedDeviceStatus,
            Hex(r.extendedDeviceStatus, 2));
  }
  out.Add("min_preambles_to_device", "Preambles to device", r.minPreamblesToDevice,
          std::to_string(r.minPreamblesToDevice));
  // Distributor and device profile are read only from HART 7 devices.
  if (r.universalRevision >= 7) {
    out.Add("private_label_id", "Distributor", r.privateLabelId,
            hart::ManufacturerText(r.privateLabelId));
    out.Add("device_profile", "Device profile", r.deviceProfile, std::to_string(r.deviceProfile));
  }
  out.Add("family", "Family", JsonText(family ? "quillon" : "universal"),
          family ? "this tool's transmitter family" : "universal (HART commands only)");
  return {};
}

void AddAdditionalStatus(const std::string& command, CSession& s, Result& out) {
  // Nothing is added for search and record, when the device never answered, or when its status
  // byte lacks the more-status bit.
  if (command == "search" || command == "record" || !s.answered() ||
      !(s.deviceStatus() & hart::kMoreStatusAvailable))
    return;
  // The device says more than its status byte: read it (common practice, any device).
  static constexpr batches::Batch kMore = {48};
  // A failure of command 48 is not reported; the result simply has no additional status.
  if (s.Run(kMore).status != kDone) return;
  QJsonArray lines;
  std::string shown;
  for (const std::string& line : hart::AdditionalStatusLines(s.record(), LangLookup)) {
    lines.append(JsonText(line));
    // Joins the lines with ", " for the text, while the JSON keeps them as an array.
    shown += (shown.empty() ? "" : ", ") + line;
  }
  out.json.insert(QStringLiteral("additional_status"), lines);
  // An empty list still gives a line, reading "none".
  out.lines.emplace_back(Reason("strMoreStatusTitle", "Additional device status"),
                         shown.empty() ? Reason("strNoMoreStatus", "none") : shown);
}

bool IsFamilyAfterIdentify(CSession& s) {
  // A failed online batch counts as not a family device.
  return s.Run(batches::kOnline).status == kDone && hart::IsFamilyDevice(s.record());
}

// Configuration for any maker's device, read only with universal commands.
Outcome RunUniversalConfig(CSession& s, Result& out) {
  DeviceRecord& r = s.record();
  static constexpr batches::Batch kRead = {0, 15, 12, 13, 16};
  if (Outcome o = s.Run(kRead); o.status) return o;
  if (r.universalRevision >= 6) {
    static constexpr batches::Batch kLongTag = {20};
    // The long tag is read only from HART 6 on, matching the output below.
    if (Outcome o = s.Run(kLongTag); o.status) return o;
  }
  // The PV unit text is passed through CelsiusInLanguage before it is used for the range lines and
  // the unit entry.
  const std::string unit = CelsiusInLanguage(r.pvUnitText);
  out.Add("lower_range", "Lower range", JsonFloat(r.lowerRangeValue),
          Fixed(r.lowerRangeValue, 3) + " " + unit);
  out.Add("upper_range", "Upper range", JsonFloat(r.upperRangeValue),
          Fixed(r.upperRangeValue, 3) + " " + unit);
  out.Add("unit", "Unit", JsonText(unit), unit);
  out.Add("damping", "Damping", JsonFloat(r.damping), Fixed(r.damping, 3) + " s");
  out.Add("tag", "Tag", JsonText(r.tag), r.tag);
  if (r.universalRevision >= 6) out.Add("long_tag", "Long tag", JsonText(r.longTag), r.longTag);
  out.Add("descriptor", "Descriptor", JsonText(r.descriptor), r.descriptor);
  out.Add("message", "Message", JsonText(r.message), r.message);
  out.Add("final_assembly", "Final assembly", JsonText(r.finalAssemblyText), r.finalAssemblyText);
  // Always "universal", because only universal commands were read.
  out.Add("family", "Family", JsonText("universal"), "universal (HART commands only)");
  return {};
}

}  // namespace cli
