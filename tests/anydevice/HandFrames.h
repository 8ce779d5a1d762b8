// Answers laid out byte by byte as HART publishes them, with their own checksum, so
// the tests do not lean on the program's encoder.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace handframes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Big-endian IEEE 754 single precision of the few values the tests use.
inline Bytes F(float v) {
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof v);
  __builtin_memcpy(&bits, &v, 4);
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// Five preambles, delimiter 0x06 (short) or 0x86 (long), address, command, byte count,
// response code, field device status, data, longitudinal parity.
inline Bytes Frame(bool longFrame, const Bytes& address, std::uint8_t command, const Bytes& data,
                   std::uint8_t code = 0, std::uint8_t status = 0) {
  Bytes f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(longFrame ? 0x86 : 0x06)};
  f.insert(f.end(), address.begin(), address.end());
  f.push_back(command);
  f.push_back(static_cast<std::uint8_t>(data.size() + 2));
  f.push_back(code);
  f.push_back(status);
  f.insert(f.end(), data.begin(), data.end());
  std::uint8_t x = 0;
  for (std::size_t i = 5; i < f.size(); ++i) x ^= f[i];
  f.push_back(x);
  return f;
}

// Command 0 data of each revision.
// HART 5: 254, manufacturer, device type, preambles, universal rev, device rev,
// software rev, hardware rev << 3 | signalling, flags, device id (3).
inline Bytes Identity5(std::uint8_t maker, std::uint8_t type) {
  return {254, maker, type, 5, 5, 2, 3, (1 << 3) | 0, 0x00, 0x12, 0x34, 0x56};
}
// HART 6 adds preambles from the device, device variables, change counter, extended
// status; bytes 1-2 are the expanded device type.
inline Bytes Identity6(std::uint16_t expanded) {
  return {254,
          static_cast<std::uint8_t>(expanded >> 8),
          static_cast<std::uint8_t>(expanded),
          5,
          6,
          1,
          4,
          (2 << 3),
          0x00,
          0xAB,
          0xCD,
          0xEF,
          8,
          4,
          0x01,
          0x2C,
          0x01};
}
// HART 7 adds the 16-bit manufacturer, the private-label distributor and the profile.
inline Bytes Identity7(std::uint16_t expanded, std::uint16_t maker, std::uint16_t label) {
  auto hi = [](std::uint16_t w) { return static_cast<std::uint8_t>(w >> 8); };
  auto lo = [](std::uint16_t w) { return static_cast<std::uint8_t>(w); };
  return {254,  hi(expanded), lo(expanded), 5,         7,         3,   9,    (5 << 3),
          0x01, 0x00,         0x00,         0x2A,      6,         8,   0x00, 0x07,
          0x02, hi(maker),    lo(maker),    hi(label), lo(label), 0x01};
}

}  // namespace handframes
