// A device's whole configuration as a technician keeps it in a file: what command 0
// tells of the device, every value the pages read and can write, and where and when
// it was read. Comparing it with a device, and writing back only what differs through
// the pages' own checks and batches. Plain C++: the file format lives in ConfigFile.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Batches.h"
#include "DeviceRecord.h"
#include "HartProtocol.h"
#include "SensorTypeTable.h"

// What command 0 answers about the device.
struct DeviceIdentity {
  int manufacturer = 0;
  int deviceType = 0;
  std::uint32_t deviceId = 0;  // 24 bits
  int pollingAddress = 0;
  int universalRevision = 0;
  int deviceRevision = 0;
  int softwareRevision = 0;
  int hardwareRevision = 0;
};

// A key of a newer file that this program does not know: kept, reported, written again.
struct UnknownKey {
  std::string section;  // empty: at the top of the file
  std::string key;
  std::string json;  // the value as compact JSON text
};

struct DeviceConfiguration {
  DeviceIdentity identity;
  // This tool's transmitter family: sensors and display belong to the configuration.
  // Any other device holds the universal set only (output, texts, long tag).
  bool family = true;
  std::string longTag;   // HART 6/7: up to 32 characters; empty where the device has none
  std::string readTime;  // UTC, "2026-12-15T07:30:00Z"
  std::string readPort;

  // Sensors, as the sensor setup page shows them. Single sensor: sensor 2, the work mode
  // and the output sensor are absent (empty name, -1).
  std::string sensor1Type;
  int sensor1Wires = -1;  // wire list index: 0 "2 Wire", 1 "3 Wire", 2 "4 Wire"; -1 none
  float sensor1Offset = 0;
  std::string sensor2Type;  // empty: no second sensor
  int sensor2Wires = -1;
  float sensor2Offset = 0;
  int workMode = -1;      // 0 backup .. 3 independent; -1 single sensor
  int outputSensor = -1;  // 0 sensor 1, 1 sensor 2; only in independent mode

  // Output
  std::uint8_t unitCode = 0;
  float lowerRange = 0;
  float upperRange = 0;
  float damping = 0;

  // Display and alarm: list indexes, -1 when the device holds none of the list's items.
  int displayMode = -1;
  int decimals = -1;
  int alarm = -1;

  // Identification
  std::string tag;
  std::string descriptor;
  std::string message;
  int year = 0, month = 0, day = 0;
  std::string finalAssembly;  // six upper-case hexadecimal digits

  std::vector<UnknownKey> unknown;

  bool DoubleSensor() const { return !sensor2Type.empty(); }
};

// A device takes damping times from 0 to 32 seconds.
inline constexpr double kMaxDampingSeconds = 32.0;
inline bool DampingAllowed(double seconds) {
  return seconds >= 0.0 && seconds <= kMaxDampingSeconds;  // false for NaN
}

// The commands that read the configuration of the device command 0 found: the family's
// whole set (also before any command 0 was answered), or the universal set (with the
// long tag from HART 6 on).
std::vector<std::uint8_t> ConfigurationReadBatch(const DeviceRecord& r);

// The configuration in the record after its read batch, decoded as the pages show it.
DeviceConfiguration ConfigurationFromRecord(const DeviceRecord& r, const SensorTypeTable& table);

// ---- Fields --------------------------------------------------------------------

enum class FieldKind {
  kConfiguration,  // written back whenever it differs
  kIdentity,       // identity texts and polling address: written only when asked
  kDevice,         // what the device is: never written
};

enum class ConfigField {
  kManufacturer,
  kDeviceType,
  kDeviceId,
  kUniversalRevision,
  kDeviceRevision,
  kSoftwareRevision,
  kHardwareRevision,
  kPollingAddress,
  kSensor1Type,
  kSensor1Wires,
  kSensor1Offset,
  kSensor2Type,
  kSensor2Wires,
  kSensor2Offset,
  kWorkMode,
  kOutputSensor,
  kUnit,
  kLowerRange,
  kUpperRange,
  kDamping,
  kDisplayMode,
  kDecimals,
  kAlarm,
  kTag,
  kDescriptor,
  kMessage,
  kDate,
  kFinalAssembly,
  kLongTag,
};

struct FieldInfo {
  ConfigField field;
  const char* section;  // of the file
  const char* key;      // of the file and of the command line's JSON
  FieldKind kind;
  std::uint8_t writeCommand;  // 0: never written
};

// Every field in the order of the tables.
const std::vector<FieldInfo>& ConfigFields();
const FieldInfo& InfoOf(ConfigField field);
// "sensors.sensor1_type".
std::string FieldPath(ConfigField field);

// Names of the list choices as the file and the command line write them.
extern const char* const kWorkModeNames[4];     // backup, average, difference, independent
extern const char* const kDisplayModeNames[3];  // pv, current, percent
extern const char* const kAlarmNames[2];        // high, low

// A field's value as a person reads it ("-" when absent); floats as their shortest text.
std::string FieldText(const DeviceConfiguration& c, ConfigField field);
bool FieldEqual(const DeviceConfiguration& a, const DeviceConfiguration& b, ConfigField field);

struct ComparedField {
  ConfigField field;
  std::string file;
  std::string device;
  bool differs;
};
std::vector<ComparedField> CompareConfigurations(const DeviceConfiguration& file,
                                                 const DeviceConfiguration& device);
// True when no configuration or identity field differs (what the device is may).
bool ConfigurationsEqual(const std::vector<ComparedField>& compared);

// Another manufacturer, device type or device revision: its commands may mean other
// things, so writing the file into it takes a confirmation.
bool OtherKindOfDevice(const DeviceIdentity& file, const DeviceIdentity& device);

// ---- Write-back ----------------------------------------------------------------

// The batches that write what differs: each page's own batch with the write commands
// of equal fields left out, in the order sensors (ending with the device reset),
// damping, identification, final assembly number, polling address (last: the device
// answers at the new address afterwards).
std::vector<std::vector<std::uint8_t>> PlanWriteBack(const DeviceConfiguration& file,
                                                     const DeviceConfiguration& device,
                                                     bool withIdentity);

// The file's values as the pages collect them, into `proposal`: a copy of the device
// record as kConfigurationRead left it, never the record itself. Its polling address
// becomes the file's. The requests of the plan carry its values (WriteRequest,
// SensorSetup.h). The sensor values go through the sensor page's checks: the "String"
// key of a refusal (nothing may be sent then), or nullptr.
const char* PrepareWriteBack(const DeviceConfiguration& file, const SensorTypeTable& table,
                             DeviceRecord& proposal);

// The field a sensor-page refusal names.
ConfigField FieldOfRefusal(const char* key);

// How one write command ended.
struct WriteOutcome {
  std::uint8_t command;
  enum State { kNotSent, kAnswered, kFailed } state = kNotSent;
  std::string reason;  // for kFailed
};

// Why a write command failed, from how the engine ended it: a refusal names the
// device's reason and response code; without an outcome it is a missing answer.
std::string FailedWriteReason(const CommandOutcome* outcome);

// Carries a write-back plan out one command at a time, as a page's callback runs its
// batch: the next command once the last was answered, nothing more of a batch after a
// failure, and nothing more at all when command 0 goes unanswered (the device is gone).
class WriteBackRun {
 public:
  // `newPollingAddress`: what the plan's command 6 sends.
  explicit WriteBackRun(std::vector<std::vector<std::uint8_t>> plan,
                        std::uint8_t newPollingAddress = 0);
  // The command to send next; -1 when the plan is through.
  int Next() const;
  // The outcome of the command Next() gave. After an answered command 6, the polling
  // address the device answers at from now on: the requests' target moves there.
  std::optional<std::uint8_t> Done(bool ok, const CommandOutcome* outcome = nullptr);
  bool DeviceGone() const { return gone_; }
  // Commands of the plan, and how many have been handled: for a progress bar.
  int Total() const;
  int Handled() const { return handled_; }
  // One entry per write command of the plan (not 0 and 42), in plan order.
  const std::vector<WriteOutcome>& outcomes() const { return outcomes_; }

 private:
  void SkipRestOfBatch();

  std::vector<std::vector<std::uint8_t>> plan_;
  std::uint8_t newPollingAddress_ = 0;
  std::size_t batch_ = 0;
  std::size_t index_ = 0;
  int handled_ = 0;
  bool gone_ = false;
  std::vector<WriteOutcome> outcomes_;
};

enum class WriteStatus {
  kUnchanged,    // file and device agreed already
  kWritten,      // sent, answered, and read back as the file has it
  kRefused,      // the device did not take it (failed command, or read back otherwise)
  kNotSent,      // an earlier command of its batch failed
  kSkipped,      // identity without the option
  kUnconfirmed,  // answered, but the read-back failed
};
const char* WriteStatusName(WriteStatus status);  // "written", ...

struct WriteResult {
  ConfigField field;
  WriteStatus status;
  std::string detail;  // refused: the reason or what the device kept
};
// One row per writable field. `after` is null when the read-back failed.
std::vector<WriteResult> WriteBackResults(const DeviceConfiguration& file,
                                          const DeviceConfiguration& before,
                                          const DeviceConfiguration* after, bool withIdentity,
                                          const std::vector<WriteOutcome>& outcomes);
