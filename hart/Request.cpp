/*
 * Builds the requests the engine sends: each factory pairs a command number with its parameter
 * struct, and commands without a struct of their own get a RawParams body that RawWriter fills
 * byte by byte in wire order. Some texts are upper-cased, hex and unit text go through the
 * encoding helpers, and burst times become tick counts. Reply's accessors read an answer's data
 * bytes and give nullopt when they are not there.
 */
#include "Request.h"

#include <algorithm>

#include "Encodings.h"

namespace hart {

namespace {

std::string Upper(std::string_view text) {
  std::string s(text);
  UpperCaseAscii(s);
  return s;
}

// Appends at p.size and advances it; LittleWord puts the low byte first, so 0x1234 goes out as
// 0x34, 0x12.
struct RawWriter {
  RawParams p;
  void Byte(std::uint8_t b) { p.bytes[p.size++] = b; }
  void Float(float v) {
    for (std::uint8_t b : FloatToWire(v)) Byte(b);
  }
  void LittleWord(std::uint16_t w) {
    Byte(static_cast<std::uint8_t>(w));
    Byte(static_cast<std::uint8_t>(w >> 8));
  }
};

}  // namespace

Request Request::WritePollingAddress(std::uint8_t address) {
  return {6, PollingAddressParams{address}};
}

Request Request::WriteMessage(std::string_view message) {
  // Message, tag and descriptor are upper-cased (ASCII); the long tag of command 22 keeps its
  // case.
  return {17, TextParams{Upper(message)}};
}

Request Request::WriteTagDescriptorDate(std::string_view tag, std::string_view descriptor,
                                        std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  return {18, TagDescriptorDateParams{Upper(tag), Upper(descriptor), year, month, day}};
}

Request Request::WriteFinalAssembly(std::string_view hexText) {
  return {19, FinalAssemblyParams{ParseHexNumber(hexText)}};
}

Request Request::WriteLongTag(std::string_view longTag) {
  return {22, TextParams{std::string(longTag)}};
}

Request Request::WriteDamping(float seconds) {
  return {34, ValueParams{seconds}};
}

Request Request::WriteRange(std::string_view unitText, float upper, float lower) {
  // The unit text becomes its code through UnitCode; the upper value precedes the lower.
  return {35, RangeParams{UnitCode(unitText), upper, lower}};
}

Request Request::FixCurrent(float mA) {
  return {40, ValueParams{mA}};
}
Request Request::TrimZero(float measuredMa) {
  return {45, ValueParams{measuredMa}};
}
Request Request::TrimGain(float measuredMa) {
  return {46, ValueParams{measuredMa}};
}

Request Request::WriteSensorSetup(const SensorSetupParams& setup) {
  return {186, setup};
}

Request Request::WriteDisplay(std::uint8_t mode, std::uint8_t decimals, std::uint8_t alarm) {
  return {187, DisplayParams{mode, decimals, alarm}};
}

Request Request::Raw(std::uint8_t command, std::span<const std::uint8_t> bytes) {
  RawParams p;
  // Bytes beyond the capacity of p.bytes are dropped, and size says how many were kept.
  p.size = static_cast<std::uint8_t>(std::min(bytes.size(), p.bytes.size()));
  std::copy_n(bytes.begin(), p.size, p.bytes.begin());
  return {command, p};
}

Request Request::FamilyValue(std::uint8_t command, float value) {
  RawWriter w;
  w.Float(value);
  return {command, w.p};
}

Request Request::SelectRecord(std::uint8_t select) {
  RawWriter w;
  w.Byte(select);
  return {143, w.p};
}

Request Request::SelectBlock(std::uint8_t command, std::uint8_t first, std::uint8_t second) {
  RawWriter w;
  w.Byte(first);
  w.Byte(second);
  // The third byte is always 0x20, whatever the arguments.
  w.Byte(0x20);
  return {command, w.p};
}

Request Request::WritePair(float first, float second) {
  RawWriter w;
  w.Float(first);
  w.Float(second);
  return {180, w.p};
}

Request Request::WriteRecord(std::uint8_t select, const std::array<std::uint8_t, 4>& bytes,
                             std::uint16_t word1, std::uint16_t word2, double number1,
                             double number2) {
  // Layout in order: select, the four bytes, two little-endian words, then the Number5ToWire bytes
  // of each number.
  RawWriter w;
  w.Byte(select);
  for (std::uint8_t b : bytes) w.Byte(b);
  w.LittleWord(word1);
  w.LittleWord(word2);
  for (std::uint8_t b : Number5ToWire(number1)) w.Byte(b);
  for (std::uint8_t b : Number5ToWire(number2)) w.Byte(b);
  return {183, w.p};
}

Request Request::WriteOneOfThree(float value, std::uint8_t select) {
  RawWriter w;
  w.Float(value);
  w.Byte(select);
  return {184, w.p};
}

Request Request::WriteScaled(float value, std::uint8_t heldByte) {
  RawWriter w;
  w.Float(value);
  // The product is taken modulo 256: a held byte of 90 gives 270, sent as 14.
  w.Byte(static_cast<std::uint8_t>(heldByte * 3));
  return {190, w.p};
}

Request Request::WriteFlag(bool on) {
  RawWriter w;
  // Off is sent as 2, not 0.
  w.Byte(on ? 1 : 2);
  return {160, w.p};
}

Request Request::ReadSubDeviceSummary(std::uint16_t index) {
  return {84, SubDeviceIndexParams{index}};
}

Request Request::PollSubDevice(std::uint8_t card, std::uint8_t channel, std::uint8_t address) {
  return {75, PollSubDeviceParams{card, channel, address}};
}

namespace {
std::uint32_t BurstTime(double seconds) {
  // Times are counted in 1/32000 s: 0.5 s gives 16000, 1 s gives 32000.
  const double ticks = seconds * 32000.0;
  // NaN fails the comparison, so it gives 0 just as zero and negative times do.
  if (!(ticks > 0)) return 0;
  // Rounded to nearest; anything at or above the 32-bit maximum is held there instead of
  // overflowing the cast.
  return ticks >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ticks + 0.5);
}
Request Burst(std::uint8_t command, BurstParams p) { return {command, p}; }
}  // namespace

Request Request::WriteBurstPeriod(std::uint8_t message, double seconds, double maxSeconds) {
  // Each burst factory sets only the fields of its command; the rest of BurstParams keep their
  // defaults.
  BurstParams p;
  p.message = message;
  p.period = BurstTime(seconds);
  p.maxPeriod = BurstTime(maxSeconds);
  return Burst(103, p);
}

Request Request::WriteBurstTrigger(std::uint8_t message, std::uint8_t mode,
                                   std::uint8_t classification, std::uint8_t unit, float level) {
  BurstParams p;
  p.message = message;
  p.trigger = mode;
  p.classification = classification;
  p.unit = unit;
  p.level = level;
  return Burst(104, p);
}

Request Request::ReadBurstConfig(std::uint8_t message) {
  BurstParams p;
  p.message = message;
  return Burst(105, p);
}

Request Request::WriteBurstVariables(std::uint8_t message,
                                     const std::array<std::uint8_t, 8>& codes) {
  BurstParams p;
  p.message = message;
  p.variables = codes;
  return Burst(107, p);
}

Request Request::WriteBurstCommand(std::uint8_t message, std::uint16_t command) {
  BurstParams p;
  p.message = message;
  p.command = command;
  return Burst(108, p);
}

Request Request::BurstControl(std::uint8_t message, std::uint8_t control) {
  BurstParams p;
  p.message = message;
  p.control = control;
  return Burst(109, p);
}

std::optional<std::uint8_t> Reply::Byte(std::size_t at) const {
  // Past the received data there is nothing: an index equal to size gives nullopt.
  if (at >= size) return std::nullopt;
  return bytes[at];
}

std::optional<float> Reply::Float(std::size_t at) const {
  // All four bytes must be inside: with size 6, at 2 reads bytes 2..5 while at 3 gives nullopt.
  if (at + 4 > size) return std::nullopt;
  return FloatFromWire(bytes.data() + at);
}

}  // namespace hart
