// The store itself: one connection per CDeviceHistory, the same statements on
// SQLite and PostgreSQL.
#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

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

}  // namespace

struct CDeviceHistory::Impl {
  QString connection;
  Dialect dialect = Dialect::kSqlite;
  DatabaseLocator where;
  int version = 0;

  QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

  Status Fail(const QString& what, const QSqlError& e) const {
    return Status::Fail(QStringLiteral("%1 (%2): %3").arg(what, where.Text(), Why(e)));
  }

  // The device's row, made on its first record; its tag follows the device.
  Result<qint64> DeviceRow(QSqlQuery& q, const DeviceKey& key) {
    q.prepare(QStringLiteral(
        "INSERT INTO devices (manufacturer, device_type, device_id, tag) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (manufacturer, device_type, device_id) DO UPDATE SET tag = CASE WHEN "
        "excluded.tag <> '' THEN excluded.tag ELSE devices.tag END RETURNING id"));
    q.addBindValue(key.manufacturer);
    q.addBindValue(key.deviceType);
    q.addBindValue(static_cast<qint64>(key.deviceId));
    q.addBindValue(Text(key.tag));
    if (!q.exec() || !q.next()) return {0, Status::Fail(Why(q.lastError()))};
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return {id, {}};
  }

  // Runs `body` in one write transaction; a failure rolls back everything it did.
  template <class Body>
  Status Write(const QString& what, Body body) {
    QSqlDatabase base = db();
    if (!base.isOpen())
      return Status::Fail(QStringLiteral("%1: the device history is not open").arg(what));
    QSqlQuery q(base);
    if (!q.exec(BeginWrite(dialect))) return Fail(what, q.lastError());
    QString why = body(q);
    if (why.isEmpty() && !q.exec(QStringLiteral("COMMIT"))) why = Why(q.lastError());
    if (why.isEmpty()) return Status::Ok();
    QSqlQuery(base).exec(QStringLiteral("ROLLBACK"));
    return Status::Fail(QStringLiteral("%1 (%2): %3").arg(what, where.Text(), why));
  }

  // The WHERE of a query, on the table aliased r and the devices d.
  QString Filter(const HistoryQuery& query, QVariantList& binds) const {
    QStringList terms;
    if (query.device) {
      terms << QStringLiteral("d.manufacturer = ? AND d.device_type = ? AND d.device_id = ?");
      binds << query.device->manufacturer << query.device->deviceType
            << static_cast<qint64>(query.device->deviceId);
    } else if (const QString text = query.deviceText.trimmed(); !text.isEmpty()) {
      const QStringList parts = text.split(QLatin1Char('/'));
      std::optional<qint64> m, t, i;
      if (parts.size() == 3 && (m = NumberOf(parts[0])) && (t = NumberOf(parts[1])) &&
          (i = NumberOf(parts[2]))) {
        terms << QStringLiteral("d.manufacturer = ? AND d.device_type = ? AND d.device_id = ?");
        binds << *m << *t << *i;
      } else if (const auto n = NumberOf(text)) {
        terms << QStringLiteral("(d.device_id = ? OR UPPER(d.tag) = UPPER(?))");
        binds << *n << text;
      } else {
        terms << QStringLiteral("UPPER(d.tag) = UPPER(?)");
        binds << text;
      }
    }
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

  // Oldest first; the newest `limit` when there is one.
  QString Order(const HistoryQuery& query) const {
    return query.limit > 0
               ? QStringLiteral(" ORDER BY r.time_ms DESC, r.id DESC LIMIT %1").arg(query.limit)
               : QStringLiteral(" ORDER BY r.time_ms, r.id");
  }

  template <class Row, class Read>
  Result<std::vector<Row>> Select(const QString& what, const QString& columns, const QString& table,
                                  const HistoryQuery& query, Read read) {
    Result<std::vector<Row>> out;
    QSqlDatabase base = db();
    if (!base.isOpen()) {
      out.status = Status::Fail(QStringLiteral("%1: the device history is not open").arg(what));
      return out;
    }
    QVariantList binds;
    const QString filter = Filter(query, binds);
    QSqlQuery q(base);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT ") + columns +
              QStringLiteral(", d.manufacturer, d.device_type, "
                             "d.device_id, d.tag FROM ") +
              table + QStringLiteral(" r JOIN devices d ON d.id = r.device") + filter +
              Order(query));
    for (const QVariant& v : binds) q.addBindValue(v);
    if (!q.exec()) {
      out.status = Fail(what, q.lastError());
      return out;
    }
    const int keyAt = columns.count(QLatin1Char(',')) + 1;
    while (q.next()) {
      Row row;
      row.device.manufacturer = q.value(keyAt).toInt();
      row.device.deviceType = q.value(keyAt + 1).toInt();
      row.device.deviceId = static_cast<std::uint32_t>(q.value(keyAt + 2).toLongLong());
      row.device.tag = q.value(keyAt + 3).toString();
      read(q, row);
      out.value.push_back(std::move(row));
    }
    if (q.lastError().isValid()) out.status = Fail(what, q.lastError());
    if (query.limit > 0) std::reverse(out.value.begin(), out.value.end());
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

void BindOrigin(QSqlQuery& q, const Origin& o, qint64 device) {
  q.addBindValue(o.time.toMSecsSinceEpoch());
  q.addBindValue(Text(o.user));
  q.addBindValue(Text(o.computer));
  q.addBindValue(Text(o.place));
  q.addBindValue(Text(o.program));
  q.addBindValue(device);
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
      options << QStringLiteral("connect_timeout=10");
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
      // Another writer holds the file for the length of one record: wait for it.
      int busyMs = 5000;
      for (const QString& option : where.options.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (option.startsWith(QLatin1String("busy_timeout="))) busyMs = option.mid(13).toInt();
      options << QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs);
    }
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
      const Status why = Status::Fail(QStringLiteral("the device history cannot be opened (%1): %2")
                                          .arg(where.Text(), Why(db.lastError())));
      return why;
    }
    if (!pg) {
      // Write-ahead log, and every commit on the disk before it returns: a crash or a
      // power cut loses nothing that was reported recorded.
      QSqlQuery q(db);
      QString failed;
      if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next())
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
                             .arg(where.Text(), failed));
        return why;
      }
    }
    if (const Status migrated = Migrate(db, d_->dialect); !migrated) {
      const Status why = Status::Fail(QStringLiteral("the device history cannot be opened (%1): %2")
                                          .arg(where.Text(), migrated.error));
      return why;
    }
    d_->version = ReadSchemaVersion(db).value;
    return Status::Ok();
  }();
  if (!opened) Close();
  return opened;
}

void CDeviceHistory::Close() {
  if (d_->connection.isEmpty()) return;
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
  return d_->Write(QStringLiteral("the change could not be recorded"), [&](QSqlQuery& q) {
    for (ChangeRecord& c : changes) {
      const Result<qint64> device = d_->DeviceRow(q, c.device);
      if (!device) return device.status.error;
      q.prepare(QStringLiteral("INSERT INTO changes (") + kOriginInsert +
                QStringLiteral(", field, old_value, new_value, command, response_code, outcome) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
      BindOrigin(q, c.origin, device.value);
      q.addBindValue(Text(c.field));
      q.addBindValue(c.oldKnown ? QVariant(Text(c.oldValue))
                                : QVariant(QMetaType(QMetaType::QString)));
      q.addBindValue(Text(c.newValue));
      q.addBindValue(c.command);
      q.addBindValue(c.responseCode);
      q.addBindValue(Text(OutcomeText(c.outcome)));
      if (!q.exec() || !q.next()) return Why(q.lastError());
      c.id = q.value(0).toLongLong();
      q.finish();
    }
    return QString();
  });
}

Status CDeviceHistory::RecordSnapshot(SnapshotRecord& snapshot) {
  Complete(snapshot.origin);
  return d_->Write(QStringLiteral("the configuration could not be recorded"), [&](QSqlQuery& q) {
    const Result<qint64> device = d_->DeviceRow(q, snapshot.device);
    if (!device) return device.status.error;
    q.prepare(QStringLiteral("INSERT INTO snapshots (") + kOriginInsert +
              QStringLiteral(", configuration) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    BindOrigin(q, snapshot.origin, device.value);
    q.addBindValue(QString::fromUtf8(snapshot.json));
    if (!q.exec() || !q.next()) return Why(q.lastError());
    snapshot.id = q.value(0).toLongLong();
    q.finish();
    return QString();
  });
}

Status CDeviceHistory::RecordCheck(CheckRecord& check) {
  Complete(check.origin);
  return d_->Write(QStringLiteral("the check could not be recorded"), [&](QSqlQuery& q) {
    const Result<qint64> device = d_->DeviceRow(q, check.device);
    if (!device) return device.status.error;
    q.prepare(
        QStringLiteral("INSERT INTO checks (") + kOriginInsert +
        QStringLiteral(", kind, stage, unit, tolerance, tolerance_text, passed, reference, "
                       "note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    BindOrigin(q, check.origin, device.value);
    q.addBindValue(Text(CheckKindText(check.kind)));
    q.addBindValue(Text(CheckStageText(check.stage)));
    q.addBindValue(Text(check.unit));
    q.addBindValue(check.tolerance);
    q.addBindValue(Text(check.toleranceText));
    q.addBindValue(check.passed ? 1 : 0);
    q.addBindValue(Text(check.reference));
    q.addBindValue(Text(check.note));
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
  return d_->Select<ChangeRecord>(
      QStringLiteral("the history could not be read"),
      kOriginColumns + QStringLiteral(", r.field, r.old_value, r.new_value, r.command, "
                                      "r.response_code, r.outcome"),
      QStringLiteral("changes"), query, [](const QSqlQuery& q, ChangeRecord& c) {
        ReadOrigin(q, c);
        c.field = q.value(6).toString();
        const QVariant old = q.value(7);
        c.oldKnown = !old.isNull();
        c.oldValue = old.toString();
        c.newValue = q.value(8).toString();
        c.command = q.value(9).toInt();
        c.responseCode = q.value(10).toInt();
        c.outcome = OutcomeFromText(q.value(11).toString()).value_or(ChangeOutcome::kWritten);
      });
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
