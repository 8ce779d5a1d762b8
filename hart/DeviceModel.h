// What every device told, one entry per device keyed by its unique identity: each
// value in the device history's words, with the command that read it (or the write
// whose answer confirmed it), when, and the model's change count at that moment. The
// device history compares a write against it, and a page that shows a value notes the
// change count, so that a value another page or write changed since is found out
// before it is written back. Plain C++.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace hart {

// A field device by the three numbers of its unique identifier.
struct DeviceIdentity {
  int manufacturer = 0;
  int expandedDeviceType = 0;  // 16 bits
  std::uint32_t deviceId = 0;  // 24 bits
  bool operator==(const DeviceIdentity&) const = default;
  auto operator<=>(const DeviceIdentity&) const = default;
};

struct ModelValue {
  std::string text;
  std::uint8_t command = 0;   // that read it, or the write it was confirmed by
  std::uint64_t atMs = 0;     // the time of the engine's event loop
  std::uint64_t version = 0;  // the model's change count when the value last changed
};

class CDeviceModel {
 public:
  using Values = std::map<std::string, ModelValue>;

  // The values known of `device`; nullptr when none.
  const Values* Of(const DeviceIdentity& device) const;
  const ModelValue* Value(const DeviceIdentity& device, const std::string& field) const;
  // A value as the device gave it. The change count moves only when the text changes.
  void Set(const DeviceIdentity& device, const std::string& field, const std::string& text,
           std::uint8_t command, std::uint64_t atMs);
  // The value is no longer known (the device chose it, or no answer told).
  void Erase(const DeviceIdentity& device, const std::string& field);
  // Everything known of `device` goes (it answers as another device would, or anew).
  void Clear(const DeviceIdentity& device);
  // Counts every change of any value of any device.
  std::uint64_t version() const { return version_; }
  // Whether `field` of `device` changed (or was forgotten) after change count `seen`.
  bool ChangedSince(const DeviceIdentity& device, const std::string& field,
                    std::uint64_t seen) const;

 private:
  std::map<DeviceIdentity, Values> devices_;
  // When a value was last forgotten, by device and field.
  std::map<std::pair<DeviceIdentity, std::string>, std::uint64_t> erased_;
  std::uint64_t version_ = 0;
};

}  // namespace hart
