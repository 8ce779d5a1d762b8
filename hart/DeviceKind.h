// Which device is on the line, and which commands it may be sent. Every device gets
// HART's universal and common-practice commands; the device-specific commands of this
// tool's transmitter family go only to a device whose command 0 says it is one of the
// family, since the same numbers may mean another write on another maker's device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "DeviceRecord.h"

namespace hart {

// The family the device-specific commands and pages were made for.
inline constexpr std::uint16_t kFamilyManufacturer = 0x26;
inline constexpr std::uint8_t kFamilyDeviceTypes[] = {3, 4, 8};

// Command 0 answered and named a device of the family.
bool IsFamilyDevice(const DeviceRecord& r);

enum class CommandAccess {
  kAllowed,
  kFamilyOnly,  // a device-specific command of the family, and the device is not one
  kNeedsHart6,  // a command HART 6 brought (9, 20, 22), and the device is HART 5
  kNotInSet,    // no request layout in this program
};
CommandAccess AccessFor(int command, const DeviceRecord& r);

// Why a command may not be sent, as a language key with its English text; the text
// takes the command number (%1) and the device (%2).
struct AccessText {
  const char* key;
  const char* english;
};
AccessText AccessReason(CommandAccess access);
// The whole sentence for `command` and the device in the record, in the language
// `lookup` gives (key, English) -> text.
std::string NotSentMessage(int command, const DeviceRecord& r,
                           const std::function<std::string(const char*, const char*)>& lookup);

// The position of the first command of a batch that may not go to the device as the
// record knows it, or -1. A command behind a command 0 of the same batch is judged
// once that command 0 has answered (`deferAfterIdentify`), since the device may be
// another one by then.
int FirstRefused(const std::uint8_t* commands, std::size_t count, const DeviceRecord& r,
                 bool deferAfterIdentify = true);

// The manufacturer's name from HART's published identification table; empty when the
// code is not in it.
std::string_view ManufacturerName(std::uint16_t id);
// The name, or the code as "0x0026" where the name is unknown.
std::string ManufacturerText(std::uint16_t id);
// "Rosemount (0x0026), type 0x2608, HART 5": who the device is, in one line; with a
// lookup (key, English) the words around the numbers come in the program's language.
std::string DeviceSummary(const DeviceRecord& r,
                          const std::function<std::string(const char*, const char*)>& lookup = {});

}  // namespace hart
