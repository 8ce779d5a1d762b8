// A PostgreSQL server of the tests' own: a fresh cluster under the build folder,
// listening on a unix socket only, started once per test program and stopped at its
// end. The server refuses to run as root, so under root it runs as "nobody".
#pragma once

#include <QString>

#include "DatabaseLocator.h"

namespace recordstest {

class PgCluster {
 public:
  // Starts the server; false with `error` when it cannot (not installed, initdb or
  // pg_ctl failed: their output is in `error`).
  bool Start(QString& error);
  void Stop();
  bool running() const { return running_; }

  // A new, empty database on the server, and where it is.
  records::DatabaseLocator NewDatabase(const QString& name, QString& error);
  // Runs one statement as the cluster's superuser in database `db`.
  bool Exec(const QString& db, const QString& sql, QString& error);
  QString socketDir() const { return socketDir_; }
  static constexpr int kPort = 54329;
  // Another port, for a second server beside the test programs' own (before Start).
  void UsePort(int port) { port_ = port; }
  int port() const { return port_; }
  // The server's unix socket.
  QString socketPath() const { return socketDir_ + QStringLiteral("/.s.PGSQL.%1").arg(port_); }
  static constexpr const char* kUser = "quillon";

 private:
  bool Run(const QStringList& command, QString& error, int timeoutMs = 60000);

  QString binDir_;
  QString base_;
  QString socketDir_;
  bool asNobody_ = false;
  bool running_ = false;
  int port_ = kPort;
};

// The one server of the test program (started by the environment in main).
PgCluster& Server();

}  // namespace recordstest
