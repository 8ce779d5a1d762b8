/*
 * Keeps the on-disk queue between the program and the device history, one record a line: a mark
 * byte, a space and compact JSON, appended under an exclusive flock. Waiting reads under a shared
 * lock and returns each 'W' or 'A' record with the byte offset of its mark. Mark later overwrites
 * that byte in place, and EmptyWhenDone truncates the file once no complete line is still 'W' or
 * 'A'. Row ids are not kept, since the database assigns them. CQueueSender takes a separate
 * non-blocking lock on a '.sending' file beside the queue, so only its holder sends.
 */
#include "HistoryQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>

namespace records {

namespace {

// Read straight after the failing call, before anything else can change errno.
QString Errno() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

// An open descriptor holding the file's lock for the length of one change of it.
class CLocked {
 public:
  // The lock call waits for other holders (no LOCK_NB). A file made here gets mode 0600, and a
  // failed lock leaves fd -1 with errno set by flock.
  CLocked(const QString& path, int flags, int lock) {
    fd_ = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, lock) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CLocked() {
    // The flock lock belongs to this open file description, so closing it frees the lock; the
    // QFile readers below borrow the descriptor without closing it.
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

QJsonObject OriginJson(const Origin& o) {
  return {{"time_ms", o.time.toMSecsSinceEpoch()},
          {"user", o.user},
          {"computer", o.computer},
          {"place", o.place},
          {"program", o.program}};
}
Origin OriginOf(const QJsonObject& j) {
  // Missing keys read as 0 or empty, so a line without time_ms gets the epoch as its time.
  return {QDateTime::fromMSecsSinceEpoch(j.value("time_ms").toInteger(), Qt::UTC),
          j.value("user").toString(), j.value("computer").toString(),
          j.value("place").toString(), j.value("program").toString()};
}
QJsonObject DeviceJson(const DeviceKey& d) {
  return {{"manufacturer", d.manufacturer},
          {"device_type", d.deviceType},
          {"device_id", static_cast<qint64>(d.deviceId)},
          {"tag", d.tag}};
}
DeviceKey DeviceOf(const QJsonObject& j) {
  return {j.value("manufacturer").toInt(), j.value("device_type").toInt(),
          static_cast<std::uint32_t>(j.value("device_id").toInteger()),
          j.value("tag").toString()};
}

}  // namespace

QString QueuePath(const DatabaseLocator& where) {
  // A file history's queue sits beside it: /data/history.sqlite queues into
  // /data/history.sqlite-queue.
  if (where.kind == DatabaseLocator::Kind::kSqlite) return where.path + QStringLiteral("-queue");
  // A server has no folder of its own, so the address text (which carries no password) is hashed
  // and the first 12 hex digits of its SHA-1 name the queue in the default file's folder. Every
  // program that uses the same locator finds the same file.
  const QByteArray key =
      QCryptographicHash::hash(where.Text().toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
  return QFileInfo(DatabaseLocator::Default().path).absolutePath() +
         QStringLiteral("/server-queue-%1").arg(QString::fromLatin1(key));
}

QByteArray QueueLine(const QueuedRecord& record) {
  QJsonObject line;
  // A snapshot takes the line over: a record holding one never writes its changes.
  if (record.snapshot) {
    line.insert("snapshot", QJsonObject{{"origin", OriginJson(record.snapshot->origin)},
                                        {"device", DeviceJson(record.snapshot->device)},
                                        {"configuration", QString::fromUtf8(record.snapshot->json)}});
  } else {
    QJsonArray changes;
    for (const ChangeRecord& c : record.changes)
      changes.append(QJsonObject{{"origin", OriginJson(c.origin)},
                                 {"device", DeviceJson(c.device)},
                                 {"field", c.field},
                                 {"old", c.oldKnown ? QJsonValue(c.oldValue) : QJsonValue()},
                                 {"new", c.newValue},
                                 {"command", c.command},
                                 {"response_code", c.responseCode},
                                 {"outcome", OutcomeText(c.outcome)}});
    line.insert("changes", changes);
  }
  // Compact output escapes newlines inside strings, so one record fills exactly one line.
  return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

std::optional<QueuedRecord> ParseQueueLine(const QByteArray& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject line = doc.object();
  QueuedRecord out;
  if (line.contains("snapshot")) {
    const QJsonObject s = line.value("snapshot").toObject();
    // The id is 0 because ids come from the database, not the queue.
    out.snapshot = SnapshotRecord{0, OriginOf(s.value("origin").toObject()),
                                  DeviceOf(s.value("device").toObject()),
                                  s.value("configuration").toString().toUtf8()};
    return out;
  }
  for (const QJsonValue& v : line.value("changes").toArray()) {
    const QJsonObject j = v.toObject();
    ChangeRecord c;
    c.origin = OriginOf(j.value("origin").toObject());
    c.device = DeviceOf(j.value("device").toObject());
    c.field = j.value("field").toString();
    // Only a string counts as known; null or a missing key leaves oldKnown false.
    c.oldKnown = j.value("old").isString();
    c.oldValue = j.value("old").toString();
    c.newValue = j.value("new").toString();
    c.command = j.value("command").toInt(-1);
    c.responseCode = j.value("response_code").toInt();
    // An outcome word this code does not know is read as no answer, the outcome that promises
    // nothing.
    c.outcome = OutcomeFromText(j.value("outcome").toString()).value_or(ChangeOutcome::kNoAnswer);
    out.changes.push_back(std::move(c));
  }
  // A line with neither a snapshot nor any change has nothing to send and is dropped like a
  // damaged one.
  if (out.changes.empty()) return std::nullopt;
  return out;
}

Status CHistoryQueue::Append(const QueuedRecord& record) {
  const QString folder = QFileInfo(path_).absolutePath();
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder))
    return Status::Fail(QStringLiteral("the queue file %1 cannot be made (the folder %2 cannot be "
                                       "created)")
                            .arg(QDir::toNativeSeparators(path_), QDir::toNativeSeparators(folder)));
  // O_APPEND puts each write at the current end even after another program's append, and the
  // exclusive lock keeps two programs' lines from interleaving.
  CLocked file(path_, O_WRONLY | O_CREAT | O_APPEND, LOCK_EX);
  if (file.fd() < 0)
    return Status::Fail(QStringLiteral("the queue file %1 cannot be written: %2")
                            .arg(QDir::toNativeSeparators(path_), Errno()));
  // Every new record starts out waiting: 'W ', the JSON and a newline.
  const QByteArray line = QByteArray("W ") + QueueLine(record) + '\n';
  qsizetype done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(file.fd(), line.constData() + done, line.size() - done);
    // A write interrupted by a signal is retried; any other error, or a write of zero bytes, ends
    // the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const QString why = Errno();
      // A line cut short would spoil the next one: the file goes back to its length.
      const off_t end = ::lseek(file.fd(), 0, SEEK_END);
      // Cuts off the bytes this call already wrote. Example: 40 of 100 bytes written, leaving a
      // 1040-byte file, truncates it to 1000, so the file again ends on its last whole line.
      if (end >= done) (void)::ftruncate(file.fd(), end - done);
      return Status::Fail(QStringLiteral("the queue file %1 cannot be written: %2")
                              .arg(QDir::toNativeSeparators(path_), why));
    }
    done += n;
  }
  return Status::Ok();
}

Result<std::vector<QueuedRecord>> CHistoryQueue::Waiting() const {
  Result<std::vector<QueuedRecord>> out;
  CLocked file(path_, O_RDONLY, LOCK_SH);
  if (file.fd() < 0) {
    // No queue file means nothing waits, so the result is an empty list with an ok status.
    if (errno != ENOENT)
      out.status = Status::Fail(QStringLiteral("the queue file %1 cannot be read: %2")
                                    .arg(QDir::toNativeSeparators(path_), Errno()));
    return out;
  }
  QFile in;
  // DontCloseHandle leaves the descriptor, and with it the lock, to CLocked.
  if (!in.open(file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return out;
  qint64 offset = 0;
  while (!in.atEnd()) {
    const QByteArray line = in.readLine();
    const qint64 at = offset;
    // offset advances for every line, skipped or not, and each record keeps its line's first byte,
    // which is its mark.
    offset += line.size();
    // A line still being written (no newline yet) is left for the next pass.
    if (!line.endsWith('\n') || line.size() < 3) break;
    const char mark = line.at(0);
    // 'D' lines are already in the database. 'A' lines come back with the waiting ones because
    // they may or may not have arrived.
    if (mark != 'W' && mark != 'A') continue;
    // Strips the mark, the space and the newline before parsing.
    std::optional<QueuedRecord> record = ParseQueueLine(line.mid(2).chopped(1));
    if (!record) continue;  // damaged: nothing the database could take
    record->offset = at;
    record->mark = mark;
    out.value.push_back(std::move(*record));
  }
  return out;
}

Status CHistoryQueue::Mark(qint64 offset, char mark) {
  CLocked file(path_, O_WRONLY, LOCK_EX);
  // Writes just the one mark byte at its offset. Without O_CREAT, a missing file is an error
  // rather than a new empty one.
  if (file.fd() < 0 || ::pwrite(file.fd(), &mark, 1, offset) != 1)
    return Status::Fail(QStringLiteral("the queue file %1 cannot be written: %2")
                            .arg(QDir::toNativeSeparators(path_), Errno()));
  return Status::Ok();
}

void CHistoryQueue::EmptyWhenDone() {
  // The exclusive lock keeps appends out between the scan and the truncation.
  CLocked file(path_, O_RDWR, LOCK_EX);
  if (file.fd() < 0) return;
  QFile in;
  if (!in.open(file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return;
  while (!in.atEnd()) {
    const QByteArray line = in.readLine();
    // Any waiting or maybe-sent record, or a line still being written, leaves the file as it is.
    if (!line.endsWith('\n') || line.at(0) == 'W' || line.at(0) == 'A') return;
  }
  (void)::ftruncate(file.fd(), 0);
}

void CHistoryQueue::Sync() {
  // A fresh read-only descriptor is enough: fdatasync flushes the file's data whichever descriptor
  // wrote it. Failures are ignored.
  const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::close(fd);
}

CQueueSender::CQueueSender(const QString& queuePath) {
  // The lock sits on a separate '.sending' file, so holding it for a whole send never blocks
  // Append, Mark or Waiting on the queue file.
  fd_ = ::open(QFile::encodeName(queuePath + QStringLiteral(".sending")).constData(),
               O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // With LOCK_NB the constructor returns at once with held() false when another program holds the
  // lock, instead of waiting.
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

CQueueSender::~CQueueSender() {
  // Closing frees the lock for the next sender; the '.sending' file itself stays.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace records
