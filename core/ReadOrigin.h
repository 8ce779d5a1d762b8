// Where the values a page shows came from. A page writes only what it read, and only
// to the device it read it from: a device found later at the same polling address is
// another device, told apart by the identity its command 0 answers with.
#pragma once

#include <cstdint>

#include "DeviceRecord.h"

// Who answered command 0: maker, type and the serial number within them.
struct ReadDeviceIdentity {
  std::uint8_t manufacturer = 0;
  std::uint8_t deviceType = 0;
  std::uint32_t deviceId = 0;
  friend bool operator==(const ReadDeviceIdentity&, const ReadDeviceIdentity&) = default;
};

inline ReadDeviceIdentity ReadIdentityOf(const DeviceRecord& r) {
  return {r.manufacturerCode, r.deviceTypeCode, r.deviceId};
}

class ReadOrigin {
 public:
  // Nothing shown came from a device (start-up, or the device changed).
  bool read() const { return read_; }
  // The values shown now were read from the device the record holds.
  void Took(const DeviceRecord& r) {
    read_ = true;
    identity_ = ReadIdentityOf(r);
  }
  void Forget() { read_ = false; }
  // The device whose command 0 the record holds is the one the values came from.
  bool SameDevice(const DeviceRecord& r) const { return read_ && identity_ == ReadIdentityOf(r); }

 private:
  bool read_ = false;
  ReadDeviceIdentity identity_;
};
