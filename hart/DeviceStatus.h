// What the field device status byte of an answer means, as HART defines it. The
// texts are keys of the language files' [String] section with an English fallback,
// so the window and the command line say the same words.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DeviceRecord;

namespace hart {

// Bits of the field device status (second status byte of every answer).
enum DeviceStatusBit : std::uint8_t {
  kFieldDeviceMalfunction = 0x80,
  kConfigurationChanged = 0x40,
  kColdStart = 0x20,
  kMoreStatusAvailable = 0x10,
  kLoopCurrentFixed = 0x08,
  kLoopCurrentSaturated = 0x04,
  kNonPrimaryVariableOutOfLimits = 0x02,
  kPrimaryVariableOutOfLimits = 0x01,
};

struct StatusText {
  std::uint8_t bit;
  const char* key;      // language-file key
  const char* english;  // used where no language file is at hand
};

// The set bits of `status`, most significant first; empty when the device reports
// nothing.
std::vector<StatusText> DeviceStatusTexts(std::uint8_t status);

}  // namespace hart

namespace hart {

using StatusLookup = std::function<std::string(const char* key, const char* english)>;

// What command 48 said, one line per item: the bits HART defines in words (extended
// device status, standardized status 0-2, analog channels saturated or fixed, on HART
// 6/7), the device's own bytes in hexadecimal. Empty when it reported nothing.
std::vector<std::string> AdditionalStatusLines(const DeviceRecord& r, const StatusLookup& lookup);

}  // namespace hart
