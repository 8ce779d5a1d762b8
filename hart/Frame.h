// Frame-level pieces shared by the engine, the simulated transmitter and the tests:
// the longitudinal parity (checksum), the device's answer frame, and finding a
// master's request in a stream of bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hartframe {

inline constexpr std::uint8_t kPreamble = 0xFF;
inline constexpr std::uint8_t kMasterShort = 0x02;
inline constexpr std::uint8_t kMasterLong = 0x82;
inline constexpr std::uint8_t kSlaveShort = 0x06;
inline constexpr std::uint8_t kSlaveLong = 0x86;

// Exclusive OR of `length` bytes.
std::uint8_t XorChecksum(const std::uint8_t* bytes, std::size_t length);

// A device's answer: `preambles` bytes 0xFF, then the frame. A short frame carries the
// one address byte `address[0]`, a long frame the five bytes of `address`.
// `byteCount` < 0 means "status bytes plus data", the correct count.
std::vector<std::uint8_t> BuildResponse(bool longFrame, const std::array<std::uint8_t, 5>& address,
                                        std::uint8_t command, std::uint8_t responseCode,
                                        std::uint8_t deviceStatus,
                                        const std::vector<std::uint8_t>& data, int preambles = 5,
                                        int byteCount = -1);

struct Request {
  bool longFrame = false;
  std::array<std::uint8_t, 5> address{};  // short form: address[0] is the address byte
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;
};

enum class ScanResult { kNeedMore, kFound, kBadChecksum };

// Looks for a master's request (delimiter 0x02 or 0x82) after at least two preamble
// bytes. `consumed` tells how many bytes of `bytes` may be discarded: the frame and
// anything before it when found or broken, the garbage before a possible start
// otherwise.
ScanResult FindRequest(const std::uint8_t* bytes, std::size_t length, Request& out,
                       std::size_t& consumed);

}  // namespace hartframe
