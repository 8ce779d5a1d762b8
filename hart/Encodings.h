// Conversions between the device record and the bytes of a HART frame: floats,
// packed ASCII, five-byte numbers, unit codes, hexadecimal and version texts.
// Texts are UTF-8 inside the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The two spellings of degrees Celsius. The record always holds kCelsiusLatin; both
// read back as unit code 32.
inline constexpr std::string_view kCelsiusChinese = "℃";
inline constexpr std::string_view kCelsiusLatin = "°C";

float FloatFromWire(const std::uint8_t* bytes);
std::array<std::uint8_t, 4> FloatToWire(float value);
void PutFloat(std::uint8_t* out, float value);

// Upper-cases, pads with blanks or cuts to `length` characters, then packs four
// characters into three bytes. Returns length * 3 / 4 bytes.
std::string PackAscii(std::string_view text, int length);
// Four characters from three packed bytes.
std::string UnpackAscii(const std::uint8_t* bytes);
// Unpacks `groups` groups of three bytes and removes trailing white space.
std::string UnpackAsciiField(const std::uint8_t* bytes, int groups);
void UpperCaseAscii(std::string& text);

// The five-byte number: b0..b2 fraction (least significant first), b3 integer part,
// b4 sign bit and a 7-bit two's-complement exponent of 256.
double Number5FromWire(const std::uint8_t* bytes);
std::array<std::uint8_t, 5> Number5ToWire(double value);

// HART unit code to text (kCelsiusLatin for 32, "unit 200" for a code HART's table
// does not give) and back (0 when unknown; either Celsius spelling gives 32).
std::string UnitText(std::uint8_t code);
std::uint8_t UnitCode(std::string_view text);

// "5693.757 kg/h". A value the device sends as HART's "not a number" (7F A0 00 00:
// the variable has no reading) shows as `notAvailable`, without digits or unit.
inline constexpr std::string_view kNotAvailableText = "not available";
std::string ValueText(double value, int decimals, std::string_view unit,
                      std::string_view notAvailable = kNotAvailableText);

// Upper-case hexadecimal with at least two digits.
std::string HexByteText(std::uint8_t value);
// The final assembly number as typed: strtoul-style hexadecimal, saturated to 32 bits.
std::uint32_t ParseHexNumber(std::string_view text);

// "V%d.%d%d" of three bytes.
std::string VersionText(std::uint8_t major, std::uint8_t minor, std::uint8_t patch);

// Device type name for the type code of a command-0 answer; empty when the code
// leaves the name unchanged.
std::string_view DeviceTypeName(std::uint8_t typeCode);

// ISO Latin-1 text of a fixed field (the long tag) as UTF-8, trailing NULs and
// blanks removed; and back: UTF-8 to Latin-1 ("?" for what Latin-1 lacks), cut or
// padded with NULs to `length` bytes.
std::string LatinText(const std::uint8_t* bytes, int length);
std::string LatinBytes(std::string_view utf8, int length);
