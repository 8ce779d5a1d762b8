// The device history: every change made to a field device, the configurations read
// from it, and its loop checks and calibrations, kept in one database (a file of our
// own by default, or a server the team shares). Qt Core and Qt SQL only: the window,
// the command line and the reports all reach the database through this class.
//
// Nothing here throws: every call answers with a Status (or a Result) that says what
// went wrong in words a technician can act on.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DatabaseLocator.h"
#include "Status.h"

namespace records {

// A field device as HART identifies it: the three numbers that make its unique
// identifier. The tag is only what it was last seen under.
struct DeviceKey {
  int manufacturer = 0;        // manufacturer identification code
  int deviceType = 0;          // expanded device type (16 bits)
  std::uint32_t deviceId = 0;  // 24-bit device identification number
  QString tag;                 // the device's tag when last recorded (not part of the key)

  bool SameDevice(const DeviceKey& o) const {
    return manufacturer == o.manufacturer && deviceType == o.deviceType && deviceId == o.deviceId;
  }
  // "0x26/0x2610/0x00A1B2": manufacturer, expanded device type, device id.
  QString Text() const;
};

// Who did it, where, from which program. Filled by the store from the login name and
// the computer's name when left empty; the place is the port or gateway.
struct Origin {
  QDateTime time;    // UTC; now when invalid
  QString user;      // login name
  QString computer;  // host name
  QString place;     // "COM5 (/dev/ttyUSB0)" or "hartip://10.20.0.15:5094"
  QString program;   // "window", "cli"
};

// How the device answered a write.
enum class ChangeOutcome {
  kWritten,   // carried out (response code 0)
  kWarning,   // carried out with a warning (the response code says which)
  kRefused,   // the device refused it: nothing changed
  kNoAnswer,  // sent, but no answer came: the device may or may not have taken it
};
// "written", "warning", "refused", "no answer" (as stored and as the JSON shows it).
QString OutcomeText(ChangeOutcome outcome);
std::optional<ChangeOutcome> OutcomeFromText(const QString& text);

// One field of a device written once.
struct ChangeRecord {
  std::int64_t id = 0;  // given by the store
  Origin origin;
  DeviceKey device;
  QString field;          // "tag", "lower_range_value", "sensor1_type", ...
  QString oldValue;       // as read from the device before the write
  bool oldKnown = false;  // false: the field was not read before the write
  QString newValue;       // as written
  int command = -1;       // HART command number that carried it
  int responseCode = 0;   // of the device's answer (0 when none came)
  ChangeOutcome outcome = ChangeOutcome::kWritten;
};

// Which of the history's users and places, devices and fields a change names, as
// numbers from 0 that hold for one reading (-1: the history has no such row). Changes
// with the same number have the same texts there: a long listing works out each once.
struct ChangeParts {
  int origin = -1;  // user, computer, place and program together
  int device = -1;  // the device and its tag
  int field = -1;
};

// A whole configuration as read from the device, in the configuration file's JSON.
struct SnapshotRecord {
  std::int64_t id = 0;
  Origin origin;
  DeviceKey device;
  QByteArray json;  // the configuration file's text
};

// What a check compares.
enum class CheckKind {
  kLoopCurrent,  // fixed loop current against a reference meter, in mA
  kSensor,       // the device's reading against a reference temperature or value
};
QString CheckKindText(CheckKind kind);  // "loop_current", "sensor"
std::optional<CheckKind> CheckKindFromText(const QString& text);

// Before or after the adjustment.
enum class CheckStage { kAsFound, kAsLeft };
QString CheckStageText(CheckStage stage);  // "as_found", "as_left"
std::optional<CheckStage> CheckStageFromText(const QString& text);

// One point of a check.
struct CheckPoint {
  double nominal = 0;   // what was set: the fixed current, the reference temperature
  double expected = 0;  // what the reading should be
  double measured = 0;  // what the meter (or the device) showed
  double error = 0;     // measured - expected, in the check's unit
  bool passed = false;
};

// A loop check or a calibration check with its points.
struct CheckRecord {
  std::int64_t id = 0;
  Origin origin;
  DeviceKey device;
  CheckKind kind = CheckKind::kLoopCurrent;
  CheckStage stage = CheckStage::kAsFound;
  QString unit;           // "mA", "degC", ...
  double tolerance = 0;   // allowed |error|
  QString toleranceText;  // as the technician gave it: "0.1%", "0.02 mA"
  bool passed = false;    // every point passed
  QString reference;      // the reference instrument (make, serial number)
  QString note;
  std::vector<CheckPoint> points;
};

// Which records a query asks for. Empty filters take everything.
struct HistoryQuery {
  std::optional<DeviceKey> device;  // this device only (tag ignored)
  QString deviceText;               // or: a device id (decimal or 0x hex), a key's Text(), or a tag
  QDateTime since;                  // from this time on (invalid: from the beginning)
  QDateTime until;                  // before this time (invalid: up to now)
  int limit = 0;                    // the newest `limit` (0: all), returned oldest first
};

// The longest a server may take over one statement (a table another session holds
// is waited for a second less); the history's writer gives up on the connection a
// second after it.
inline constexpr int kStatementLimitMs = 5000;

// The one history store. Not shared between threads: every thread (or process)
// opens its own; the database serialises the writers.
class CDeviceHistory {
 public:
  CDeviceHistory();
  ~CDeviceHistory();
  CDeviceHistory(const CDeviceHistory&) = delete;
  CDeviceHistory& operator=(const CDeviceHistory&) = delete;

  // Opens (and on first use makes) the database, bringing its tables up to the
  // current layout. Closes whatever was open before.
  Status Open(const DatabaseLocator& where);
  void Close();
  bool isOpen() const;
  // Where it is, without any password: for messages and the status bar.
  QString description() const;
  // The layout's version in the database, and the one this program writes.
  int schemaVersion() const;
  static int CurrentSchemaVersion();

  // Each record is committed to disk (or the server) before the call returns. Ids of
  // the new rows are written back into the records.
  Status RecordChange(ChangeRecord& change);
  Status RecordChanges(std::vector<ChangeRecord>& changes);  // one transaction
  Status RecordSnapshot(SnapshotRecord& snapshot);
  Status RecordCheck(CheckRecord& check);

  // Oldest first.
  Result<std::vector<ChangeRecord>> Changes(const HistoryQuery& query);
  // The same, one at a time, without holding them all (long listings).
  Status ForEachChange(const HistoryQuery& query,
                       const std::function<void(const ChangeRecord&)>& each);
  // The same with the numbers of each change's repeated parts, for a listing that
  // works out their text once.
  Status ForEachChange(const HistoryQuery& query,
                       const std::function<void(const ChangeRecord&, const ChangeParts&)>& each);
  Result<std::vector<SnapshotRecord>> Snapshots(const HistoryQuery& query);
  Result<std::vector<CheckRecord>> Checks(const HistoryQuery& query);
  // The newest check of a device of the given kind (any stage), if any.
  Result<std::optional<CheckRecord>> LatestCheck(const DeviceKey& device, CheckKind kind);
  // Every device the history knows, with the tag it was last seen under.
  Result<std::vector<DeviceKey>> Devices();

  // Whether records sent before, when it was not known whether they arrived, are there
  // (a write's changes by their time, device, field and value; a snapshot by its time,
  // device and origin).
  Result<bool> HoldsChanges(const std::vector<ChangeRecord>& changes);
  Result<bool> HoldsSnapshot(const SnapshotRecord& snapshot);
  // The server connection's socket (-1 for a file): the writer thread's watchdog
  // shuts it when a statement outlasts its limit.
  int socket() const;
  // Told the socket as soon as a server connection is made, before the layout is
  // checked, so that a watchdog covers the opening too.
  void SetConnectedHandler(std::function<void(int socket)> handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// The login name and the computer's name, as records carry them.
QString LoginName();
QString ComputerName();

}  // namespace records
