// Keeps every write the change watch reports in the device history, after the device
// answered, refusals and unanswered writes too. A write's changes go into the queue
// file beside the history at once and reach the database on the history's writer
// thread (HistoryWriter.h): the batch and the window never wait for the database. A
// change the database cannot take now waits in the queue and goes later, in order and
// once; whoever shows the history's state (a status line, standard error) is told
// while anything waits. The device write is never undone when its record cannot be
// kept: a change that cannot even be queued is told as a failure.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "ChangeWatch.h"
#include "DeviceHistory.h"
#include "HistoryWriter.h"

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
  // Told, on the caller's thread, when a record could not be kept (not even queued).
  void SetFailureHandler(std::function<void(const QString& why)> handler) {
    onFailure_ = std::move(handler);
  }
  // Called on the writer thread when what waits changed: the owner then calls
  // Update() on its own thread (a window posts it to its event loop).
  void SetNewsHandler(std::function<void()> handler) { onNews_ = std::move(handler); }

  void OnWrite(const hart::WriteReport& report) override;
  // A whole configuration as read (the configuration file's JSON), through the queue.
  Status RecordSnapshot(const DeviceKey& device, const QByteArray& json);

  // Starts the writer: what an earlier program left in the queue goes now.
  void Start();
  // The writer's news, on the owner's thread: what waits and why; recordedCount()
  // counts what the writer put in the database.
  QueueState Update();
  // Waits up to `ms` for the writer to send what waits (the command line before it
  // ends; tests); the state then.
  QueueState Settle(int ms);
  // While records wait because the database did not take them: "2 records wait for
  // the device history (why); they are kept in FILE and written when the database
  // takes them." Empty otherwise (also while they are merely on their way).
  QString WaitingText() const;
  QString queuePath() const { return QueuePath(where_); }
  // A loop check or calibration; origin fields left empty are filled in.
  Status RecordCheck(CheckRecord& check);

  // The history on the caller's thread (reading, checks), opened on first use; null
  // with the reason in lastStatus() when it cannot be opened.
  CDeviceHistory* history();
  // How the last record or opening went.
  const Status& lastStatus() const { return last_; }
  int recordedCount() const { return recorded_; }
  int failedCount() const { return failed_; }

 private:
  Origin MakeOrigin() const;
  Status Said(Status status);
  Status Queue(const QueuedRecord& record, const QString& what);

  DatabaseLocator where_;
  std::unique_ptr<CDeviceHistory> history_;
  QString place_;
  std::function<QString()> placeSource_;
  QString program_;
  std::function<void(const QString&)> onFailure_;
  std::function<void()> onNews_;
  std::unique_ptr<CHistoryWriter> writer_;
  QueueState queue_;
  int delivered_ = 0;
  Status last_;
  int recorded_ = 0;
  int failed_ = 0;
  // After a failed opening the next try waits a little: a server that is down must
  // not hold every write for its connection time-out.
  std::chrono::steady_clock::time_point retryAt_{};
  Status openFailure_;
};

}  // namespace records
