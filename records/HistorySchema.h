// The tables of the device history and how an older layout is brought up to date.
// One text for both databases; the few words they spell differently are filled in
// per dialect.
#pragma once

#include <QSqlDatabase>
#include <QString>

#include "Status.h"

namespace records {

enum class Dialect { kSqlite, kPostgres };

// The layout this program writes.
inline constexpr int kSchemaVersion = 3;

// The statements that bring a database from version `from` to `from + 1` (0: empty).
QStringList MigrationStatements(int from, Dialect dialect);

// The version the database holds (0 when it holds none of our tables yet).
Result<int> ReadSchemaVersion(QSqlDatabase& db);
// Brings the database to kSchemaVersion in one transaction, holding off every other
// writer meanwhile; refuses a database of a newer program.
Status Migrate(QSqlDatabase& db, Dialect dialect);

// "BEGIN IMMEDIATE" on SQLite: the write lock is taken at once, so two writers
// queue up instead of one failing half way.
QString BeginWrite(Dialect dialect);

}  // namespace records
