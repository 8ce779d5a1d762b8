// Decisions of the device information page without its widgets: the polling address
// as the program uses it and as a device may be given one.
#pragma once

#include <cstdint>
#include <string_view>

// The leading decimal integer of a text, with an optional sign after leading blanks;
// 0 when there is none. Values beyond the int range are held at its ends.
int LeadingInteger(std::string_view text);

// The address box's text as the polling address of every request: its number taken
// modulo 256 ("300" is 44).
std::uint8_t PollingAddressOfText(std::string_view text);

// A device takes polling addresses 0 to 15 only.
inline constexpr int kMaxPollingAddress = 15;
inline bool NewPollingAddressAllowed(int address) {
  return address >= 0 && address <= kMaxPollingAddress;
}

// The device keeps the year as an offset from 1900 in one byte.
inline constexpr int kFirstDeviceYear = 1900;
inline constexpr int kLastDeviceYear = 1900 + 255;
