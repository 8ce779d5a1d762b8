/*
 * Converts between program values and HART wire forms. FloatFromWire, FloatToWire and PutFloat
 * handle big-endian IEEE floats. PackAscii and UnpackAscii handle six-bit packed text, the Number5
 * pair handles a base-256 floating form, and UnitText and UnitCode map unit codes both ways over
 * one table. The rest are text helpers for display and entry: values, hex bytes, version strings,
 * type names, and the Latin-1/UTF-8 mapping of the long tag. Every function is stateless, and
 * every pointer argument must cover the bytes it reads.
 */
#include "Encodings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

// Byte 0 is most significant. The memcpy reinterprets the 32 bits as a float, so 3F 80 00 00 gives
// 1.0f.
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

// Writes exactly four bytes at out, in the same order FloatToWire returns them.
void PutFloat(std::uint8_t* out, float value) {
  const auto wire = FloatToWire(value);
  std::memcpy(out, wire.data(), wire.size());
}

void UpperCaseAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Upper-casing matters because only the low six bits of each character are kept. 'a' (0x61) would
// otherwise pack as 0x21 and unpack as '!'. A negative length counts as 0.
std::string PackAscii(std::string_view text, int length) {
  std::string padded(text.substr(0, static_cast<std::size_t>(length < 0 ? 0 : length)));
  UpperCaseAscii(padded);
  padded.resize(static_cast<std::size_t>(length < 0 ? 0 : length), ' ');
  std::string out;
  out.reserve(padded.size() * 3 / 4);
  // Works in whole groups of four characters, and any one to three characters left after the last
  // full group are dropped. For example, "ab" with length 4 becomes "AB  "; the six-bit codes 01,
  // 02, 20 and 20 give 0x042820, which is the bytes 04 28 20.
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
    // Takes the six-bit fields from the most significant end. Codes below 0x20 get 0x40 added,
    // which rebuilds the upper-case letters and leaves punctuation and digits as they are: 04 28
    // 20 gives "AB  " again.
    std::uint32_t code = (v >> (18 - 6 * k)) & 63;
    if (code < 0x20) code += 0x40;
    out[static_cast<std::size_t>(k)] = static_cast<char>(code);
  }
  return out;
}

// Reads 3 * groups bytes. Blanks and the control characters from tab through carriage return are
// trimmed, but only at the end.
std::string UnpackAsciiField(const std::uint8_t* bytes, int groups) {
  std::string out;
  for (int g = 0; g < groups; ++g) out += UnpackAscii(bytes + 3 * g);
  while (!out.empty() && (out.back() == ' ' || (out.back() >= '\t' && out.back() <= '\r'))) {
    out.pop_back();
  }
  return out;
}

double Number5FromWire(const std::uint8_t* b) {
  // Bit 0x40 is the sign of the seven-bit exponent, so a raw 0x7F means -1.
  int exponent = b[4] & 0x7F;
  if (exponent & 0x40) exponent -= 128;
  const double mantissa = b[3] + b[2] / 256.0 + b[1] / 65536.0 + b[0] / 16777216.0;
  // Multiplies by 256 to the power of the exponent. For example, bytes 00 00 80 01 01 give the
  // mantissa 1.5 and the exponent 1, which is 384.
  const double value = std::ldexp(mantissa, 8 * exponent);
  return (b[4] & 0x80) ? -value : value;
}

std::array<std::uint8_t, 5> Number5ToWire(double x) {
  std::array<std::uint8_t, 5> out{};
  // Zero and NaN both return the five zero bytes, and those bytes read back as 0.
  if (!std::isfinite(x) || x == 0) {
    // Not a number has no form on the wire; infinity saturates like any value too large.
    if (std::isinf(x))
      out = {0xFF, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(63 | (x < 0 ? 0x80 : 0))};
    return out;
  }
  const bool negative = x < 0;
  double m = std::fabs(x);
  int e = 0;
  // Normalises m into the range [1, 256) and counts base-256 steps in e. For 384, m becomes 1.5
  // and e becomes 1.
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
  // Masking with 0x7F stores a negative e in seven-bit two's complement, so e = -1 becomes 0x7F.
  // The range check above keeps e within -64..63.
  out[4] = static_cast<std::uint8_t>((e & 0x7F) | (negative ? 0x80 : 0));
  double integer = std::floor(m);
  out[3] = static_cast<std::uint8_t>(integer);
  double fraction = m - integer;
  // Takes the fraction one byte at a time, filling b2 down to b0. For 1.5 that gives 80 00 00, so
  // 384 round-trips to 00 00 80 01 01.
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

// HART's engineering unit codes (Common Tables, table 2). The family's transmitters
// write some of them their own way ("KPa", "F", "Ohm", "Kohm", "%VOL"): those texts
// stay as they are, since range writes, configuration and trend files carry them.
// 39 and 57 are what any device's loop current and percent variables (TV, QV) carry.
constexpr UnitEntry kUnits[] = {
    {1, "inH2O (68 °F)"}, {2, "inHg"}, {3, "ftH2O (68 °F)"}, {4, "mmH2O"}, {5, "mmHg"},
    {6, "psi"}, {7, "bar"}, {8, "mbar"}, {9, "g/cm²"}, {10, "kg/cm²"}, {11, "Pa"},
    {12, "KPa"}, {13, "torr"}, {14, "atm"}, {15, "ft³/min"}, {16, "gal/min"},
    {17, "l/min"}, {18, "imp gal/min"}, {19, "m³/h"}, {20, "ft/s"}, {21, "m/s"},
    {22, "gal/s"}, {23, "Mgal/d"}, {24, "l/s"}, {25, "Ml/d"}, {26, "ft³/s"},
    {27, "ft³/d"}, {28, "m³/s"}, {29, "m³/d"}, {30, "imp gal/h"}, {31, "imp gal/d"},
    {33, "F"}, {34, "°R"}, {35, "K"}, {36, "mV"}, {37, "Ohm"}, {38, "Hz"}, {39, "mA"},
    {40, "gal"}, {41, "l"}, {42, "imp gal"}, {43, "m³"}, {44, "ft"}, {45, "m"},
    {46, "bbl"}, {47, "inch"}, {48, "cm"}, {49, "mm"}, {50, "min"}, {51, "s"},
    {52, "h"}, {53, "d"}, {54, "cSt"}, {55, "cP"}, {56, "µS"}, {57, "%"}, {58, "V"},
    {59, "pH"}, {60, "g"}, {61, "Kg"}, {62, "t"}, {63, "lb"}, {64, "short ton"},
    {65, "long ton"}, {66, "mS/cm"}, {67, "µS/cm"}, {68, "N"}, {69, "N·m"},
    {70, "g/s"}, {71, "g/min"}, {72, "g/h"}, {73, "kg/s"}, {74, "kg/min"},
    {75, "kg/h"}, {76, "kg/d"}, {77, "t/min"}, {78, "t/h"}, {79, "t/d"}, {80, "lb/s"},
    {81, "lb/min"}, {82, "lb/h"}, {83, "lb/d"}, {84, "short ton/min"},
    {85, "short ton/h"}, {86, "short ton/d"}, {87, "long ton/h"}, {88, "long ton/d"},
    {89, "dekatherm"}, {90, "SGU"}, {91, "g/cm³"}, {92, "kg/m³"}, {93, "lb/gal"},
    {94, "lb/ft³"}, {95, "g/ml"}, {96, "kg/l"}, {97, "g/l"}, {98, "lb/in³"},
    {99, "short ton/yd³"}, {100, "°Tw"}, {101, "°Brix"}, {102, "°Bé heavy"},
    {103, "°Bé light"}, {104, "°API"}, {105, "% solids/weight"},
    {106, "% solids/volume"}, {107, "°Balling"}, {108, "proof/volume"},
    {109, "proof/mass"}, {110, "bushel"}, {111, "yd³"}, {112, "ft³"}, {113, "in³"},
    {114, "in/s"}, {115, "in/min"}, {116, "ft/min"}, {117, "°/s"}, {118, "rev/s"},
    {119, "rpm"}, {120, "m/h"}, {121, "Nm³/h"}, {122, "Nl/h"}, {123, "SCFM"},
    {124, "bbl liq"}, {125, "oz"}, {126, "ft·lbf"}, {127, "kW"}, {128, "kWh"},
    {129, "hp"}, {130, "ft³/h"}, {131, "m³/min"}, {132, "bbl/s"}, {133, "bbl/min"},
    {134, "bbl/h"}, {135, "bbl/d"}, {136, "gal/h"}, {137, "imp gal/s"}, {138, "l/h"},
    {139, "ppm"}, {140, "Mcal/h"}, {141, "MJ/h"}, {142, "BTU/h"}, {143, "°"},
    {144, "rad"}, {145, "inH2O (60 °F)"}, {146, "µg/l"}, {147, "µg/m³"},
    {148, "% consistency"}, {149, "%VOL"}, {150, "% steam quality"},
    {151, "ft in 1/16"}, {152, "ft³/lb"}, {153, "pF"}, {154, "ml/l"}, {155, "µl/l"},
    {160, "% Plato"}, {161, "%LEL"}, {162, "Mcal"}, {163, "Kohm"}, {164, "MJ"},
    {165, "BTU"}, {166, "Nm³"}, {167, "Nl"}, {168, "SCF"}, {169, "ppb"},
    {170, "cmH2O (4 °C)"}, {171, "mH2O"}, {172, "cmHg"}, {173, "psf"}, {174, "hPa"},
    {175, "psia"}, {176, "kg/m²"}, {177, "ftH2O (4 °C)"}, {178, "ftH2O (60 °F)"},
    {179, "mHg"}, {235, "gal/d"}, {236, "hl"}, {237, "MPa"}, {238, "inH2O (4 °C)"},
    {239, "mmH2O (4 °C)"}, {250, "not used"}, {251, "none"}, {252, "unknown"},
    {253, "special"},
};

constexpr std::string_view kUnknownUnit = "unit ";

}  // namespace

// Code 32 is handled before the table because the table has no entry for it. The search is linear,
// and the first entry whose code matches wins.
std::string UnitText(std::uint8_t code) {
  if (code == 32) return std::string(kCelsiusLatin);
  for (const auto& u : kUnits) {
    if (u.code == code) return u.text;
  }
  // A code HART has not given a unit: the number, so a reader can look it up.
  return std::string(kUnknownUnit) + std::to_string(code);
}

// A "unit N" text, as UnitText returns it, parses back to N. The parse needs one or more digits,
// nothing after them, and a value below 256, so "unit 300" and "unit 12x" give 0. Because 0 also
// means unknown, "unit 0" cannot be told apart from an unknown text.
std::uint8_t UnitCode(std::string_view text) {
  if (text == kCelsiusChinese || text == kCelsiusLatin) return 32;
  // The device's own texts for these three do not come back as codes; "KOhm" does.
  if (text == "KOhm") return 163;
  // These checks run before the table scan, so these three texts return 0 even though the table
  // lists them.
  if (text == "Kohm" || text == "mH2O" || text == "V") return 0;
  for (const auto& u : kUnits) {
    if (text == u.text) return u.code;
  }
  if (text.starts_with(kUnknownUnit)) {
    const std::string_view digits = text.substr(kUnknownUnit.size());
    unsigned code = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (ec == std::errc() && end == digits.data() + digits.size() && code < 256 &&
        !digits.empty())
      return static_cast<std::uint8_t>(code);
  }
  return 0;
}

std::string ValueText(double value, int decimals, std::string_view unit,
                      std::string_view notAvailable) {
  if (std::isnan(value)) return std::string(notAvailable);
  char buffer[512];
  // Fixed notation with `decimals` digits, so 5693.7571 with 3 decimals gives "5693.757". If
  // to_chars reports an error, std::to_string formats the value with its own default precision.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text = result.ec == std::errc() ? std::string(buffer, result.ptr) : std::to_string(value);
  if (!unit.empty()) text += " " + std::string(unit);
  return text;
}

std::string HexByteText(std::uint8_t value) {
  char buffer[4];
  // Picks a format with a leading zero for values up to 0x0F: 0x0A gives "0A" and 0xAB gives "AB".
  std::snprintf(buffer, sizeof buffer, value <= 0x0F ? "0%X" : "%X", value);
  return buffer;
}

std::uint32_t ParseHexNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The "0x" prefix is skipped only when a hex digit follows. Otherwise the '0' is read as a digit
  // and the 'x' ends the number, so "0x" alone gives 0.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    const char next = i + 2 < text.size() ? text[i + 2] : '\0';
    if (std::isxdigit(static_cast<unsigned char>(next))) i += 2;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  // Parsing stops at the first character that is not a hex digit, so "  0x1A2bz" gives 0x1A2B and
  // an empty text gives 0.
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
  // An overflow saturates whatever the sign. A leading minus wraps in 32 bits, so "-1" gives
  // 0xFFFFFFFF.
  if (overflow) return 0xFFFFFFFFu;
  const auto v32 = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - v32) : v32;
}

std::string VersionText(std::uint8_t major, std::uint8_t minor, std::uint8_t patch) {
  char buffer[16];
  // For example, 1, 2 and 3 give "V1.23". Sixteen bytes hold even "V255.255255".
  std::snprintf(buffer, sizeof buffer, "V%d.%d%d", major, minor, patch);
  return buffer;
}

std::string_view DeviceTypeName(std::uint8_t typeCode) {
  // Codes 4 and 8 share one name; every other code except 3 gives an empty view.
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

// The trailing trim counts NUL and blank bytes only. A NUL in the middle becomes a blank.
std::string LatinText(const std::uint8_t* bytes, int length) {
  int end = length;
  while (end > 0 && (bytes[end - 1] == 0 || bytes[end - 1] == ' ')) --end;
  std::string out;
  for (int i = 0; i < end; ++i) {
    const std::uint8_t c = bytes[i];
    if (c < 0x80) {
      out += static_cast<char>(c ? c : ' ');
    } else {
      // Each Latin-1 byte equals its Unicode code point, so a byte of 0x80 or above becomes two
      // UTF-8 bytes: 0xE9 becomes C3 A9.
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
    // The lead byte decides how many bytes are consumed. Only two-byte sequences are decoded;
    // three- and four-byte sequences become a single '?'.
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
    // A continuation byte found on its own (0x80-0xBF) becomes '?'. A two-byte sequence above
    // U+00FF also becomes '?': "é" (C3 A9) gives 0xE9, but "Ω" (CE A9) decodes to 0x3A9 and
    // becomes '?'.
    out += code < 0x100 && !(c >= 0x80 && n == 1) ? static_cast<char>(code) : '?';
    i += n;
  }
  // Output stops once it reaches `length` characters. A shorter result is padded with NULs.
  out.resize(static_cast<std::size_t>(length), '\0');
  return out;
}
