// Whom a request is for. The address travels with the batch (the runner's target) and
// each command the engine sends; the device record holds only what the device said.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "Request.h"

namespace hart {

using LongAddress = std::array<std::uint8_t, 5>;

struct Target {
  // Command 0 goes to the polling address in the short frame.
  std::uint8_t pollingAddress = 0;
  // Every other command goes to the long address the device's command-0 answer made
  // up (with the primary-master bit set); none until a device answered there.
  std::optional<LongAddress> longAddress;

  static Target Polling(std::uint8_t address) { return Target{address, std::nullopt}; }
  static Target Long(std::uint8_t address, const LongAddress& longAddress) {
    return Target{address, longAddress};
  }
  bool operator==(const Target&) const = default;
};

// The long address the data bytes of a command-0 answer make up: the primary-master
// bit, then the manufacturer code (HART 5) or the expanded device type's first byte
// (HART 6/7) without its top two bits (bit 6 would ask for burst mode), the device
// type and the id. None when the answer is too short to tell.
inline std::optional<LongAddress> LongAddressOfIdentity(std::span<const std::uint8_t> data) {
  if (data.size() < 12) return std::nullopt;
  return LongAddress{static_cast<std::uint8_t>(0x80 | (data[1] & 0x3F)), data[2], data[9], data[10],
                     data[11]};
}

// A command 0 carried out gives the target the long address of the device that
// answered it, so the next commands reach that device.
inline void TakeIdentity(Target& target, const Reply& reply) {
  if (reply.command != 0 || !reply.carriedOut()) return;
  if (auto address = LongAddressOfIdentity(reply.data())) target.longAddress = address;
}

}  // namespace hart
