/*
 * Pins the wire encodings against fixed byte values: big-endian floats, six-bit packed text, the
 * five-byte number form, unit codes and texts in both directions, value and hex texts, and version
 * and device-type names. Each test checks known vectors and, where a matching decoder exists, a
 * round trip through it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Encodings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packed text comes back as a std::string of raw bytes; this turns it into a byte vector for
// comparison.
Bytes Vec(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(Float, BigEndianBothWays) {
  const auto one = FloatToWire(1.0f);
  EXPECT_EQ(Bytes(one.begin(), one.end()), (Bytes{0x3F, 0x80, 0x00, 0x00}));
  const std::uint8_t t25[] = {0x41, 0xC8, 0x00, 0x00};
  EXPECT_EQ(FloatFromWire(t25), 25.0f);
  // The round trips include a tiny and a near-maximum float, so the byte order must hold across
  // the whole exponent range.
  for (float v : {-1.5f, 0.0f, 123.456f, 1e-20f, 3.4e38f}) {
    const auto w = FloatToWire(v);
    EXPECT_EQ(FloatFromWire(w.data()), v);
  }
}

TEST(PackedAscii, PadsUpperCasesAndRoundTrips) {
  // Eight characters pack into six bytes, four characters to every three bytes.
  const std::string packed = PackAscii("pt100", 8);
  ASSERT_EQ(packed.size(), 6u);
  const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
  // UnpackAscii decodes one three-byte group into four characters, padding included.
  // UnpackAsciiField decodes the given number of groups and drops the trailing spaces.
  EXPECT_EQ(UnpackAscii(p) + UnpackAscii(p + 3), "PT100   ");
  EXPECT_EQ(UnpackAsciiField(p, 2), "PT100");
  // 'A' packs to code 1 and comes back as 'A'; longer texts are cut.
  const std::string cut = PackAscii("ABCDEFGHIJ", 8);
  EXPECT_EQ(UnpackAsciiField(reinterpret_cast<const std::uint8_t*>(cut.data()), 2), "ABCDEFGH");
  // "ABCD" = codes 1,2,3,4 -> 0x04 0x20 0xC4
  EXPECT_EQ(Vec(PackAscii("abcd", 4)), (Bytes{0x04, 0x20, 0xC4}));
  // An empty text is padded with spaces to all 32 characters, which take 24 bytes.
  EXPECT_EQ(PackAscii("", 32).size(), 24u);
}

struct Number5Case {
  double value;
  Bytes wire;
};

TEST(Number5, WireFormsOfKnownValues) {
  // 1.5 and -1.5 differ only in bit 7 of the last byte, which carries the sign. Zero is all zero
  // bytes.
  const Number5Case cases[] = {
      {1.5, {0x00, 0x00, 0x80, 0x01, 0x00}}, {-1.5, {0x00, 0x00, 0x80, 0x01, 0x80}},
      {300, {0x00, 0x00, 0x2C, 0x01, 0x01}}, {1.0 / 256, {0x00, 0x00, 0x00, 0x01, 0x7F}},
      {0, {0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const auto w = Number5ToWire(c.value);
    EXPECT_EQ(Bytes(w.begin(), w.end()), c.wire) << c.value;
    EXPECT_DOUBLE_EQ(Number5FromWire(c.wire.data()), c.value) << c.value;
  }
  const auto hundredth = Number5ToWire(0.01);
  EXPECT_EQ(hundredth[4], 0x7F);  // exponent -1
  EXPECT_EQ(hundredth[3], 2);     // 0.01 * 256 = 2.56
  EXPECT_NEAR(Number5FromWire(hundredth.data()), 0.01, 1e-9);
}

TEST(Number5, OutOfRangeSaturatesOrVanishes) {
  // Too large a value clamps the last byte at 63 and still decodes above 1e150. Too small a value
  // or NaN decodes as 0.
  const auto huge = Number5ToWire(1e200);
  EXPECT_EQ(huge[4], 63);
  EXPECT_GT(Number5FromWire(huge.data()), 1e150);
  const auto tiny = Number5ToWire(1e-200);
  EXPECT_EQ(Number5FromWire(tiny.data()), 0.0);
  const auto nan = Number5ToWire(std::nan(""));
  EXPECT_EQ(Number5FromWire(nan.data()), 0.0);
}

TEST(Units, TextsCodesAndTheCelsiusForms) {
  EXPECT_EQ(UnitText(32), "°C");
  // Any device's unit in words, from HART's whole table; a code it leaves free by number.
  EXPECT_EQ(UnitText(75), "kg/h");
  EXPECT_EQ(UnitText(19), "m³/h");
  EXPECT_EQ(UnitText(174), "hPa");
  EXPECT_EQ(UnitText(200), "unit 200");
  EXPECT_EQ(UnitText(0), "unit 0");
  EXPECT_EQ(UnitText(4), "mmH2O");
  EXPECT_EQ(UnitText(237), "MPa");

  const std::pair<const char*, int> codes[] = {
      {"?", 0},    {"mmH2O", 4},  {"℃", 32}, {"°C", 32},   {"KOhm", 163},
      {"Kohm", 0}, {"mH2O", 0},   {"V", 0},  {"mv", 0},    {"mV", 36},
      {"Ohm", 37}, {"%LEL", 161}, {"", 0},   {"MPa", 237}, {"inch", 47},
      {"kg/h", 75}, {"unit 200", 200}, {"unit 2000", 0}, {"unit ", 0}, {"unit 7x", 0}};
  // Both Celsius spellings give 32. Texts outside the lookup, such as Kohm, mH2O or V, give 0. So
  // does a unit N form whose N does not fit a byte or is followed by other characters.
  for (const auto& [text, code] : codes) EXPECT_EQ(UnitCode(text), code) << text;
  // Every other table text comes back as its own code, whatever the language.
  for (int code = 0; code < 256; ++code) {
    const std::string text = UnitText(static_cast<std::uint8_t>(code));
    // These three texts are in the table, yet they look up as 0, as the list above pins, so their
    // round trip would not hold.
    if (text == "Kohm" || text == "mH2O" || text == "V") continue;
    EXPECT_EQ(UnitCode(text), code) << text;
  }
}

// A value the device sends as HART's "not a number" (7F A0 00 00) is not available,
// never "nan"; any other is its digits and unit.
TEST(Values, NotANumberIsNotAvailable) {
  const std::uint8_t nan[] = {0x7F, 0xA0, 0x00, 0x00};
  // A fourth argument replaces the default text for a value that is not available.
  EXPECT_EQ(ValueText(FloatFromWire(nan), 3, "mA"), "not available");
  EXPECT_EQ(ValueText(FloatFromWire(nan), 3, "mA", "无读数"), "无读数");
  EXPECT_EQ(ValueText(5693.757, 3, "kg/h"), "5693.757 kg/h");
  EXPECT_EQ(ValueText(-0.5, 2, ""), "-0.50");
}

TEST(HexTexts, BytesAndTypedNumbers) {
  EXPECT_EQ(HexByteText(0x0A), "0A");
  EXPECT_EQ(HexByteText(0xAB), "AB");
  EXPECT_EQ(HexByteText(0), "00");
  const std::pair<const char*, std::uint32_t> numbers[] = {
      {"1AB0C", 0x1AB0C}, {"01AB0C", 0x1AB0C},       {"  0x1f", 0x1F},   {"12G4", 0x12}, {"", 0},
      {"zz", 0},          {"123456789", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF}, {"+ff", 0xFF},  {"0x", 0},
  };
  // Leading spaces and 0x are skipped, and parsing stops at the first non-hex character (12G4 is
  // 0x12). Nine digits saturate at 0xFFFFFFFF, and -1 gives the same value.
  for (const auto& [text, value] : numbers) EXPECT_EQ(ParseHexNumber(text), value) << text;
}

TEST(Texts, VersionAndDeviceTypeNames) {
  EXPECT_EQ(VersionText(2, 1, 5), "V2.15");
  // The second and third numbers are appended as decimal digits with no separator between them, so
  // 0 and 255 become 0255.
  EXPECT_EQ(VersionText(10, 0, 255), "V10.0255");
  EXPECT_EQ(DeviceTypeName(4), "HART 智能变送器");
  EXPECT_EQ(DeviceTypeName(8), "HART 智能变送器");
  EXPECT_EQ(DeviceTypeName(3), "通用型HART 智能压力变送器");
  // Type 5 has no name and gives an empty text.
  EXPECT_TRUE(DeviceTypeName(5).empty());
}

}  // namespace
