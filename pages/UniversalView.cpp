/*
 * Turns a DeviceRecord into the universal page's read batch and field texts without any widget;
 * texts come from a hart::StatusLookup, so the caller chooses the language.
 */
#include "UniversalView.h"

#include <cstdio>

#include "DeviceKind.h"
#include "Encodings.h"
#include "LanguageUnits.h"

namespace universal {

std::vector<std::uint8_t> ReadBatch(const DeviceRecord& r) {
  // A revision 7 device with the more-status bit set gets {3, 2, 15, 13, 12, 16, 20, 9, 48};
  // revision 5 without it gets the first six.
  std::vector<std::uint8_t> batch = {3, 2, 15, 13, 12, 16};
  if (r.universalRevision >= 6) batch.push_back(20);
  if (r.universalRevision >= 7) batch.push_back(9);
  if (r.deviceStatus & hart::kMoreStatusAvailable) batch.push_back(48);
  return batch;
}

std::string VariableStatusText(std::uint8_t status, const hart::StatusLookup& lookup) {
  static const char* const kQualityKeys[] = {"uniBad", "uniPoor", "uniManual", "uniGood"};
  static const char* const kQuality[] = {"bad", "poor accuracy", "manual / fixed", "good"};
  static const char* const kLimitKeys[] = {"", "uniLowLimited", "uniHighLimited", "uniConstant"};
  static const char* const kLimit[] = {"", "low limited", "high limited", "constant"};
  // The top two bits are the quality and bits 5 and 4 the limit: 0xE0 gives quality 3 and limit 2,
  // "good, high limited".
  const int quality = status >> 6;
  const int limit = (status >> 4) & 3;
  std::string text = lookup(kQualityKeys[quality], kQuality[quality]);
  if (limit) text += ", " + lookup(kLimitKeys[limit], kLimit[limit]);
  return text;
}

VariableView Variable(const DeviceRecord& r, int index, const hart::StatusLookup& lookup) {
  VariableView v;
  // An index past dynamicCount gives an empty value and status.
  if (index >= r.dynamicCount) return v;
  const auto k = static_cast<std::size_t>(index);
  v.value = ValueText(r.dynamicValues[k], 3, LanguageUnitText(r.dynamicUnits[k]),
                            lookup("strNotAvailable", "not available"));
  // Command 9's slots were asked as PV, SV, TV, QV (codes 246..249).
  for (int i = 0; i < r.deviceVariableCount; ++i) {
    const auto& dv = r.deviceVariables[static_cast<std::size_t>(i)];
    // If several slots carry the same code, the last one wins.
    if (dv.code == 246 + index) v.status = VariableStatusText(dv.status, lookup);
  }
  return v;
}

std::string ManufacturerLine(const DeviceRecord& r) {
  const std::string name(hart::ManufacturerName(r.manufacturerId));
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", r.manufacturerId);
  // A code without a name is shown alone.
  return name.empty() ? std::string(code) : name + " (" + code + ")";
}

}  // namespace universal
