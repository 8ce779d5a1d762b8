// The short command sequences that the window's actions and the command line send.
// Nearly every one begins with command 0, which refreshes the long address. A read is
// its command number; a write is a request that carries the values it sends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "Request.h"

namespace batches {

using Batch = std::initializer_list<std::uint8_t>;
using Requests = std::vector<hart::Request>;

inline constexpr Batch kGet = {0, 1, 2};
inline constexpr Batch kOnline = {0};
inline constexpr Batch kVersion = {0, 162};
inline constexpr Batch kReset = {0, 42};
inline constexpr Batch kSensorRead = {0, 15, 147, 146};
inline constexpr Batch kInfoRead = {0, 12, 13};
inline constexpr Batch kFinalAssemblyRead = {0, 16};
// Identification and final assembly number together (the command line's "info").
inline constexpr Batch kInfoAndFinalAssemblyRead = {0, 12, 13, 16};
// Everything a device configuration file holds.
inline constexpr Batch kConfigurationRead = {0, 15, 147, 146, 12, 13, 16};
// What a configuration file holds of any other maker's device (the long tag, 20,
// follows on HART 6/7).
inline constexpr Batch kUniversalConfigurationRead = {0, 15, 12, 13, 16};
inline constexpr Batch kSetLowerRange = {0, 37};  // the live value becomes 4 mA
inline constexpr Batch kSetUpperRange = {0, 36};  // the live value becomes 20 mA
// The trend sampling, by mode; a repeated batch starts at the index after 0 and 15.
inline constexpr Batch kSampleAll = {0, 15, 1, 2};
inline constexpr Batch kSamplePv = {0, 15, 1};
inline constexpr Batch kSampleCurrent = {0, 2};
inline constexpr Batch kSamplePercent = {0, 2};

// --- Writes: each request carries its values ---------------------------------

// The sensor page's update: range, sensor setup, display, then a reset so the device
// works with the new setup.
inline Requests SensorUpdate(hart::Request range, const hart::SensorSetupParams& sensors,
                             const hart::DisplayParams& display) {
  return {0, std::move(range), hart::Request::WriteSensorSetup(sensors),
          hart::Request::WriteDisplay(display.mode, display.decimals, display.alarm), 42};
}
// Message, then tag, descriptor and date.
inline Requests InfoWrite(std::string_view message, std::string_view tag,
                          std::string_view descriptor, std::uint16_t year, std::uint8_t month,
                          std::uint8_t day) {
  return {0, hart::Request::WriteMessage(message),
          hart::Request::WriteTagDescriptorDate(tag, descriptor, year, month, day)};
}
inline Requests SetPollingAddress(std::uint8_t address) {
  return {0, hart::Request::WritePollingAddress(address)};
}
inline Requests FinalAssemblyWrite(std::string_view hexText) {
  return {0, hart::Request::WriteFinalAssembly(hexText)};
}
// The range of any device, without the family's sensor setup.
inline Requests RangeWrite(std::string_view unitText, float upper, float lower) {
  return {0, hart::Request::WriteRange(unitText, upper, lower)};
}
inline Requests LongTagWrite(std::string_view longTag) {
  return {0, hart::Request::WriteLongTag(longTag)};
}
// Damping time: no page writes it; a configuration file does.
inline Requests DampingWrite(float seconds) { return {0, hart::Request::WriteDamping(seconds)}; }
// Loop test, and leaving it with 0 mA.
inline Requests FixedCurrent(float mA) { return {0, hart::Request::FixCurrent(mA)}; }
// Both trim points in one go, then the loop is released.
inline Requests Trim(float zeroMa, float gainMa) {
  return {0, hart::Request::TrimZero(zeroMa), hart::Request::TrimGain(gainMa),
          hart::Request::FixCurrent(0.0f)};
}

// The command numbers of a batch, in order.
inline std::vector<std::uint8_t> CommandsOf(const Requests& batch) {
  std::vector<std::uint8_t> numbers;
  for (const hart::Request& request : batch) numbers.push_back(request.command);
  return numbers;
}

}  // namespace batches
