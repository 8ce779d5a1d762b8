// What a device was told to change, and what it answered. The runner reports the end
// of every command here; the watch keeps the last value the device gave for each
// field it knows, and turns each write into a report of fields with their values
// before and after, for whoever keeps the device's history. Plain C++: the keeping
// itself (a database) lives outside the link.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceModel.h"
#include "DeviceRecord.h"
#include "HartProtocol.h"

namespace hart {

// What command 0 told of the device in `record`.
DeviceIdentity IdentityOf(const DeviceRecord& record);

struct WrittenField {
  std::string name;       // "tag", "lower_range_value", ...
  std::string oldValue;   // as the device last gave it
  bool oldKnown = false;  // false: not read (nor written) since the device answered command 0
  std::string newValue;   // as the request sent it
};

// One write command that ended, carried out, refused or unanswered, with the fields
// it would change (a field written with the value the device already gave is left
// out; a write that changes nothing is not reported).
struct WriteReport {
  std::uint8_t command = 0;
  CommandResult result = CommandResult::kOk;
  std::uint8_t responseCode = 0;
  DeviceIdentity device;
  bool deviceKnown = false;  // command 0 answered first (always so in the program's batches)
  std::string tag;           // the device's tag as last read
  std::vector<WrittenField> fields;
};

class IWriteObserver {
 public:
  virtual ~IWriteObserver() = default;
  // On the user-interface thread, before the batch goes on.
  virtual void OnWrite(const WriteReport& report) = 0;
};

class CChangeWatch {
 public:
  void SetObserver(IWriteObserver* observer) { observer_ = observer; }
  IWriteObserver* observer() const { return observer_; }

  // A command of a batch ended at `atMs`, with the record as it stands after its
  // answer. A write's new values are those its request carried.
  void CommandEnded(const DeviceRecord& record, const Request& request,
                    const CommandOutcome& outcome, std::uint64_t atMs = 0);
  // The same for a request without parameters (a read, or 36, 37, 42).
  void CommandEnded(const DeviceRecord& record, const CommandOutcome& outcome);
  // Another port or device: what was known is no longer so.
  void Forget();

  // The value last read or written, if any (tests, and the window's views).
  const std::string* Known(const std::string& field) const;
  // The device the last command 0 answered for, if any.
  const DeviceIdentity* device() const { return deviceKnown_ ? &device_ : nullptr; }
  // Where the values are kept, one entry per device: the watch compares a write
  // against it, and the pages ask it what changed since they showed a value.
  const CDeviceModel& model() const { return model_; }

 private:
  void Learn(const DeviceRecord& record, std::uint8_t command, std::uint64_t atMs);

  IWriteObserver* observer_ = nullptr;
  bool deviceKnown_ = false;
  DeviceIdentity device_;
  CDeviceModel model_;
};

}  // namespace hart
