// What the universal page shows of any HART device, in plain C++: the batches it
// reads with, and the texts of its fields. Shared with tests without a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "DeviceStatus.h"

namespace universal {

// After command 0: the universal reads this device answers. HART 6/7 adds the long
// tag, HART 7 the device variables with status; "more status available" adds 48.
std::vector<std::uint8_t> ReadBatch(const DeviceRecord& r);

// One dynamic variable as the page shows it: "45.000 °C", and its status on HART 7
// ("good", "bad, high limited", ...); empty value where the device has none.
struct VariableView {
  std::string value;
  std::string status;
};
VariableView Variable(const DeviceRecord& r, int index, const hart::StatusLookup& lookup);

// The quality and limit bits of a device variable's status byte in words.
std::string VariableStatusText(std::uint8_t status, const hart::StatusLookup& lookup);

// "Endress+Hauser (0x0011)", "0x6001" for a code without a name.
std::string ManufacturerLine(const DeviceRecord& r);

}  // namespace universal
