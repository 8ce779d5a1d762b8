#include "Encodings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

float FloatFromWire(const std::uint8_t* bytes) {
  const std::uint32_t bits = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                             (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::array<std::uint8_t, 4> FloatToWire(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

void PutFloat(std::uint8_t* out, float value) {
  const auto wire = FloatToWire(value);
  std::memcpy(out, wire.data(), wire.size());
}

void UpperCaseAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::string PackAscii(std::string_view text, int length) {
  std::string padded(text.substr(0, static_cast<std::size_t>(length < 0 ? 0 : length)));
  UpperCaseAscii(padded);
  padded.resize(static_cast<std::size_t>(length < 0 ? 0 : length), ' ');
  std::string out;
  out.reserve(padded.size() * 3 / 4);
  for (std::size_t i = 0; i + 4 <= padded.size(); i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
      v = (v << 6) | (static_cast<std::uint8_t>(padded[i + k]) & 0x3F);
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }
  return out;
}

std::string UnpackAscii(const std::uint8_t* bytes) {
  const std::uint32_t v =
      (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
  std::string out(4, ' ');
  for (int k = 0; k < 4; ++k) {
    std::uint32_t code = (v >> (18 - 6 * k)) & 63;
    if (code < 0x20) code += 0x40;
    out[static_cast<std::size_t>(k)] = static_cast<char>(code);
  }
  return out;
}

std::string UnpackAsciiField(const std::uint8_t* bytes, int groups) {
  std::string out;
  for (int g = 0; g < groups; ++g) out += UnpackAscii(bytes + 3 * g);
  while (!out.empty() && (out.back() == ' ' || (out.back() >= '\t' && out.back() <= '\r'))) {
    out.pop_back();
  }
  return out;
}

double Number5FromWire(const std::uint8_t* b) {
  int exponent = b[4] & 0x7F;
  if (exponent & 0x40) exponent -= 128;
  const double mantissa = b[3] + b[2] / 256.0 + b[1] / 65536.0 + b[0] / 16777216.0;
  const double value = std::ldexp(mantissa, 8 * exponent);
  return (b[4] & 0x80) ? -value : value;
}

std::array<std::uint8_t, 5> Number5ToWire(double x) {
  std::array<std::uint8_t, 5> out{};
  if (!std::isfinite(x) || x == 0) {
    // Not a number has no form on the wire; infinity saturates like any value too large.
    if (std::isinf(x))
      out = {0xFF, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(63 | (x < 0 ? 0x80 : 0))};
    return out;
  }
  const bool negative = x < 0;
  double m = std::fabs(x);
  int e = 0;
  while (m >= 256) {
    m /= 256;
    ++e;
  }
  while (m < 1) {
    m *= 256;
    --e;
  }
  if (e > 63) {
    // Too large for the exponent: the largest number the five bytes can hold.
    out = {0xFF, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(63 | (negative ? 0x80 : 0))};
    return out;
  }
  if (e < -64) return out;  // too small: zero
  out[4] = static_cast<std::uint8_t>((e & 0x7F) | (negative ? 0x80 : 0));
  double integer = std::floor(m);
  out[3] = static_cast<std::uint8_t>(integer);
  double fraction = m - integer;
  for (int i = 2; i >= 0; --i) {
    fraction *= 256;
    integer = std::floor(fraction);
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(integer);
    fraction -= integer;
  }
  return out;
}

namespace {

struct UnitEntry {
  std::uint8_t code;
  const char* text;
};

// 39 and 57 are what any device's loop current and percent variables (TV, QV) carry.
constexpr UnitEntry kUnits[] = {
    {4, "mmH2O"},  {5, "mmHg"},  {6, "psi"},   {7, "bar"},    {8, "mbar"},   {11, "Pa"},
    {12, "KPa"},   {33, "F"},    {35, "K"},    {36, "mV"},    {37, "Ohm"},   {39, "mA"},
    {45, "m"},     {47, "inch"}, {48, "cm"},   {49, "mm"},    {57, "%"},     {58, "V"},
    {60, "g"},     {61, "Kg"},   {139, "ppm"}, {149, "%VOL"}, {161, "%LEL"}, {163, "Kohm"},
    {171, "mH2O"}, {237, "MPa"},
};

}  // namespace

std::string UnitText(std::uint8_t code) {
  if (code == 32) return std::string(kCelsiusLatin);
  for (const auto& u : kUnits) {
    if (u.code == code) return u.text;
  }
  return "?";
}

std::uint8_t UnitCode(std::string_view text) {
  if (text == kCelsiusChinese || text == kCelsiusLatin) return 32;
  // The device's own texts for these three do not come back as codes; "KOhm" does.
  if (text == "KOhm") return 163;
  if (text == "Kohm" || text == "mH2O" || text == "V") return 0;
  for (const auto& u : kUnits) {
    if (text == u.text) return u.code;
  }
  return 0;
}

std::string HexByteText(std::uint8_t value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, value <= 0x0F ? "0%X" : "%X", value);
  return buffer;
}

std::uint32_t ParseHexNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    const char next = i + 2 < text.size() ? text[i + 2] : '\0';
    if (std::isxdigit(static_cast<unsigned char>(next))) i += 2;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) overflow = true;
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto v32 = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - v32) : v32;
}

std::string VersionText(std::uint8_t major, std::uint8_t minor, std::uint8_t patch) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "V%d.%d%d", major, minor, patch);
  return buffer;
}

std::string_view DeviceTypeName(std::uint8_t typeCode) {
  switch (typeCode) {
    case 3:
      return "通用型HART 智能压力变送器";
    case 4:
    case 8:
      return "HART 智能变送器";
    default:
      return {};
  }
}

std::string LatinText(const std::uint8_t* bytes, int length) {
  int end = length;
  while (end > 0 && (bytes[end - 1] == 0 || bytes[end - 1] == ' ')) --end;
  std::string out;
  for (int i = 0; i < end; ++i) {
    const std::uint8_t c = bytes[i];
    if (c < 0x80) {
      out += static_cast<char>(c ? c : ' ');
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string LatinBytes(std::string_view utf8, int length) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size() && static_cast<int>(out.size()) < length;) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    std::uint32_t code = c;
    std::size_t n = 1;
    if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      n = 3;
    } else if (c >= 0xC0) {
      n = 2;
    }
    if (n == 2 && i + 1 < utf8.size())
      code = ((c & 0x1Fu) << 6) | (static_cast<std::uint8_t>(utf8[i + 1]) & 0x3Fu);
    else if (n > 1)
      code = 0x100;  // beyond Latin-1
    out += code < 0x100 && !(c >= 0x80 && n == 1) ? static_cast<char>(code) : '?';
    i += n;
  }
  out.resize(static_cast<std::size_t>(length), '\0');
  return out;
}
