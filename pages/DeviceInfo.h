// What the device information page accepts: polling addresses, the lengths and the
// character set of the texts the device keeps, its date and the final assembly number.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr int kPollingAddressMin = 0;
inline constexpr int kPollingAddressMax = 15;

// Characters the device stores of each text (packed ASCII).
inline constexpr int kTagLength = 8;
inline constexpr int kDescriptorLength = 16;
inline constexpr int kMessageLength = 32;

// Years a device date can hold (one byte counting from 1900).
inline constexpr int kDateYearMin = 1900;
inline constexpr int kDateYearMax = 2155;

// Digits of the final assembly number (three bytes).
inline constexpr int kFinalAssemblyDigits = 6;

inline bool PollingAddressAccepted(long n) {
  return n >= kPollingAddressMin && n <= kPollingAddressMax;
}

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
  if (year < kDateYearMin || year > kDateYearMax || month < 1 || month > 12 || day < 1)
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
