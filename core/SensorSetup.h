// The decisions of the sensor setup page, apart from its widgets: what an Update
// collects (into a set-up of the record's shape, never the device record itself) and
// checks before anything is sent, the requests that carry it, how a read
// configuration is shown, and which output range a sensor type proposes. The window
// page and the command line share them.
#pragma once

#include <optional>
#include <string>

#include "Batches.h"
#include "DeviceRecord.h"
#include "SensorTypeTable.h"

enum WorkMode { kBackup = 0, kAverage = 1, kDifference = 2, kIndependent = 3 };

// What the page's controls show. Selection indexes are -1 when nothing is selected.
struct SensorForm {
  int doubleSensor = 0;
  int workMode = kBackup;
  std::string sensor1Name = "PT100";
  std::string sensor2Name = "PT100";
  int wire1 = 1;  // 0 "2 Wire", 1 "3 Wire", 2 "4 Wire"
  int wire2 = 1;
  int outputSensor = -1;  // 0 sensor 1, 1 sensor 2
  double offset1 = 0;
  double offset2 = 0;
  bool offset1InMicroamps = true;  // "I": offset entered in µA of loop current
  bool offset2InMicroamps = true;
  double zero = 0;
  double span = 0;
  std::string unitText;
  double damping = 0;
  int displayMode = -1;
  int decimals = -1;
  int alarm = -1;
};

// Update, first step: the form into the record, as the page collects it.
void CollectSensorUpdate(const SensorForm& form, const SensorTypeTable& table, DeviceRecord& r);

// The checks on what was collected; the "String" key of the first failure, or nullptr.
const char* ValidateSensorUpdate(const DeviceRecord& r, int doubleSensor, int workMode);

// Update, last step before sending: offsets entered in µA become output units (16 000 µA
// is the whole range) and the display and alarm choices go into the record. With no
// alarm item selected the record keeps the direction last read from the device.
void CompleteSensorUpdate(const SensorForm& form, DeviceRecord& r);

// After CompleteSensorUpdate (offsets in output units): an offset larger than the width
// of its sensor type's input range means nothing the sensor can read, and would drive
// the loop to its end. "OffsetRangeErr", or nullptr. Without a second sensor its offset
// is held to the first sensor's width.
const char* ValidateSensorOffsets(const DeviceRecord& r, const SensorTypeTable& table);

// The request of a page's write command carrying the values of `values` (a set-up
// collected as above, or a configuration file's): 35 the range, 186 the sensors, 187
// the display, 34 the damping, 17 the message, 18 tag, descriptor and date, 19 the
// final assembly number, 22 the long tag, 6 `values.pollingAddress`. Any other number
// is a request without values.
hart::Request WriteRequest(std::uint8_t command, const DeviceRecord& values);
// The sensor page's update batch (range, sensors, display, reset) for `setup`.
batches::Requests SensorUpdateRequests(const DeviceRecord& setup);

// The form after a read of 15, 147 and 146.
void ShowReadConfiguration(const DeviceRecord& r, const SensorTypeTable& table, SensorForm& form);

struct RangeProposal {
  double lower;
  double upper;
  std::string unit;
};
// The output range a sensor type proposes: its limits as whole numbers and its unit.
std::optional<RangeProposal> ProposeRange(const SensorTypeTable& table, const std::string& name);

// The list position of a type name in SensorListOrder, or -1.
int ListPositionOfName(const std::string& name);

// "0...10KOhm" is in the lists but the transmitter's input does not take it: choosing
// it is refused ("R10KErr") and the list falls back to its first type ("PT100").
inline constexpr int kRefusedTypePosition = 23;
inline constexpr int kFallbackTypePosition = 0;
inline bool SensorTypeRefused(int position) {
  return position == kRefusedTypePosition;
}

// The wire choice a sensor list gets when its type is chosen: "3 Wire" where a wire
// count applies, none otherwise.
inline constexpr int kDefaultWire = 1;
inline int WireChoiceForType(int position) {
  return WireCountSelectable(position) ? kDefaultWire : -1;
}

// A type chosen in sensor `sensor`'s list (1 or 2), as the page carries it out: the
// wire list offers "3 Wire" for a type with wires and nothing for the others, and the
// output range and unit follow the sensor that drives the output (sensor 1 outside
// independent mode). Returns "R10KErr" for "0...10KOhm", which is never offered, and
// then changes nothing.
const char* ChooseSensorType(SensorForm& form, int sensor, const std::string& name,
                             const SensorTypeTable& table);

// The output sensor chosen in independent mode (0 sensor 1, 1 sensor 2): the output
// range and unit follow that sensor's type.
void ChooseOutputSensor(SensorForm& form, int outputSensor, const SensorTypeTable& table);
