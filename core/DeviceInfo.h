// Decisions of the device information page without its widgets: the polling address
// as the program uses it and as a device may be given one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The leading decimal integer of a text, with an optional sign after leading blanks;
// 0 when there is none. Values beyond the int range are held at its ends.
int LeadingInteger(std::string_view text);

// The whole text as a decimal integer, blanks around it and a sign allowed; nothing
// when it is anything else ("abc", "", "5x").
std::optional<int> WholeInteger(std::string_view text);

// The address box's text as the polling address of every request: its number taken
// modulo 256 ("300" is 44).
std::uint8_t PollingAddressOfText(std::string_view text);

// A device takes polling addresses 0 to 15 only.
inline constexpr int kMaxPollingAddress = 15;
inline bool NewPollingAddressAllowed(long long address) {
  return address >= 0 && address <= kMaxPollingAddress;
}

// The device keeps the year as an offset from 1900 in one byte.
inline constexpr int kFirstDeviceYear = 1900;
inline constexpr int kLastDeviceYear = 1900 + 255;

// Characters the device stores of each text (packed ASCII).
inline constexpr int kTagLength = 8;
inline constexpr int kDescriptorLength = 16;
inline constexpr int kMessageLength = 32;

// Digits of the final assembly number (three bytes).
inline constexpr int kFinalAssemblyDigits = 6;

// Packed ASCII holds blank to underscore; lower-case letters are stored upper-case.
// Anything else would reach the device as another character.
inline bool PackedAsciiFits(std::string_view text, int length) {
  if (text.size() > static_cast<std::size_t>(length)) return false;
  for (char c : text) {
    const bool lower = c >= 'a' && c <= 'z';
    if (!lower && (c < 0x20 || c > 0x5F)) return false;
  }
  return true;
}

inline bool DateAccepted(int year, int month, int day) {
  if (year < kFirstDeviceYear || year > kLastDeviceYear || month < 1 || month > 12 || day < 1)
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// One to six hexadecimal digits, nothing else: a longer number would lose its high
// digits on the way to the device.
inline bool FinalAssemblyAccepted(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(kFinalAssemblyDigits)) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}
