// Frames laid out by hand from HART's published layout, never by the project's own
// encoder: preambles, delimiter (0x02/0x82 master to device, 0x06/0x86 device to
// master, 0x01/0x81 burst), address (bit 7 the primary master, bit 6 burst mode),
// command, byte count, response code, field device status, data, and the check byte,
// the exclusive OR of everything from the delimiter on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace handframes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Ff(int n) {
  return Bytes(static_cast<std::size_t>(n), 0xFF);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Appends the check byte.
inline Bytes Checked(Bytes frame) {
  std::uint8_t x = 0;
  for (std::uint8_t b : frame) x ^= b;
  frame.push_back(x);
  return frame;
}

// The device A6 08 01 02 03 (primary master's view) answering `command` with
// `code`, status 0 and `data`, behind `preambles` preambles. `first` is the first
// address byte: 0xA6 to the primary master, 0x26 to the secondary, 0xE6 in burst mode.
inline Bytes LongAnswer(std::uint8_t command, std::uint8_t code, const Bytes& data,
                        int preambles = 5, std::uint8_t first = 0xA6) {
  Bytes frame = {0x86, first, 0x08, 0x01, 0x02, 0x03, command,
                 static_cast<std::uint8_t>(data.size() + 2), code, 0x00};
  frame.insert(frame.end(), data.begin(), data.end());
  return Cat({Ff(preambles), Checked(frame)});
}

// Command 1's data: unit 32 (degrees Celsius), 25.0.
inline const Bytes kPv25 = {0x20, 0x41, 0xC8, 0x00, 0x00};

}  // namespace handframes
