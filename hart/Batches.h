// The short command sequences that the window's actions and the command line send.
// Nearly every one begins with command 0, which refreshes the long address.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace batches {

using Batch = std::initializer_list<std::uint8_t>;

inline constexpr Batch kGet = {0, 1, 2};
inline constexpr Batch kOnline = {0};
inline constexpr Batch kVersion = {0, 162};
inline constexpr Batch kReset = {0, 42};
inline constexpr Batch kSensorRead = {0, 15, 147, 146};
inline constexpr Batch kSensorUpdate = {0, 35, 186, 187, 42};
inline constexpr Batch kInfoRead = {0, 12, 13};
inline constexpr Batch kInfoWrite = {0, 17, 18};
inline constexpr Batch kSetPollingAddress = {0, 6};
inline constexpr Batch kFinalAssemblyRead = {0, 16};
// Identification and final assembly number together (the command line's "info").
inline constexpr Batch kInfoAndFinalAssemblyRead = {0, 12, 13, 16};
inline constexpr Batch kFinalAssemblyWrite = {0, 19};
// Everything a device configuration file holds.
inline constexpr Batch kConfigurationRead = {0, 15, 147, 146, 12, 13, 16};
// What a configuration file holds of any other maker's device (the long tag, 20,
// follows on HART 6/7).
inline constexpr Batch kUniversalConfigurationRead = {0, 15, 12, 13, 16};
// The range of any device, without the family's sensor setup.
inline constexpr Batch kRangeWrite = {0, 35};
inline constexpr Batch kLongTagWrite = {0, 22};
// Damping time: no page writes it; a configuration file does.
inline constexpr Batch kDampingWrite = {0, 34};
inline constexpr Batch kFixedCurrent = {0, 40};  // loop test, and leaving it with 0 mA
inline constexpr Batch kTrim = {0, 45, 46, 40};
inline constexpr Batch kSetLowerRange = {0, 37};  // the live value becomes 4 mA
inline constexpr Batch kSetUpperRange = {0, 36};  // the live value becomes 20 mA
// The trend sampling, by mode; a repeated batch starts at the index after 0 and 15.
inline constexpr Batch kSampleAll = {0, 15, 1, 2};
inline constexpr Batch kSamplePv = {0, 15, 1};
inline constexpr Batch kSampleCurrent = {0, 2};
inline constexpr Batch kSamplePercent = {0, 2};

}  // namespace batches
