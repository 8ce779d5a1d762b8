// Where the device history lives: a database file on this computer (the default), or
// a PostgreSQL server the team shares. Written as the technician types it:
//
//   (nothing)                                the default file
//   /path/history.sqlite, sqlite:///path      a file
//   postgresql://user@host:5432/quillon       a server (postgres:// too)
//   postgresql://user@/quillon?host=/run/postgresql   over a unix socket
//
// A password is never part of it: the server's client library takes it from
// PGPASSWORD or the password file (~/.pgpass, or PGPASSFILE), so no setting and no
// command line ever shows it.
#pragma once

#include <QString>

#include "Status.h"

namespace records {

struct DatabaseLocator {
  enum class Kind { kSqlite, kPostgres };
  Kind kind = Kind::kSqlite;
  QString path;      // the file (kSqlite)
  QString host;      // name, address or socket directory; empty: the client's default
  int port = -1;     // -1: the client's default (5432)
  QString database;  // empty: the user's name
  QString user;      // empty: the login name
  QString options;   // further client options, "sslmode=require connect_timeout=5"

  // The default file: $XDG_DATA_HOME/Quillon/history.sqlite
  // (~/.local/share/Quillon/history.sqlite).
  static DatabaseLocator Default();
  // Reads what the technician typed; empty text gives Default(). Refuses a password
  // and an unknown scheme, in words.
  static Result<DatabaseLocator> Parse(const QString& text);
  // The text Parse reads back (no password: there is none); what settings store.
  QString Text() const;
  bool isDefault() const;
};

}  // namespace records
