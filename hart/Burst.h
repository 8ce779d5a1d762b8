// Burst frames: what a device in burst mode publishes on the loop unasked (delimiter
// 0x81 long or 0x01 short, after at least two preambles). Its layout is an answer's
// (status bytes, then the command's data), so the command's own parser reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "DeviceRecord.h"

namespace hart {

struct BurstFrame {
  std::array<std::uint8_t, 264> bytes{};  // from the delimiter through the check byte
  int length = 0;
  std::uint8_t command() const { return bytes[(bytes[0] & 0x80) ? 6 : 2]; }
};

// Looks for a whole burst frame with a good check byte in `bytes`. `consumed` tells
// how many bytes may be dropped: through the frame when found; up to a frame that may
// still be completing (or everything) otherwise.
bool FindBurstFrame(const std::uint8_t* bytes, std::size_t length, BurstFrame& out,
                    std::size_t& consumed);

// Reads a burst frame into `record` with its command's parser (1, 2, 3, 9, 48 ...);
// false when the command has none or the data does not fit.
bool ReadBurstFrame(const BurstFrame& frame, DeviceRecord& record);

}  // namespace hart
