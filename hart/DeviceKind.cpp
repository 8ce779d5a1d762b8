/*
 * Decides which commands may go to the device that command 0 described, and words the refusal when
 * one may not. AccessFor classifies a command from the command table entry and the DeviceRecord.
 * AccessReason maps that class to a language key and English text. NotSentMessage fills that text
 * in with the command and DeviceSummary. FirstRefused applies AccessFor across a batch, and the
 * manufacturer helpers turn the record's codes into readable names.
 */
#include "DeviceKind.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "CommandTable.h"

namespace hart {

// A device counts only when command 0 was answered, both manufacturer fields carry the family code
// and the type code is listed; e.g. expanded type 0x2608 has high byte 0x26 and type code 8, so it
// passes.
bool IsFamilyDevice(const DeviceRecord& r) {
  if (!r.identified || r.manufacturerId != kFamilyManufacturer) return false;
  // HART 5 names the type in byte 2; a HART 6/7 member would carry the family's
  // manufacturer code in the expanded type's first byte.
  if ((r.expandedDeviceType >> 8) != kFamilyManufacturer) return false;
  return std::ranges::find(kFamilyDeviceTypes, r.deviceTypeCode) != std::end(kFamilyDeviceTypes);
}

// A command with no entry, or with an entry lacking a request builder, is refused before any
// device check. An unidentified device is never refused on revision grounds.
CommandAccess AccessFor(int command, const DeviceRecord& r) {
  const CommandEntry* e = FindCommand(command);
  if (!e || !e->build) return CommandAccess::kNotInSet;
  if (command >= 128)
    return IsFamilyDevice(r) ? CommandAccess::kAllowed : CommandAccess::kFamilyOnly;
  // Long tag and device variables with status came with HART 6; a HART 5 device may
  // use the numbers for something else.
  if ((command == 9 || command == 20 || command == 22 || command == 7) && r.identified &&
      r.universalRevision < 6)
    return CommandAccess::kNeedsHart6;
  return CommandAccess::kAllowed;
}

// The null key for kAllowed is what NotSentMessage reads as "nothing to say". kNotInSet, and any
// value outside the cases, falls through to the text after the switch.
AccessText AccessReason(CommandAccess access) {
  switch (access) {
    case CommandAccess::kAllowed:
      return {nullptr, ""};
    case CommandAccess::kFamilyOnly:
      return {"strNotFamily",
              "Not sent: command %1 is this tool's own transmitter family's; %2 gets the "
              "universal and common-practice commands only"};
    case CommandAccess::kNeedsHart6:
      return {"strNeedsHart6", "Not sent: command %1 needs a HART 6 or 7 device; %2 is HART 5"};
    case CommandAccess::kNotInSet:
      break;
  }
  return {"strNoSuchCommand", "Not sent: command %1 is not in this program's command set (%2)"};
}

std::string NotSentMessage(int command, const DeviceRecord& r,
                           const std::function<std::string(const char*, const char*)>& lookup) {
  const AccessText why = AccessReason(AccessFor(command, r));
  // An allowed command yields an empty string.
  if (!why.key) return {};
  std::string text = lookup(why.key, why.english);
  auto put = [&text](const char* mark, const std::string& with) {
    // Only the first occurrence of each two-character mark is replaced; a translation without a
    // mark simply leaves that value out.
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, 2, with);
  };
  put("%1", std::to_string(command));
  put("%2", DeviceSummary(r, lookup));
  return text;
}

int FirstRefused(const std::uint8_t* commands, std::size_t count, const DeviceRecord& r,
                 bool deferAfterIdentify) {
  for (std::size_t i = 0; i < count; ++i) {
    // A command 0 ends the scan with -1 when deferring, so commands behind it wait for its answer.
    // In {13, 0, 130}, 13 is judged and 130 is not.
    if (commands[i] == 0 && deferAfterIdentify) return -1;
    if (AccessFor(commands[i], r) != CommandAccess::kAllowed) return static_cast<int>(i);
  }
  return -1;
}

namespace {

struct Maker {
  std::uint16_t id;
  const char* name;
};

// HART's manufacturer identification codes, in code order.
constexpr Maker kMakers[] = {
    {0x0011, "Endress+Hauser"},
    {0x0013, "Fisher Controls"},
    {0x0014, "Foxboro"},
    {0x0017, "Honeywell"},
    {0x001A, "ABB"},
    {0x001F, "Micro Motion"},
    {0x0020, "Moore Industries"},
    {0x0026, "Rosemount"},
    {0x002A, "Siemens"},
    {0x0037, "Yokogawa"},
    {0x003E, "Smar"},
    {0x0042, "Samson"},
    {0x0045, "Krohne"},
};

}  // namespace

std::string_view ManufacturerName(std::uint16_t id) {
  // The binary search relies on kMakers staying in ascending code order; an entry out of order may
  // not be found.
  const auto it = std::ranges::lower_bound(kMakers, id, {}, &Maker::id);
  // The view points at a string literal in the table, so it stays valid after the call.
  return it != std::end(kMakers) && it->id == id ? std::string_view(it->name) : std::string_view();
}

std::string ManufacturerText(std::uint16_t id) {
  const std::string_view name = ManufacturerName(id);
  if (!name.empty()) return std::string(name);
  char code[8];
  // Eight bytes fit "0x", four hex digits and the terminator for any 16-bit code.
  std::snprintf(code, sizeof code, "0x%04X", id);
  return code;
}

std::string DeviceSummary(const DeviceRecord& r,
                          const std::function<std::string(const char*, const char*)>& lookup) {
  constexpr const char* kEnglish = ", type %1, HART %2";
  // An empty lookup keeps the English words.
  std::string tail = lookup ? lookup("strDeviceSummary", kEnglish) : kEnglish;
  char type[8];
  std::snprintf(type, sizeof type, "0x%04X", r.expandedDeviceType);
  for (const auto& [mark, with] : {std::pair<const char*, std::string>{"%1", type},
                                   {"%2", std::to_string(r.universalRevision)}}) {
    if (const auto at = tail.find(mark); at != std::string::npos) tail.replace(at, 2, with);
  }
  // E.g. unknown maker 0x1234, expanded type 0x1234 and revision 7 give "0x1234, type 0x1234, HART
  // 7".
  return ManufacturerText(r.manufacturerId) + tail;
}

}  // namespace hart
