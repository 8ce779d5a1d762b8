// The local queue of records on their way to the device history: a file beside the
// history. Every change is put here first, then written to the database by the
// history's writer thread; a record the database cannot take now (a server that does
// not answer, a table another session holds) waits here and goes later, in order, and
// once. Several programs may share the file: appends and marks are made under a lock,
// and only one program at a time sends what waits.
//
// One record a line: a mark, a space, the record as JSON. The mark is 'W' (waiting),
// 'A' (being sent: it may have reached the database) or 'D' (in the database). Marks
// are changed in place; once nothing waits the file is emptied.
#pragma once

#include <QString>
#include <vector>

#include "DeviceHistory.h"

namespace records {

// One write's changes (one transaction), or one configuration snapshot.
struct QueuedRecord {
  qint64 offset = -1;  // of its mark in the file
  char mark = 'W';
  std::vector<ChangeRecord> changes;
  std::optional<SnapshotRecord> snapshot;
};

// Where the queue of the history at `where` lives: beside the file, or beside the
// default file for a server (one queue a server and database).
QString QueuePath(const DatabaseLocator& where);

// The record as a queue line (without mark and newline), and back.
QByteArray QueueLine(const QueuedRecord& record);
std::optional<QueuedRecord> ParseQueueLine(const QByteArray& line);

class CHistoryQueue {
 public:
  explicit CHistoryQueue(QString path) : path_(std::move(path)) {}
  const QString& path() const { return path_; }

  // Adds a record at the end (its folder made when missing). Any thread.
  Status Append(const QueuedRecord& record);
  // The records not yet in the database, oldest first.
  Result<std::vector<QueuedRecord>> Waiting() const;
  // Sets the mark of the record at `offset`.
  Status Mark(qint64 offset, char mark);
  // Empties the file when nothing in it waits.
  void EmptyWhenDone();
  // To the disk.
  void Sync();

 private:
  QString path_;
};

// Only one program sends a queue's records at a time: held while it does.
class CQueueSender {
 public:
  explicit CQueueSender(const QString& queuePath);
  ~CQueueSender();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace records
