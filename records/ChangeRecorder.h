// Keeps every write the change watch reports in the device history, after the device
// answered, refusals and unanswered writes too. The device write is never undone
// when its record cannot be kept: the failure is told to whoever shows it (a status
// line, a box, standard error) and the next record tries again.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "ChangeWatch.h"
#include "DeviceHistory.h"

namespace records {

// The history's key of the device command 0 described.
DeviceKey KeyOf(const hart::DeviceIdentity& device, const std::string& tag = {});
DeviceKey KeyOf(const DeviceRecord& record);

class CChangeRecorder : public hart::IWriteObserver {
 public:
  explicit CChangeRecorder(DatabaseLocator where = DatabaseLocator::Default());
  ~CChangeRecorder() override;

  // Another database: the open one is closed, the new one opened at the next record.
  void SetLocator(const DatabaseLocator& where);
  const DatabaseLocator& locator() const { return where_; }
  // The port or gateway ("COM5 (/dev/ttyUSB0)", "hartip://10.20.0.15:5094").
  void SetPlace(const QString& place) { place_ = place; }
  // Or asked at each record, for a window whose port changes.
  void SetPlaceSource(std::function<QString()> source) { placeSource_ = std::move(source); }
  // "window" or "cli".
  void SetProgram(const QString& program) { program_ = program; }
  // Told, on the caller's thread, when a record could not be kept.
  void SetFailureHandler(std::function<void(const QString& why)> handler) {
    onFailure_ = std::move(handler);
  }

  void OnWrite(const hart::WriteReport& report) override;
  // A whole configuration as read (the configuration file's JSON).
  Status RecordSnapshot(const DeviceKey& device, const QByteArray& json);
  // A loop check or calibration; origin fields left empty are filled in.
  Status RecordCheck(CheckRecord& check);

  // The history, opened on first use; null with the reason in lastStatus() when it
  // cannot be opened.
  CDeviceHistory* history();
  // How the last record or opening went.
  const Status& lastStatus() const { return last_; }
  int recordedCount() const { return recorded_; }
  int failedCount() const { return failed_; }

 private:
  Origin MakeOrigin() const;
  Status Said(Status status);

  DatabaseLocator where_;
  std::unique_ptr<CDeviceHistory> history_;
  QString place_;
  std::function<QString()> placeSource_;
  QString program_;
  std::function<void(const QString&)> onFailure_;
  Status last_;
  int recorded_ = 0;
  int failed_ = 0;
  // After a failed opening the next try waits a little: a server that is down must
  // not hold every write for its connection time-out.
  std::chrono::steady_clock::time_point retryAt_{};
  Status openFailure_;
};

}  // namespace records
