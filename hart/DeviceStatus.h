// What the two status bytes of an answer mean, as HART defines them. Texts are
// language-file keys; the window and the command line look them up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hart {

// Bits of the field device status (second status byte).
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

}  // namespace hart
