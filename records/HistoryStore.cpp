// The store itself: one connection per CDeviceHistory, the same statements on
// SQLite and PostgreSQL.
#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <unordered_map>

#include <libpq-fe.h>
#include <sys/statvfs.h>

#include "DeviceHistory.h"
#include "HistorySchema.h"

namespace records {

namespace {

QAtomicInteger<int> g_connections;

// Text columns hold "" for nothing; a null QString would be bound as NULL.
QString Text(const QString& s) {
  return s.isNull() ? QStringLiteral("") : s;
}

QString Why(const QSqlError& e) {
  QString text = e.text().trimmed();
  return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Another connection holds the file for a moment (SQLITE_BUSY, SQLITE_LOCKED).
bool Busy(const QSqlError& e) {
  return e.nativeErrorCode() == QLatin1String("5") || e.nativeErrorCode() == QLatin1String("6");
}

// SQLite words a disk that has run out of room as "database or disk is full", or, when
// the write-ahead log cannot grow, as "disk I/O error". The free space on the file's
// disk tells which it was.
QString DiskFullOr(const QString& why, const QString& file) {
  const bool full = why.contains(QLatin1String("disk is full"));
  if (!full && !why.contains(QLatin1String("disk I/O error"))) return why;
  const QString folder = QFileInfo(file).absolutePath();
  struct statvfs fs {};
  if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return why;
  const qint64 free = static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
  if (!full && free >= (qint64{1} << 20)) return why;
  return QStringLiteral("the disk is full (%1 KB free in %2): make room there")
      .arg(free / 1024)
      .arg(QDir::toNativeSeparators(folder));
}

// A file at the history's path that is not empty is read, read-only, before it is
// opened for writing: another program's database (or a file that is no database) is
// refused as it stands, never given our tables or a write-ahead log.
Status RefuseForeign(const QString& path, int busyMs, QAtomicInteger<int>& counter) {
  const QFileInfo info(path);
  if (!info.exists() || info.size() == 0) return Status::Ok();
  const QString name = QStringLiteral("quillon-history-look-%1").arg(counter.fetchAndAddRelaxed(1));
  Status out;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs));
    if (!db.open()) {
      out = Status::Fail(Why(db.lastError()));
    } else {
      QSqlQuery q(db);
      QStringList tables;
      if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY "
                                 "name"))) {
        out = Status::Fail(q.lastError().nativeErrorCode() == QLatin1String("26")
                               ? QStringLiteral("the file is not a database; it is left as it is")
                               : Why(q.lastError()));
      } else {
        while (q.next()) tables << q.value(0).toString();
        if (!tables.isEmpty() && !tables.contains(QStringLiteral("quillon_schema")))
          out = Status::Fail(
              QStringLiteral("the file is another program's database (tables %1); it is left "
                             "as it is")
                  .arg(tables.mid(0, 4).join(QLatin1String(", ")) +
                       (tables.size() > 4 ? QStringLiteral(", ...") : QString())));
      }
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  return out;
}

void Complete(Origin& o) {
  if (!o.time.isValid()) o.time = QDateTime::currentDateTimeUtc();
  // Milliseconds are what the database keeps: the record given back says the same.
  o.time = QDateTime::fromMSecsSinceEpoch(o.time.toMSecsSinceEpoch(), Qt::UTC);
  if (o.user.isEmpty()) o.user = LoginName();
  if (o.computer.isEmpty()) o.computer = ComputerName();
}

// A device id as typed: decimal, or hexadecimal with 0x.
std::optional<qint64> NumberOf(const QString& text) {
  bool ok = false;
  const qint64 n = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                       ? text.mid(2).toLongLong(&ok, 16)
                       : text.toLongLong(&ok, 10);
  return ok && n >= 0 ? std::optional<qint64>(n) : std::nullopt;
}

// Ids of devices, origins and fields below this travel packed in one column.
constexpr qint64 kPackedIds = qint64{1} << 20;

// The outcome as the changes table keeps it (0 to 3, which the table holds it to).
int OutcomeNumber(ChangeOutcome outcome) {
  switch (outcome) {
    case ChangeOutcome::kWritten:
      return 0;
    case ChangeOutcome::kWarning:
      return 1;
    case ChangeOutcome::kRefused:
      return 2;
    case ChangeOutcome::kNoAnswer:
      return 3;
  }
  return 3;
}
ChangeOutcome OutcomeOfNumber(int n) {
  return n == 0   ? ChangeOutcome::kWritten
         : n == 1 ? ChangeOutcome::kWarning
         : n == 2 ? ChangeOutcome::kRefused
                  : ChangeOutcome::kNoAnswer;
}

}  // namespace

struct CDeviceHistory::Impl {
  QString connection;
  Dialect dialect = Dialect::kSqlite;
  DatabaseLocator where;
  int version = 0;

  QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }
  std::function<void(int)> connected;

  Status Fail(const QString& what, const QSqlError& e) const {
    return Status::Fail(QStringLiteral("%1 (%2): %3").arg(what, where.Text(), Said(Why(e))));
  }
  // A reason as the technician reads it: a full disk is called so.
  QString Said(const QString& why) const {
    return dialect == Dialect::kSqlite ? DiskFullOr(why, where.path) : why;
  }

  // Statements prepared once per connection: a server is asked once, not per record.
  std::unique_ptr<QSqlQuery> upsertDevice;
  std::unique_ptr<QSqlQuery> upsertOrigin;
  std::unique_ptr<QSqlQuery> upsertField;
  std::unique_ptr<QSqlQuery> insertChange;
  // Rows of the devices (with the tag they were given), origins and fields tables this
  // connection made or met, once the transaction that did so was committed.
  struct Rows {
    QHash<QString, qint64> known;
    QHash<QString, qint64> pending;
  };
  Rows deviceRows, originRows, fieldRows;

  // Null with the reason in `why` when the server would not prepare it (a table
  // another session holds): nothing half made is kept for the next record.
  QSqlQuery* Prepared(std::unique_ptr<QSqlQuery>& query, const QString& sql, QString& why) {
    if (!query) {
      query = std::make_unique<QSqlQuery>(db());
      if (!query->prepare(sql)) {
        why = Why(query->lastError());
        query.reset();
        return nullptr;
      }
    }
    return query.get();
  }

  static QString RowKey(const DeviceKey& key) {
    return QStringLiteral("%1/%2/%3/").arg(key.manufacturer).arg(key.deviceType).arg(key.deviceId) +
           key.tag;
  }
  static QString OriginKey(const Origin& o) {
    const QChar unit(0x1f);
    return o.user + unit + o.computer + unit + o.place + unit + o.program;
  }
  bool Known(const ChangeRecord& c) const {
    return deviceRows.known.contains(RowKey(c.device)) &&
           originRows.known.contains(OriginKey(c.origin)) && fieldRows.known.contains(c.field);
  }

  // The row `upsert` makes or finds, asked of the database once per connection.
  Result<qint64> Row(Rows& rows, const QString& key, std::unique_ptr<QSqlQuery>& upsert,
                     const QString& sql, const QVariantList& values) {
    if (auto it = rows.known.constFind(key); it != rows.known.constEnd()) return {*it, {}};
    if (auto it = rows.pending.constFind(key); it != rows.pending.constEnd()) return {*it, {}};
    QString why;
    QSqlQuery* prepared = Prepared(upsert, sql, why);
    if (!prepared) return {0, Status::Fail(why)};
    QSqlQuery& q = *prepared;
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    if (!q.exec() || !q.next()) return {0, Status::Fail(Why(q.lastError()))};
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    rows.pending.insert(key, id);
    return {id, {}};
  }

  // The device's row, made on its first record; its tag follows the device.
  Result<qint64> DeviceRow(const DeviceKey& key) {
    return Row(
        deviceRows, RowKey(key), upsertDevice,
        QStringLiteral("INSERT INTO devices (manufacturer, device_type, device_id, tag) "
                       "VALUES (?, ?, ?, ?) ON CONFLICT (manufacturer, device_type, "
                       "device_id) DO UPDATE SET tag = CASE WHEN excluded.tag <> '' THEN "
                       "excluded.tag ELSE devices.tag END RETURNING id"),
        {key.manufacturer, key.deviceType, static_cast<qint64>(key.deviceId), Text(key.tag)});
  }
  // Who, where and with which program: one row for each such combination. The update
  // that changes nothing makes the row answer with its id when it is there already.
  Result<qint64> OriginRow(const Origin& o) {
    return Row(originRows, OriginKey(o), upsertOrigin,
               QStringLiteral("INSERT INTO origins (user_name, computer, place, program) VALUES "
                              "(?, ?, ?, ?) ON CONFLICT (user_name, computer, place, program) DO "
                              "UPDATE SET user_name = excluded.user_name RETURNING id"),
               {Text(o.user), Text(o.computer), Text(o.place), Text(o.program)});
  }
  Result<qint64> FieldRow(const QString& field) {
    return Row(fieldRows, field, upsertField,
               QStringLiteral("INSERT INTO fields (name) VALUES (?) ON CONFLICT (name) DO UPDATE "
                              "SET name = excluded.name RETURNING id"),
               {Text(field)});
  }

  // Runs `body` in one write transaction; a failure rolls back everything it did. A
  // single statement needs none: it is committed on its own.
  template <class Body>
  Status Write(const QString& what, Body body, bool transaction = true) {
    QSqlDatabase base = db();
    if (!base.isOpen())
      return Status::Fail(QStringLiteral("%1: the device history is not open").arg(what));
    QSqlQuery q(base);
    for (Rows* rows : {&deviceRows, &originRows, &fieldRows}) rows->pending.clear();
    if (transaction && !q.exec(BeginWrite(dialect))) return Fail(what, q.lastError());
    QString why = body(q);
    if (why.isEmpty() && transaction && !q.exec(QStringLiteral("COMMIT"))) why = Why(q.lastError());
    if (why.isEmpty()) {
      for (Rows* rows : {&deviceRows, &originRows, &fieldRows}) rows->known.insert(rows->pending);
      return Status::Ok();
    }
    if (transaction) QSqlQuery(base).exec(QStringLiteral("ROLLBACK"));
    return Status::Fail(QStringLiteral("%1 (%2): %3").arg(what, where.Text(), Said(why)));
  }

  // Oldest first; with a limit, the newest `limit` of them (still oldest first).
  static QString Ordered(const QString& select, int limit) {
    if (limit <= 0) return select + QStringLiteral(" ORDER BY r.time_ms, r.id");
    return QStringLiteral("SELECT * FROM (") + select +
           QStringLiteral(" ORDER BY r.time_ms DESC, r.id DESC LIMIT %1) newest ORDER BY 2, 1")
               .arg(limit);
  }

  // The WHERE of a query on the table aliased r; devices are matched by their rows.
  QString Filter(const HistoryQuery& query, QVariantList& binds) const {
    QStringList terms;
    QString device;
    if (query.device) {
      device = QStringLiteral("d.manufacturer = ? AND d.device_type = ? AND d.device_id = ?");
      binds << query.device->manufacturer << query.device->deviceType
            << static_cast<qint64>(query.device->deviceId);
    } else if (const QString text = query.deviceText.trimmed(); !text.isEmpty()) {
      const QStringList parts = text.split(QLatin1Char('/'));
      std::optional<qint64> m, t, i;
      if (parts.size() == 3 && (m = NumberOf(parts[0])) && (t = NumberOf(parts[1])) &&
          (i = NumberOf(parts[2]))) {
        device = QStringLiteral("d.manufacturer = ? AND d.device_type = ? AND d.device_id = ?");
        binds << *m << *t << *i;
      } else if (const auto n = NumberOf(text)) {
        device = QStringLiteral("d.device_id = ? OR UPPER(d.tag) = UPPER(?)");
        binds << *n << text;
      } else {
        device = QStringLiteral("UPPER(d.tag) = UPPER(?)");
        binds << text;
      }
    }
    if (!device.isEmpty())
      terms << QStringLiteral("r.device IN (SELECT d.id FROM devices d WHERE ") + device +
                   QLatin1Char(')');
    if (query.since.isValid()) {
      terms << QStringLiteral("r.time_ms >= ?");
      binds << query.since.toMSecsSinceEpoch();
    }
    if (query.until.isValid()) {
      terms << QStringLiteral("r.time_ms < ?");
      binds << query.until.toMSecsSinceEpoch();
    }
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QLatin1String(" AND "));
  }

  // Every device row by its id: a handful of rows, read once per query instead of
  // once per record.
  Result<std::unordered_map<qint64, DeviceKey>> DeviceRows() const {
    Result<std::unordered_map<qint64, DeviceKey>> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    if (!q.exec(
            QStringLiteral("SELECT id, manufacturer, device_type, device_id, tag FROM devices"))) {
      out.status = Status::Fail(Why(q.lastError()));
      return out;
    }
    while (q.next())
      out.value[q.value(0).toLongLong()] = {q.value(1).toInt(), q.value(2).toInt(),
                                            static_cast<std::uint32_t>(q.value(3).toLongLong()),
                                            q.value(4).toString()};
    return out;
  }

  // Calls `each` for every row the query asks for, oldest first (the newest `limit`
  // when there is one), without holding them all.
  template <class Row, class Read, class Each>
  Status ForEach(const QString& what, const QString& columns, const QString& table,
                 const HistoryQuery& query, Read read, Each each) {
    QSqlDatabase base = db();
    if (!base.isOpen())
      return Status::Fail(QStringLiteral("%1: the device history is not open").arg(what));
    const auto devices = DeviceRows();
    if (!devices)
      return Status::Fail(
          QStringLiteral("%1 (%2): %3").arg(what, where.Text(), devices.status.error));
    QVariantList binds;
    const QString select = QStringLiteral("SELECT ") + columns +
                           QStringLiteral(", r.device FROM ") + table + QStringLiteral(" r") +
                           Filter(query, binds);
    QSqlQuery q(base);
    q.setForwardOnly(true);
    q.prepare(Ordered(select, query.limit));
    for (const QVariant& v : binds) q.addBindValue(v);
    if (!q.exec()) return Fail(what, q.lastError());
    const int deviceAt = columns.count(QLatin1Char(',')) + 1;
    Row row;
    while (q.next()) {
      row = Row{};
      if (auto it = devices.value.find(q.value(deviceAt).toLongLong()); it != devices.value.end())
        row.device = it->second;
      read(q, row);
      each(row);
    }
    if (q.lastError().isValid()) return Fail(what, q.lastError());
    return Status::Ok();
  }

  // The changes the query asks for, oldest first, one at a time. A change row holds
  // numbers for who, which device and which field; their texts come from the three
  // small tables, read once per call.
  Status ReadChanges(const HistoryQuery& query,
                     const std::function<void(const ChangeRecord&, const ChangeParts&)>& each) {
    const QString what = QStringLiteral("the history could not be read");
    QSqlDatabase base = db();
    if (!base.isOpen())
      return Status::Fail(QStringLiteral("%1: the device history is not open").arg(what));
    std::vector<DeviceKey> devices;
    std::vector<Origin> origins;
    std::vector<QString> fields;
    std::unordered_map<qint64, int> deviceAt, originAt, fieldAt;
    {
      QSqlQuery q(base);
      q.setForwardOnly(true);
      if (!q.exec(QStringLiteral("SELECT id, manufacturer, device_type, device_id, tag FROM "
                                 "devices")))
        return Fail(what, q.lastError());
      while (q.next()) {
        deviceAt[q.value(0).toLongLong()] = static_cast<int>(devices.size());
        devices.push_back({q.value(1).toInt(), q.value(2).toInt(),
                           static_cast<std::uint32_t>(q.value(3).toLongLong()),
                           q.value(4).toString()});
      }
      if (!q.exec(QStringLiteral("SELECT id, user_name, computer, place, program FROM origins")))
        return Fail(what, q.lastError());
      while (q.next()) {
        originAt[q.value(0).toLongLong()] = static_cast<int>(origins.size());
        origins.push_back({QDateTime(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toString(), q.value(4).toString()});
      }
      if (!q.exec(QStringLiteral("SELECT id, name FROM fields"))) return Fail(what, q.lastError());
      while (q.next()) {
        fieldAt[q.value(0).toLongLong()] = static_cast<int>(fields.size());
        fields.push_back(q.value(1).toString());
      }
    }
    auto at = [](const std::unordered_map<qint64, int>& index, qint64 id) {
      const auto it = index.find(id);
      return it == index.end() ? -1 : it->second;
    };
    // Each column costs Qt SQL a conversion per row, whatever it holds: while the three
    // tables' numbers stay below 2^20 they travel with the outcome in one column.
    bool packed = true;
    for (const auto* index : {&deviceAt, &originAt, &fieldAt})
      for (const auto& [id, n] : *index) packed = packed && id >= 0 && id < kPackedIds;

    QVariantList binds;
    const QString select =
        (packed ? QStringLiteral("SELECT r.id, r.time_ms, ((r.origin * 1048576 + r.device) * "
                                 "1048576 + r.field) * 4 + r.outcome, r.old_value, r.new_value, "
                                 "r.command, r.response_code FROM changes r")
                : QStringLiteral("SELECT r.id, r.time_ms, r.old_value, r.new_value, r.command, "
                                 "r.response_code, r.origin, r.device, r.field, r.outcome FROM "
                                 "changes r")) +
        Filter(query, binds);
    QSqlQuery q(base);
    q.setForwardOnly(true);
    q.prepare(Ordered(select, query.limit));
    for (int i = 0; i < binds.size(); ++i) q.bindValue(i, binds[i]);
    if (!q.exec()) return Fail(what, q.lastError());
    // One record filled row after row: the texts that repeat are set only when they
    // change, and then only share the tables' strings.
    ChangeRecord c;
    ChangeParts parts;
    // Origin, device and field of the row before (none yet).
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    qint64 lastIds[3] = {kNone, kNone, kNone};
    const int values = packed ? 3 : 2;  // where the old value is
    while (q.next()) {
      c.id = q.value(0).toLongLong();
      c.origin.time = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC);
      qint64 originId, deviceId, fieldId;
      int outcome;
      if (packed) {
        const qint64 n = q.value(2).toLongLong();
        outcome = static_cast<int>(n & 3);
        fieldId = (n >> 2) & (kPackedIds - 1);
        deviceId = (n >> 22) & (kPackedIds - 1);
        originId = n >> 42;
      } else {
        originId = q.value(6).toLongLong();
        deviceId = q.value(7).toLongLong();
        fieldId = q.value(8).toLongLong();
        outcome = q.value(9).toInt();
      }
      if (originId != lastIds[0]) {
        lastIds[0] = originId;
        const int o = at(originAt, originId);
        parts.origin = o;
        const QDateTime time = c.origin.time;
        c.origin = o >= 0 ? origins[o] : Origin{};
        c.origin.time = time;
      }
      if (deviceId != lastIds[1]) {
        lastIds[1] = deviceId;
        const int d = at(deviceAt, deviceId);
        parts.device = d;
        c.device = d >= 0 ? devices[d] : DeviceKey{};
      }
      if (fieldId != lastIds[2]) {
        lastIds[2] = fieldId;
        const int f = at(fieldAt, fieldId);
        parts.field = f;
        c.field = f >= 0 ? fields[f] : QString();
      }
      const QVariant old = q.value(values);
      c.oldKnown = !old.isNull();
      c.oldValue = c.oldKnown ? old.toString() : QString();
      c.newValue = q.value(values + 1).toString();
      c.command = q.value(values + 2).toInt();
      c.responseCode = q.value(values + 3).toInt();
      c.outcome = OutcomeOfNumber(outcome);
      each(c, parts);
    }
    if (q.lastError().isValid()) return Fail(what, q.lastError());
    return Status::Ok();
  }

  template <class Row, class Read>
  Result<std::vector<Row>> Select(const QString& what, const QString& columns, const QString& table,
                                  const HistoryQuery& query, Read read) {
    Result<std::vector<Row>> out;
    out.status = ForEach<Row>(what, columns, table, query, read,
                              [&](Row& row) { out.value.push_back(std::move(row)); });
    return out;
  }
};

namespace {

// id, time, user, computer, place, program: the first six columns of every record.
const QString kOriginColumns =
    QStringLiteral("r.id, r.time_ms, r.user_name, r.computer, r.place, r.program");

template <class Row>
void ReadOrigin(const QSqlQuery& q, Row& row) {
  row.id = q.value(0).toLongLong();
  row.origin.time = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC);
  row.origin.user = q.value(2).toString();
  row.origin.computer = q.value(3).toString();
  row.origin.place = q.value(4).toString();
  row.origin.program = q.value(5).toString();
}

// The first six places of an insert.
void BindOrigin(QSqlQuery& q, const Origin& o, qint64 device) {
  q.bindValue(0, o.time.toMSecsSinceEpoch());
  q.bindValue(1, Text(o.user));
  q.bindValue(2, Text(o.computer));
  q.bindValue(3, Text(o.place));
  q.bindValue(4, Text(o.program));
  q.bindValue(5, device);
}

const QString kOriginInsert =
    QStringLiteral("time_ms, user_name, computer, place, program, device");

}  // namespace

CDeviceHistory::CDeviceHistory() : d_(std::make_unique<Impl>()) {}
CDeviceHistory::~CDeviceHistory() {
  Close();
}

Status CDeviceHistory::Open(const DatabaseLocator& where) {
  Close();
  const bool pg = where.kind == DatabaseLocator::Kind::kPostgres;
  const QString driver = pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
  if (!QSqlDatabase::isDriverAvailable(driver))
    return Status::Fail(QStringLiteral("the Qt SQL driver %1 is not installed (Debian: %2)")
                            .arg(driver, pg ? QStringLiteral("libqt6sql6-psql")
                                            : QStringLiteral("libqt6sql6-sqlite")));
  d_->where = where;
  d_->dialect = pg ? Dialect::kPostgres : Dialect::kSqlite;
  d_->connection = QStringLiteral("quillon-history-%1").arg(g_connections.fetchAndAddRelaxed(1));
  // Another writer holds the file for the length of one record: wait for it.
  int busyMs = 5000;
  for (const QString& option : where.options.split(QLatin1Char(';'), Qt::SkipEmptyParts))
    if (option.startsWith(QLatin1String("busy_timeout="))) busyMs = option.mid(13).toInt();
  // The connection is closed only once no handle to it is left.
  const Status opened = [&]() -> Status {
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, d_->connection);
    QStringList options;
    if (pg) {
      db.setHostName(where.host);
      if (where.port >= 0) db.setPort(where.port);
      db.setDatabaseName(where.database);
      db.setUserName(where.user.isEmpty() ? LoginName() : where.user);
      // A server that does not answer must not hold the window for long.
      options << QStringLiteral("connect_timeout=3");
      for (const QString& option : where.options.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        options << option;
    } else {
      const QFileInfo file(where.path);
      if (!QDir().mkpath(file.absolutePath())) {
        const Status why = Status::Fail(
            QStringLiteral("the device history cannot be made: the folder %1 cannot be created")
                .arg(file.absolutePath()));
        return why;
      }
      db.setDatabaseName(where.path);
      if (const Status ours = RefuseForeign(where.path, busyMs, g_connections); !ours)
        return Status::Fail(QStringLiteral("the device history cannot be opened (%1): %2")
                                .arg(where.Text(), ours.error));
      options << QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs);
    }
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
      const Status why = Status::Fail(QStringLiteral("the device history cannot be opened (%1): %2")
                                          .arg(where.Text(), Why(db.lastError())));
      return why;
    }
    if (pg && d_->connected) d_->connected(socket());
    if (!pg) {
      // Write-ahead log, and every commit on the disk before it returns: a crash or a
      // power cut loses nothing that was reported recorded.
      QSqlQuery q(db);
      QString failed;
      // The switch takes the whole file for a moment and SQLite does not wait for it
      // under the busy timeout: several programs opening a new file at once take turns.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs);
      bool switched = q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.next();
      while (!switched && Busy(q.lastError()) && std::chrono::steady_clock::now() < giveUp) {
        q.finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        switched = q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.next();
      }
      if (!switched)
        failed = Why(q.lastError());
      else if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        failed = QStringLiteral("the file does not take a write-ahead log (journal mode %1)")
                     .arg(q.value(0).toString());
      q.finish();
      if (failed.isEmpty() && (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")) ||
                               !q.exec(QStringLiteral("PRAGMA foreign_keys=ON"))))
        failed = Why(q.lastError());
      if (!failed.isEmpty()) {
        const Status why =
            Status::Fail(QStringLiteral("the device history cannot be opened (%1): %2")
                             .arg(where.Text(), pg ? failed : DiskFullOr(failed, where.path)));
        return why;
      }
    }
    if (const Status migrated = Migrate(db, d_->dialect); !migrated) {
      const Status why = Status::Fail(QStringLiteral("the device history cannot be opened (%1): %2")
                                          .arg(where.Text(), d_->Said(migrated.error)));
      return why;
    }
    d_->version = ReadSchemaVersion(db).value;
    if (pg) {
      // Bringing an old layout up to date may take long; after that no statement may
      // wait without end, for a table another session holds least of all.
      QSqlQuery q(db);
      if (!q.exec(QStringLiteral("SET statement_timeout = %1").arg(kStatementLimitMs)) ||
          !q.exec(QStringLiteral("SET lock_timeout = %1").arg(kStatementLimitMs - 1000)))
        return Status::Fail(QStringLiteral("the device history cannot be opened (%1): %2")
                                .arg(where.Text(), Why(q.lastError())));
    }
    return Status::Ok();
  }();
  if (!opened) Close();
  return opened;
}

void CDeviceHistory::Close() {
  if (d_->connection.isEmpty()) return;
  d_->upsertDevice.reset();
  d_->upsertOrigin.reset();
  d_->upsertField.reset();
  d_->insertChange.reset();
  for (Impl::Rows* rows : {&d_->deviceRows, &d_->originRows, &d_->fieldRows}) *rows = {};
  {
    QSqlDatabase db = QSqlDatabase::database(d_->connection, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(d_->connection);
  d_->connection.clear();
  d_->version = 0;
}

bool CDeviceHistory::isOpen() const {
  return !d_->connection.isEmpty() && d_->db().isOpen();
}
QString CDeviceHistory::description() const {
  return d_->where.Text();
}
int CDeviceHistory::schemaVersion() const {
  return d_->version;
}
int CDeviceHistory::CurrentSchemaVersion() {
  return kSchemaVersion;
}

Status CDeviceHistory::RecordChange(ChangeRecord& change) {
  std::vector<ChangeRecord> one{change};
  const Status status = RecordChanges(one);
  change = one.front();
  return status;
}

Status CDeviceHistory::RecordChanges(std::vector<ChangeRecord>& changes) {
  for (ChangeRecord& c : changes) Complete(c.origin);
  // One change of a device, origin and field this connection has met is one statement.
  const bool single = changes.size() == 1 && d_->Known(changes.front());
  return d_->Write(
      QStringLiteral("the change could not be recorded"),
      [&](QSqlQuery&) {
        for (ChangeRecord& c : changes) {
          const Result<qint64> device = d_->DeviceRow(c.device);
          if (!device) return device.status.error;
          const Result<qint64> origin = d_->OriginRow(c.origin);
          if (!origin) return origin.status.error;
          const Result<qint64> field = d_->FieldRow(c.field);
          if (!field) return field.status.error;
          QString why;
          QSqlQuery* prepared = d_->Prepared(
              d_->insertChange,
              QStringLiteral("INSERT INTO changes (time_ms, origin, device, field, old_value, "
                             "new_value, command, response_code, outcome) VALUES (?, ?, ?, ?, "
                             "?, ?, ?, ?, ?) RETURNING id"),
              why);
          if (!prepared) return why;
          QSqlQuery& q = *prepared;
          q.bindValue(0, c.origin.time.toMSecsSinceEpoch());
          q.bindValue(1, origin.value);
          q.bindValue(2, device.value);
          q.bindValue(3, field.value);
          q.bindValue(
              4, c.oldKnown ? QVariant(Text(c.oldValue)) : QVariant(QMetaType(QMetaType::QString)));
          q.bindValue(5, Text(c.newValue));
          q.bindValue(6, c.command);
          q.bindValue(7, c.responseCode);
          q.bindValue(8, OutcomeNumber(c.outcome));
          if (!q.exec() || !q.next()) return Why(q.lastError());
          c.id = q.value(0).toLongLong();
          // On its own (no transaction) the row is committed when the statement runs to
          // its end: a commit that fails (a full disk) is seen there, not lost.
          if (q.next() || q.lastError().isValid()) return Why(q.lastError());
          q.finish();
        }
        return QString();
      },
      !single);
}

Status CDeviceHistory::RecordSnapshot(SnapshotRecord& snapshot) {
  Complete(snapshot.origin);
  return d_->Write(QStringLiteral("the configuration could not be recorded"), [&](QSqlQuery& q) {
    const Result<qint64> device = d_->DeviceRow(snapshot.device);
    if (!device) return device.status.error;
    q.prepare(QStringLiteral("INSERT INTO snapshots (") + kOriginInsert +
              QStringLiteral(", configuration) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    BindOrigin(q, snapshot.origin, device.value);
    q.bindValue(6, QString::fromUtf8(snapshot.json));
    if (!q.exec() || !q.next()) return Why(q.lastError());
    snapshot.id = q.value(0).toLongLong();
    q.finish();
    return QString();
  });
}

Status CDeviceHistory::RecordCheck(CheckRecord& check) {
  Complete(check.origin);
  return d_->Write(QStringLiteral("the check could not be recorded"), [&](QSqlQuery& q) {
    const Result<qint64> device = d_->DeviceRow(check.device);
    if (!device) return device.status.error;
    q.prepare(
        QStringLiteral("INSERT INTO checks (") + kOriginInsert +
        QStringLiteral(", kind, stage, unit, tolerance, tolerance_text, passed, reference, "
                       "note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    BindOrigin(q, check.origin, device.value);
    int at = 6;
    for (const QVariant& v :
         {QVariant(CheckKindText(check.kind)), QVariant(CheckStageText(check.stage)),
          QVariant(Text(check.unit)), QVariant(check.tolerance),
          QVariant(Text(check.toleranceText)), QVariant(check.passed ? 1 : 0),
          QVariant(Text(check.reference)), QVariant(Text(check.note))})
      q.bindValue(at++, v);
    if (!q.exec() || !q.next()) return Why(q.lastError());
    check.id = q.value(0).toLongLong();
    q.finish();
    int seq = 0;
    for (const CheckPoint& p : check.points) {
      q.prepare(
          QStringLiteral("INSERT INTO check_points (check_id, seq, nominal, expected, "
                         "measured, error, passed) VALUES (?, ?, ?, ?, ?, ?, ?)"));
      q.addBindValue(static_cast<qint64>(check.id));
      q.addBindValue(seq++);
      q.addBindValue(p.nominal);
      q.addBindValue(p.expected);
      q.addBindValue(p.measured);
      q.addBindValue(p.error);
      q.addBindValue(p.passed ? 1 : 0);
      if (!q.exec()) return Why(q.lastError());
    }
    return QString();
  });
}

Result<std::vector<ChangeRecord>> CDeviceHistory::Changes(const HistoryQuery& query) {
  Result<std::vector<ChangeRecord>> out;
  out.status = d_->ReadChanges(
      query, [&](const ChangeRecord& c, const ChangeParts&) { out.value.push_back(c); });
  return out;
}

Status CDeviceHistory::ForEachChange(const HistoryQuery& query,
                                     const std::function<void(const ChangeRecord&)>& each) {
  return d_->ReadChanges(query, [&](const ChangeRecord& c, const ChangeParts&) { each(c); });
}

Status CDeviceHistory::ForEachChange(
    const HistoryQuery& query,
    const std::function<void(const ChangeRecord&, const ChangeParts&)>& each) {
  return d_->ReadChanges(query, each);
}

Result<std::vector<SnapshotRecord>> CDeviceHistory::Snapshots(const HistoryQuery& query) {
  return d_->Select<SnapshotRecord>(QStringLiteral("the configurations could not be read"),
                                    kOriginColumns + QStringLiteral(", r.configuration"),
                                    QStringLiteral("snapshots"), query,
                                    [](const QSqlQuery& q, SnapshotRecord& s) {
                                      ReadOrigin(q, s);
                                      s.json = q.value(6).toString().toUtf8();
                                    });
}

Result<std::vector<CheckRecord>> CDeviceHistory::Checks(const HistoryQuery& query) {
  auto out = d_->Select<CheckRecord>(
      QStringLiteral("the checks could not be read"),
      kOriginColumns + QStringLiteral(", r.kind, r.stage, r.unit, r.tolerance, r.tolerance_text, "
                                      "r.passed, r.reference, r.note"),
      QStringLiteral("checks"), query, [](const QSqlQuery& q, CheckRecord& c) {
        ReadOrigin(q, c);
        c.kind = CheckKindFromText(q.value(6).toString()).value_or(CheckKind::kLoopCurrent);
        c.stage = CheckStageFromText(q.value(7).toString()).value_or(CheckStage::kAsFound);
        c.unit = q.value(8).toString();
        c.tolerance = q.value(9).toDouble();
        c.toleranceText = q.value(10).toString();
        c.passed = q.value(11).toInt() != 0;
        c.reference = q.value(12).toString();
        c.note = q.value(13).toString();
      });
  if (!out) return out;
  QSqlQuery q(d_->db());
  q.setForwardOnly(true);
  for (CheckRecord& c : out.value) {
    q.prepare(
        QStringLiteral("SELECT nominal, expected, measured, error, passed FROM check_points "
                       "WHERE check_id = ? ORDER BY seq"));
    q.addBindValue(static_cast<qint64>(c.id));
    if (!q.exec()) {
      out.status = d_->Fail(QStringLiteral("the checks could not be read"), q.lastError());
      return out;
    }
    while (q.next())
      c.points.push_back({q.value(0).toDouble(), q.value(1).toDouble(), q.value(2).toDouble(),
                          q.value(3).toDouble(), q.value(4).toInt() != 0});
  }
  return out;
}

Result<std::optional<CheckRecord>> CDeviceHistory::LatestCheck(const DeviceKey& device,
                                                               CheckKind kind) {
  HistoryQuery query;
  query.device = device;
  Result<std::vector<CheckRecord>> all = Checks(query);
  Result<std::optional<CheckRecord>> out;
  out.status = all.status;
  for (auto it = all.value.rbegin(); it != all.value.rend(); ++it)
    if (it->kind == kind) {
      out.value = std::move(*it);
      break;
    }
  return out;
}

void CDeviceHistory::SetConnectedHandler(std::function<void(int socket)> handler) {
  d_->connected = std::move(handler);
}

int CDeviceHistory::socket() const {
  if (d_->dialect != Dialect::kPostgres || !isOpen()) return -1;
  const QVariant handle = d_->db().driver()->handle();
  // The driver's handle is the client library's connection (its type named either way).
  if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 &&
                            qstrcmp(handle.typeName(), "pg_conn*") != 0))
    return -1;
  PGconn* connection = *static_cast<PGconn* const*>(handle.data());
  return connection ? PQsocket(connection) : -1;
}

Result<bool> CDeviceHistory::HoldsChanges(const std::vector<ChangeRecord>& changes) {
  // One write's changes go in one transaction: when the first is there, all are.
  Result<bool> out;
  if (changes.empty()) return out;
  const ChangeRecord& c = changes.front();
  QSqlQuery q(d_->db());
  // A statement the server would not prepare (a lock held elsewhere) says why here;
  // running it anyway would report only a syntax error.
  const bool prepared = q.prepare(QStringLiteral(
      "SELECT COUNT(*) FROM changes r JOIN devices d ON d.id = r.device JOIN fields f ON f.id "
      "= r.field WHERE r.time_ms = ? AND d.manufacturer = ? AND d.device_type = ? AND "
      "d.device_id = ? AND f.name = ? AND r.new_value = ?"));
  if (!prepared) {
    out.status = d_->Fail(QStringLiteral("the history could not be read"), q.lastError());
    return out;
  }
  for (const QVariant& v : {QVariant(c.origin.time.toMSecsSinceEpoch()), QVariant(c.device.manufacturer),
                            QVariant(c.device.deviceType), QVariant(static_cast<qint64>(c.device.deviceId)),
                            QVariant(Text(c.field)), QVariant(Text(c.newValue))})
    q.addBindValue(v);
  if (!q.exec() || !q.next()) {
    out.status = d_->Fail(QStringLiteral("the history could not be read"), q.lastError());
    return out;
  }
  out.value = q.value(0).toLongLong() > 0;
  return out;
}

Result<bool> CDeviceHistory::HoldsSnapshot(const SnapshotRecord& snapshot) {
  Result<bool> out;
  const SnapshotRecord& s = snapshot;
  QSqlQuery q(d_->db());
  const bool prepared = q.prepare(QStringLiteral(
      "SELECT COUNT(*) FROM snapshots r JOIN devices d ON d.id = r.device WHERE r.time_ms = ? "
      "AND d.manufacturer = ? AND d.device_type = ? AND d.device_id = ? AND r.user_name = ? AND "
      "r.computer = ?"));
  if (!prepared) {
    out.status = d_->Fail(QStringLiteral("the history could not be read"), q.lastError());
    return out;
  }
  for (const QVariant& v : {QVariant(s.origin.time.toMSecsSinceEpoch()), QVariant(s.device.manufacturer),
                            QVariant(s.device.deviceType), QVariant(static_cast<qint64>(s.device.deviceId)),
                            QVariant(Text(s.origin.user)), QVariant(Text(s.origin.computer))})
    q.addBindValue(v);
  if (!q.exec() || !q.next()) {
    out.status = d_->Fail(QStringLiteral("the history could not be read"), q.lastError());
    return out;
  }
  out.value = q.value(0).toLongLong() > 0;
  return out;
}

Result<std::vector<DeviceKey>> CDeviceHistory::Devices() {
  Result<std::vector<DeviceKey>> out;
  QSqlDatabase base = d_->db();
  if (!base.isOpen()) {
    out.status = Status::Fail(QStringLiteral("the device history is not open"));
    return out;
  }
  QSqlQuery q(base);
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral("SELECT manufacturer, device_type, device_id, tag FROM devices "
                             "ORDER BY manufacturer, device_type, device_id"))) {
    out.status = d_->Fail(QStringLiteral("the devices could not be read"), q.lastError());
    return out;
  }
  while (q.next())
    out.value.push_back({q.value(0).toInt(), q.value(1).toInt(),
                         static_cast<std::uint32_t>(q.value(2).toLongLong()),
                         q.value(3).toString()});
  return out;
}

}  // namespace records
