/*
 * Turns write reports and configuration snapshots into queued records for a CHistoryWriter, and
 * opens a CDeviceHistory on the caller's thread for checks, waiting 30 seconds between failed
 * opening attempts. Queue starts the writer when needed, appends to its queue file and posts; the
 * writer's news comes back through Update, which adds what was delivered to recorded_. Said counts
 * records that go straight to the history, and last_ always holds the latest outcome. SetLocator
 * drops the writer and the open history, so both are made again for the new database on next use.
 */
#include "ChangeRecorder.h"

#include "LanguageUnits.h"

namespace records {

namespace {

constexpr auto kReopenPause = std::chrono::seconds(30);

// A write the device dropped counts as refused; every result without a confirmation becomes
// kNoAnswer, as does a value outside the enum after the switch.
ChangeOutcome OutcomeOf(CommandResult result) {
  switch (result) {
    case CommandResult::kOk:
      return ChangeOutcome::kWritten;
    case CommandResult::kWarning:
      return ChangeOutcome::kWarning;
    case CommandResult::kRefused:
    case CommandResult::kDropped:  // accepted, then given up by the device
      return ChangeOutcome::kRefused;
    case CommandResult::kNoAnswer:
    case CommandResult::kPortLost:
    case CommandResult::kBusy:
    case CommandResult::kDamagedRequests:
    case CommandResult::kDelayedTimeout:  // may still be carried out: not confirmed
      return ChangeOutcome::kNoAnswer;
  }
  return ChangeOutcome::kNoAnswer;
}

}  // namespace

// Manufacturer, expanded device type, device id and tag together make the key.
DeviceKey KeyOf(const hart::DeviceIdentity& device, const std::string& tag) {
  return {device.manufacturer, device.expandedDeviceType, device.deviceId,
          QString::fromStdString(tag)};
}

DeviceKey KeyOf(const DeviceRecord& record) {
  return KeyOf(hart::IdentityOf(record), record.tag);
}

CChangeRecorder::CChangeRecorder(DatabaseLocator where) : where_(std::move(where)) {}
CChangeRecorder::~CChangeRecorder() = default;

void CChangeRecorder::SetLocator(const DatabaseLocator& where) {
  // What waits for the old database stays in its queue file for the next time it is used.
  writer_.reset();
  queue_ = {};
  delivered_ = 0;
  history_.reset();
  where_ = where;
  retryAt_ = {};
  openFailure_ = {};
}

CDeviceHistory* CChangeRecorder::history() {
  // An open history is reused as it is.
  if (history_ && history_->isOpen()) return history_.get();
  const auto now = std::chrono::steady_clock::now();
  // Within the pause after a failed opening, null is returned at once with the stored failure: a
  // failure at time t makes every call before t + 30 s fail without trying, and the first call
  // after tries again.
  if (!openFailure_.ok() && now < retryAt_) {
    last_ = openFailure_;
    return nullptr;
  }
  auto opened = std::make_unique<CDeviceHistory>();
  // Also set on success, which ends the pause condition above.
  openFailure_ = opened->Open(where_);
  last_ = openFailure_;
  if (!openFailure_.ok()) {
    retryAt_ = now + kReopenPause;
    return nullptr;
  }
  history_ = std::move(opened);
  return history_.get();
}

Origin CChangeRecorder::MakeOrigin() const {
  Origin origin;
  origin.time = QDateTime::currentDateTimeUtc();
  origin.user = LoginName();
  origin.computer = ComputerName();
  // A place source, when set, wins over the fixed place.
  origin.place = placeSource_ ? placeSource_() : place_;
  origin.program = program_;
  return origin;
}

Status CChangeRecorder::Said(Status status) {
  last_ = status;
  if (status.ok()) {
    ++recorded_;
  } else {
    ++failed_;
    if (onFailure_) onFailure_(status.error);
  }
  return status;
}

void CChangeRecorder::OnWrite(const hart::WriteReport& report) {
  const Origin origin = MakeOrigin();
  std::vector<ChangeRecord> changes;
  // One record per written field, all sharing the report's origin, command, response code and
  // outcome.
  for (const hart::WrittenField& field : report.fields) {
    ChangeRecord c;
    c.origin = origin;
    c.device = KeyOf(report.device, report.tag);
    c.field = QString::fromStdString(field.name);
    c.oldKnown = field.oldKnown;
    // The history keeps the range unit as the language of the program that wrote it
    // words it, as it always has.
    const bool unit = field.name == "range_unit";
    c.oldValue = QString::fromStdString(unit ? CelsiusInLanguage(field.oldValue) : field.oldValue);
    c.newValue = QString::fromStdString(unit ? CelsiusInLanguage(field.newValue) : field.newValue);
    c.command = report.command;
    c.responseCode = report.responseCode;
    c.outcome = OutcomeOf(report.result);
    changes.push_back(std::move(c));
  }
  // A report without fields queues nothing.
  if (changes.empty()) return;
  QueuedRecord record;
  record.changes = std::move(changes);
  Queue(record, QStringLiteral("the change was not recorded"));
}

Status CChangeRecorder::RecordSnapshot(const DeviceKey& device, const QByteArray& json) {
  QueuedRecord record;
  record.snapshot = SnapshotRecord{0, MakeOrigin(), device, json};
  return Queue(record, QStringLiteral("the configuration was not recorded"));
}

Status CChangeRecorder::Queue(const QueuedRecord& record, const QString& what) {
  Start();
  // A refused append is counted here as failed; an accepted record is counted only later, by
  // Update, once the writer has delivered it.
  if (const Status queued = writer_->queue().Append(record); !queued) {
    // Neither the queue nor (most likely) the database beside it can take it.
    ++failed_;
    last_ = Status::Fail(QStringLiteral("%1: %2").arg(what, queued.error));
    if (onFailure_) onFailure_(last_.error);
    return last_;
  }
  // Wakes the writer to send what the queue now holds.
  writer_->Post();
  return Status::Ok();
}

void CChangeRecorder::Start() {
  if (writer_) return;
  // The news callback runs on the writer thread and reads onNews_ each time it fires.
  writer_ = std::make_unique<CHistoryWriter>(where_, [this] {
    if (onNews_) onNews_();
  });
}

QueueState CChangeRecorder::Update() {
  if (!writer_) return queue_;
  queue_ = writer_->state();
  const bool sent = queue_.delivered > delivered_;
  // The writer's delivered count only grows, so the difference is what arrived since the last
  // call: delivered_ 3 and a state of 5 add 2 to recorded_.
  recorded_ += queue_.delivered - delivered_;
  delivered_ = queue_.delivered;
  // last_ becomes a failure while something waits with a reason; it becomes Ok only when something
  // was delivered, and otherwise stays as it was.
  if (queue_.waiting > 0 && !queue_.why.isEmpty())
    last_ = Status::Fail(WaitingText());
  else if (sent)
    last_ = Status::Ok();
  return queue_;
}

QueueState CChangeRecorder::Settle(int ms) {
  if (writer_) writer_->Settle(ms);
  return Update();
}

QString CChangeRecorder::WaitingText() const {
  // Empty while nothing waits, or while records wait with no reason given.
  if (queue_.waiting == 0 || queue_.why.isEmpty()) return {};
  const QString what = queue_.waiting == 1
                           ? QStringLiteral("1 record waits for the device history")
                           : QStringLiteral("%1 records wait for the device history")
                                 .arg(queue_.waiting);
  // Singular or plural follows the count, e.g. "1 record waits ... it is kept ... takes it".
  return QStringLiteral("%1 (%2); %3 kept in %4 and written when the database takes %5")
      .arg(what, queue_.why,
           queue_.waiting == 1 ? QStringLiteral("it is") : QStringLiteral("they are"),
           QueuePath(where_), queue_.waiting == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}

Status CChangeRecorder::RecordCheck(CheckRecord& check) {
  CDeviceHistory* history = this->history();
  // Checks go straight to the history, not through the queue, and fail with the reason history()
  // left in last_.
  if (!history)
    return Said(Status::Fail(QStringLiteral("the check was not recorded: %1").arg(last_.error)));
  const Origin made = MakeOrigin();
  Origin& o = check.origin;
  // Only empty fields are filled; whatever the caller set is kept.
  if (!o.time.isValid()) o.time = made.time;
  if (o.user.isEmpty()) o.user = made.user;
  if (o.computer.isEmpty()) o.computer = made.computer;
  if (o.place.isEmpty()) o.place = made.place;
  if (o.program.isEmpty()) o.program = made.program;
  return Said(history->RecordCheck(check));
}

}  // namespace records
