/*
 * Parses numbers typed into the device information page. LeadingInteger reads a signed decimal
 * prefix and clamps it to the int range. PollingAddressOfText wraps that number to one byte.
 * WholeInteger accepts only a text that is a number throughout and then hands it to
 * LeadingInteger.
 */
#include "DeviceInfo.h"

#include <climits>
#include <cstddef>

int LeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The value is capped at INT_MAX + 1 so that a negated overflow lands exactly on INT_MIN, and
    // the line below clamps a positive one to INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

std::uint8_t PollingAddressOfText(std::string_view text) {
  // A negative number wraps too: "-1" becomes 255.
  return static_cast<std::uint8_t>(static_cast<unsigned>(LeadingInteger(text)) & 0xFFu);
}

std::optional<int> WholeInteger(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::size_t digits = text.size();
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) --digits;
  // At most nine digits always fit in an int, so longer texts are refused instead of being
  // clamped.
  if (digits == 0 || digits > 9) return std::nullopt;
  for (std::size_t i = text.size() - digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return LeadingInteger(text);
}
