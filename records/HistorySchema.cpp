/*
 * Brings a history database, a SQLite file or a PostgreSQL server, up to the layout this program
 * writes, one numbered step at a time. Migrate reads the version from quillon_schema. When it is
 * behind, Migrate runs each step's statements from MigrationStatements and raises the version, all
 * inside one write transaction that commits only after every step succeeds. Statements are written
 * once with $KEY and $REAL placeholders, which Spell turns into each dialect's types. A database
 * with a layout newer than kSchemaVersion is refused and left as it was.
 */
#include "HistorySchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace records {

namespace {

QString Spell(QString sql, Dialect dialect) {
  const bool pg = dialect == Dialect::kPostgres;
  // $KEY becomes an auto-numbered key in either dialect: INTEGER PRIMARY KEY is SQLite's rowid
  // alias, and BIGSERIAL gives PostgreSQL a sequence.
  sql.replace(QLatin1String("$KEY"),
              pg ? QLatin1String("BIGSERIAL PRIMARY KEY") : QLatin1String("INTEGER PRIMARY KEY"));
  sql.replace(QLatin1String("$REAL"),
              pg ? QLatin1String("DOUBLE PRECISION") : QLatin1String("REAL"));
  return sql;
}

QString Why(const QSqlQuery& q) {
  const QSqlError e = q.lastError();
  // A driver that reports no text still gives the technician a sentence rather than an empty
  // message.
  return e.text().trimmed().isEmpty() ? QStringLiteral("unknown database error")
                                      : e.text().trimmed();
}

}  // namespace

QString BeginWrite(Dialect dialect) {
  // BEGIN IMMEDIATE takes SQLite's write lock at the start, so no other writer slips in between
  // reading the version and changing the tables. On PostgreSQL the advisory lock in Migrate does
  // that job.
  return dialect == Dialect::kSqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
}

// Returns the statements that take a database from layout `from` to `from + 1`; any other number
// gives an empty list. Migrate records the new version after running them.
QStringList MigrationStatements(int from, Dialect dialect) {
  QStringList s;
  switch (from) {
    case 0:  // the first layout: devices, their changes and configuration snapshots
      // Layout 0 is a database with no version table. The table starts at 0, and Migrate's update
      // then sets it to 1 in the same transaction.
      s << QStringLiteral("CREATE TABLE quillon_schema (version INTEGER NOT NULL)")
        << QStringLiteral("INSERT INTO quillon_schema (version) VALUES (0)")
        << QStringLiteral(
               "CREATE TABLE devices (id $KEY, manufacturer INTEGER NOT NULL, "
               "device_type INTEGER NOT NULL, device_id INTEGER NOT NULL, tag TEXT NOT NULL "
               "DEFAULT '', UNIQUE (manufacturer, device_type, device_id))")
        << QStringLiteral(
               "CREATE TABLE changes (id $KEY, time_ms BIGINT NOT NULL, user_name TEXT NOT NULL, "
               "computer TEXT NOT NULL, place TEXT NOT NULL, device BIGINT NOT NULL REFERENCES "
               "devices (id), field TEXT NOT NULL, old_value TEXT, new_value TEXT NOT NULL, "
               "command INTEGER NOT NULL, response_code INTEGER NOT NULL, outcome TEXT NOT NULL)")
        << QStringLiteral(
               "CREATE TABLE snapshots (id $KEY, time_ms BIGINT NOT NULL, user_name TEXT NOT NULL, "
               "computer TEXT NOT NULL, place TEXT NOT NULL, device BIGINT NOT NULL REFERENCES "
               "devices (id), configuration TEXT NOT NULL)");
      break;
    case 1:  // which program made a record; loop checks and calibrations; lookups by time
      // DEFAULT '' lets rows that already exist take the NOT NULL column; they read as made by no
      // named program.
      s << QStringLiteral("ALTER TABLE changes ADD COLUMN program TEXT NOT NULL DEFAULT ''")
        << QStringLiteral("ALTER TABLE snapshots ADD COLUMN program TEXT NOT NULL DEFAULT ''")
        << QStringLiteral(
               "CREATE TABLE checks (id $KEY, time_ms BIGINT NOT NULL, user_name TEXT NOT NULL, "
               "computer TEXT NOT NULL, place TEXT NOT NULL, program TEXT NOT NULL, device "
               "BIGINT NOT NULL REFERENCES devices (id), kind TEXT NOT NULL, stage TEXT NOT NULL, "
               "unit TEXT NOT NULL, tolerance $REAL NOT NULL, tolerance_text TEXT NOT NULL, "
               "passed INTEGER NOT NULL, reference TEXT NOT NULL, note TEXT NOT NULL)")
        << QStringLiteral(
               "CREATE TABLE check_points (check_id BIGINT NOT NULL REFERENCES checks (id) ON "
               "DELETE CASCADE, seq INTEGER NOT NULL, nominal $REAL NOT NULL, expected $REAL NOT "
               "NULL, measured $REAL NOT NULL, error $REAL NOT NULL, passed INTEGER NOT NULL, "
               "PRIMARY KEY (check_id, seq))")
        << QStringLiteral("CREATE INDEX changes_by_time ON changes (time_ms, id)")
        << QStringLiteral("CREATE INDEX changes_by_device ON changes (device, time_ms)")
        << QStringLiteral("CREATE INDEX snapshots_by_device ON snapshots (device, time_ms)")
        << QStringLiteral("CREATE INDEX checks_by_device ON checks (device, kind, time_ms)");
      break;
    // Rebuilds changes instead of altering it. origins and fields are filled from the distinct
    // texts first, so every old row matches exactly one row in each join and keeps its id.
    // Dropping the old table drops its indexes, which is why both are created again on the new
    // one.
    case 2:
      // Who, where and which field, once each in a table of their own: a listing of
      // 100,000 changes reads numbers instead of the same texts again and again.
      s << QStringLiteral(
               "CREATE TABLE origins (id $KEY, user_name TEXT NOT NULL, computer TEXT NOT NULL, "
               "place TEXT NOT NULL, program TEXT NOT NULL, UNIQUE (user_name, computer, place, "
               "program))")
        << QStringLiteral("CREATE TABLE fields (id $KEY, name TEXT NOT NULL UNIQUE)")
        << QStringLiteral(
               "INSERT INTO origins (user_name, computer, place, program) SELECT DISTINCT "
               "user_name, computer, place, program FROM changes")
        << QStringLiteral("INSERT INTO fields (name) SELECT DISTINCT field FROM changes")
        << QStringLiteral(
               "CREATE TABLE changes_3 (id $KEY, time_ms BIGINT NOT NULL, origin BIGINT NOT NULL "
               "REFERENCES origins (id), device BIGINT NOT NULL REFERENCES devices (id), field "
               "BIGINT NOT NULL REFERENCES fields (id), old_value TEXT, new_value TEXT NOT NULL, "
               "command INTEGER NOT NULL, response_code INTEGER NOT NULL, outcome INTEGER NOT "
               "NULL CHECK (outcome BETWEEN 0 AND 3))")
        // The outcome's word becomes its number (0 written, 1 warning, 2 refused, 3 no
        // answer); a word this program never wrote was read as no answer before, too.
        << QStringLiteral(
               "INSERT INTO changes_3 (id, time_ms, origin, device, field, old_value, new_value, "
               "command, response_code, outcome) SELECT c.id, c.time_ms, o.id, c.device, f.id, "
               "c.old_value, c.new_value, c.command, c.response_code, CASE c.outcome WHEN "
               "'written' THEN 0 WHEN 'warning' THEN 1 WHEN 'refused' THEN 2 ELSE 3 END FROM "
               "changes c JOIN origins o ON o.user_name = c.user_name AND o.computer = c.computer "
               "AND o.place = c.place AND o.program = c.program JOIN fields f ON f.name = c.field")
        << QStringLiteral("DROP TABLE changes")
        << QStringLiteral("ALTER TABLE changes_3 RENAME TO changes")
        << QStringLiteral("CREATE INDEX changes_by_time ON changes (time_ms, id)")
        << QStringLiteral("CREATE INDEX changes_by_device ON changes (device, time_ms)")
        // The changes in words, as the table held them before, for whoever reads the
        // database with other tools.
        << QStringLiteral(
               "CREATE VIEW change_list AS SELECT c.id, c.time_ms, o.user_name, o.computer, "
               "o.place, o.program, c.device, f.name AS field, c.old_value, c.new_value, "
               "c.command, c.response_code, CASE c.outcome WHEN 0 THEN 'written' WHEN 1 THEN "
               "'warning' WHEN 2 THEN 'refused' ELSE 'no answer' END AS outcome FROM changes c "
               "JOIN origins o ON o.id = c.origin JOIN fields f ON f.id = c.field");
      // The copied rows kept their numbers: the server's counter goes on after them.
      if (dialect == Dialect::kPostgres)
        s << QStringLiteral(
            "SELECT setval(pg_get_serial_sequence('changes', 'id'), COALESCE((SELECT MAX(id) "
            "FROM changes), 0) + 1, false)");
      // Example for the setval: a highest copied id of 120 makes the next new change 121, and an
      // empty table starts at 1.
      break;
    default:
      break;
  }
  // Placeholders are filled last, after the PostgreSQL-only statement is added, so every statement
  // of the step goes through Spell once.
  for (QString& statement : s) statement = Spell(statement, dialect);
  return s;
}

Result<int> ReadSchemaVersion(QSqlDatabase& db) {
  // A database without the version table is read as layout 0 with an ok status, so the first step
  // creates everything.
  if (!db.tables().contains(QStringLiteral("quillon_schema"))) return {0, {}};
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("SELECT version FROM quillon_schema")))
    return {0, Status::Fail(Why(q))};
  // A version table without a row also reads as layout 0.
  if (!q.next()) return {0, {}};
  return {q.value(0).toInt(), {}};
}

// Reads the version cheaply outside any transaction first, then takes the write lock and reads it
// again, because another program may migrate in between.
Status Migrate(QSqlDatabase& db, Dialect dialect) {
  // Most opens find the layout current: no write lock for them.
  if (Result<int> v = ReadSchemaVersion(db); v.ok() && v.value == kSchemaVersion)
    return Status::Ok();
  // A failed read in the quick check is not final: control falls through to here and the version
  // is read again under the lock.
  QSqlQuery q(db);
  if (!q.exec(BeginWrite(dialect))) return Status::Fail(Why(q));
  auto fail = [&](const QString& why) {
    // The rollback runs on a separate query and its own result is ignored. The message passed in
    // was already made from q before fail was called.
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return Status::Fail(why);
  };
  // Two programs opening a new database at once: the second waits here and then
  // finds the tables made.
  if (dialect == Dialect::kPostgres &&
      !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7410226)")))
    return fail(Why(q));
  // Read again inside the transaction: if another program migrated while this one waited, the
  // version is now current and the loop below runs no step.
  Result<int> version = ReadSchemaVersion(db);
  if (!version.ok()) return fail(version.status.error);
  // A newer layout is never touched; rolling back leaves it to the program that made it.
  if (version.value > kSchemaVersion)
    return fail(QStringLiteral("the database was made by a newer Quillon (layout %1, this "
                               "program knows up to %2); it is left as it is")
                    .arg(version.value)
                    .arg(kSchemaVersion));
  // Example: a database at layout 1 runs the step from 1 and is set to 2, then runs the step from
  // 2 and is set to 3, and so on up to kSchemaVersion. A failure anywhere rolls back every step,
  // since both SQLite and PostgreSQL keep table changes inside the transaction.
  for (int from = version.value; from < kSchemaVersion; ++from) {
    for (const QString& statement : MigrationStatements(from, dialect))
      if (!q.exec(statement))
        return fail(Why(q) + QStringLiteral(" (") + statement + QLatin1Char(')'));
    // The number rises after each step inside the same transaction, so a committed version always
    // matches the tables.
    if (!q.exec(QStringLiteral("UPDATE quillon_schema SET version = %1").arg(from + 1)))
      return fail(Why(q));
  }
  // Only the commit makes the new tables and the new number visible to other sessions, and it
  // makes them visible together.
  if (!q.exec(QStringLiteral("COMMIT"))) return fail(Why(q));
  return Status::Ok();
}

}  // namespace records
