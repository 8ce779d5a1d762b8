// A request carries its command's parameters, and its answer comes back as a reply
// with its outcome. The device record holds only what devices told us: a page never
// parks what it wants to send there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace hart {

// --- Parameters, one shape per kind of request ------------------------------

// Command 6: the polling address the device is to take.
struct PollingAddressParams {
  std::uint8_t address = 0;
};
// Commands 17 (message) and 22 (long tag): the text as it goes out (17 upper-cased).
struct TextParams {
  std::string text;
};
// Command 18. Texts upper-cased as they go out; the year in full (1900-2155).
struct TagDescriptorDateParams {
  std::string tag;
  std::string descriptor;
  std::uint16_t year = 1900;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
};
// Command 19: 24 bits.
struct FinalAssemblyParams {
  std::uint32_t number = 0;
};
// One float: damping (34), loop current to fix (40), a trim reading (45, 46), and the
// family's single-value writes (137, 182, 185, 194).
struct ValueParams {
  float value = 0;
};
// Command 35: the range in the unit given by its HART unit code.
struct RangeParams {
  std::uint8_t unitCode = 0;
  float upper = 0;
  float lower = 0;
};
// Command 186, the family's sensor setup.
struct SensorSetupParams {
  std::uint8_t sensor1Type = 0;
  std::uint8_t sensor2Type = 255;  // no second sensor
  std::uint8_t wiring = 0;         // low nibble sensor 1, high nibble sensor 2
  std::uint8_t mode = 0;           // low nibble work mode, high nibble output sensor
  float sensor1Offset = 0;
  float sensor2Offset = 0;
};
// Command 187, the family's display and alarm setup.
struct DisplayParams {
  std::uint8_t mode = 0;
  std::uint8_t decimals = 0;
  std::uint8_t alarm = 0;  // 0 high (>=22mA), 1 low (<=3.6mA)
};
// The family's other requests with data, laid out byte for byte as they go out
// (138, 143, 152, 153, 160, 169, 180, 181, 183, 184, 188, 190, 192): their meaning is
// the device's own.
struct RawParams {
  static constexpr std::size_t kMax = 35;
  std::array<std::uint8_t, kMax> bytes{};
  std::uint8_t size = 0;
};

// An I/O system's sub-devices: command 84 names one by its index (0 is the I/O system
// itself), 75 polls an address on a card's channel.
struct SubDeviceIndexParams {
  std::uint16_t index = 0;
};
struct PollSubDeviceParams {
  std::uint8_t card = 0;
  std::uint8_t channel = 0;
  std::uint8_t pollingAddress = 0;
};
// Command 77: the card and channel, the preambles the I/O system is to send, and the
// embedded request from its delimiter to its last data byte (no check byte).
struct SubDeviceParams {
  static constexpr std::size_t kMax = 44;
  std::uint8_t card = 0;
  std::uint8_t channel = 0;
  std::uint8_t preambles = 5;
  std::array<std::uint8_t, kMax> frame{};
  std::uint8_t size = 0;
};
// Burst messages (103-109): which message, and the one value each write sets.
struct BurstParams {
  std::uint8_t message = 0;
  std::uint32_t period = 0;     // 103, in 1/32 ms
  std::uint32_t maxPeriod = 0;  // 103
  std::uint8_t trigger = 0;     // 104: 0 continuous, 1 window, 2 rising, 3 falling, 4 on change
  std::uint8_t classification = 0;
  std::uint8_t unit = 0;
  float level = 0;
  std::array<std::uint8_t, 8> variables{250, 250, 250, 250, 250, 250, 250, 250};  // 107, 250 unused
  std::uint16_t command = 1;  // 108
  std::uint8_t control = 0;   // 109: 0 off, 1 on (token-passing loop), 4 on HART-IP
};

using RequestParameters =
    std::variant<std::monostate, PollingAddressParams, TextParams, TagDescriptorDateParams,
                 FinalAssemblyParams, ValueParams, RangeParams, SensorSetupParams, DisplayParams,
                 RawParams, SubDeviceIndexParams, PollSubDeviceParams, SubDeviceParams, BurstParams>;

// One command to send, with what it needs. A plain number is a request without
// parameters (every read, and the writes that take none: 36, 37, 42).
struct Request {
  std::uint8_t command = 0;
  RequestParameters parameters;

  Request() = default;
  Request(std::uint8_t number) : command(number) {}  // NOLINT: a read is its number
  Request(std::uint8_t number, RequestParameters p) : command(number), parameters(std::move(p)) {}

  // The texts are upper-cased here, so what a request holds is what goes out.
  static Request WritePollingAddress(std::uint8_t address);
  static Request WriteMessage(std::string_view message);
  static Request WriteTagDescriptorDate(std::string_view tag, std::string_view descriptor,
                                        std::uint16_t year, std::uint8_t month, std::uint8_t day);
  // As typed: hexadecimal digits, the leading ones taken (as the device keeps 24 bits).
  static Request WriteFinalAssembly(std::string_view hexText);
  static Request WriteLongTag(std::string_view longTag);
  static Request WriteDamping(float seconds);
  // The unit as the range is shown (a unit text of the table); 0 when unknown.
  static Request WriteRange(std::string_view unitText, float upper, float lower);
  // 0 mA leaves fixed-current mode.
  static Request FixCurrent(float mA);
  static Request TrimZero(float measuredMa);
  static Request TrimGain(float measuredMa);
  static Request WriteSensorSetup(const SensorSetupParams& setup);
  static Request WriteDisplay(std::uint8_t mode, std::uint8_t decimals, std::uint8_t alarm);
  // The family's raw requests: `command` with its data bytes as they go out.
  static Request Raw(std::uint8_t command, std::span<const std::uint8_t> bytes);
  // The family's requests whose bytes have a layout of their own.
  static Request FamilyValue(std::uint8_t command, float value);  // 137, 182, 185, 194
  static Request SelectRecord(std::uint8_t select);               // 143
  static Request SelectBlock(std::uint8_t command, std::uint8_t first,
                             std::uint8_t second);      // 152, 153
  static Request WritePair(float first, float second);  // 180
  // 183: the selected record's bytes, two little-endian words and two five-byte numbers.
  static Request WriteRecord(std::uint8_t select, const std::array<std::uint8_t, 4>& bytes,
                             std::uint16_t word1, std::uint16_t word2, double number1,
                             double number2);
  static Request WriteOneOfThree(float value, std::uint8_t select);  // 184
  static Request WriteScaled(float value, std::uint8_t heldByte);    // 190: the byte goes out x3
  static Request WriteFlag(bool on);                                 // 160: 1 on, 2 off

  // An I/O system's sub-devices (84, 75).
  static Request ReadSubDeviceSummary(std::uint16_t index);
  static Request PollSubDevice(std::uint8_t card, std::uint8_t channel, std::uint8_t address);
  // Burst messages: periods in seconds (HART counts 1/32 ms).
  static Request WriteBurstPeriod(std::uint8_t message, double seconds, double maxSeconds);
  static Request WriteBurstTrigger(std::uint8_t message, std::uint8_t mode,
                                   std::uint8_t classification, std::uint8_t unit, float level);
  static Request ReadBurstConfig(std::uint8_t message);
  static Request WriteBurstVariables(std::uint8_t message, const std::array<std::uint8_t, 8>& codes);
  static Request WriteBurstCommand(std::uint8_t message, std::uint16_t command);
  static Request BurstControl(std::uint8_t message, std::uint8_t control);

  template <class P>
  const P* Get() const {
    return std::get_if<P>(&parameters);
  }
};

// --- The outcome -------------------------------------------------------------

// How a command ended.
enum class CommandResult {
  kOk,               // answered with response code 0
  kWarning,          // carried out, the device added a warning (responseCode tells which)
  kRefused,          // the device refused it (responseCode); it was sent once and not again
  kNoAnswer,         // no usable answer after all transmissions
  kPortLost,         // the line hung up (modem unplugged); the port should be closed
  kBusy,             // the device answered, but only that it was busy (32), to the last one
  kDamagedRequests,  // the device answered, but heard every request damaged (bit 7)
  kDropped,          // the device started on it and dropped it (35): not carried out
  kDelayedTimeout,   // the device still worked on it when the time allowed ran out
};

struct CommandOutcome {
  CommandResult result = CommandResult::kNoAnswer;
  std::uint8_t command = 0;       // the command that was sent
  std::uint8_t responseCode = 0;  // of the answer that decided, or the last one seen
  std::uint8_t deviceStatus = 0;
  int transmissions = 0;
};

// What came back for one request: its outcome and the data bytes of the answer that
// decided it (after the two status bytes; none when the device refused or was silent).
struct Reply {
  std::uint8_t command = 0;
  CommandOutcome outcome;
  std::array<std::uint8_t, 253> bytes{};
  std::uint8_t size = 0;
  // Sent to a sub-device through an I/O system (command 77): the I/O system's own
  // status bytes, kept apart from the sub-device's in `outcome`. `decided`: the I/O
  // system's answer decided the outcome (it refused, or no sub-device answer came).
  struct Gateway {
    bool used = false;
    bool decided = false;
    std::uint8_t responseCode = 0;
    std::uint8_t deviceStatus = 0;
  } gateway;

  bool carriedOut() const {
    return outcome.result == CommandResult::kOk || outcome.result == CommandResult::kWarning;
  }
  std::span<const std::uint8_t> data() const { return {bytes.data(), size}; }
  // A value at `at` of the data, when the answer holds it.
  std::optional<std::uint8_t> Byte(std::size_t at) const;
  std::optional<float> Float(std::size_t at) const;
};

}  // namespace hart
