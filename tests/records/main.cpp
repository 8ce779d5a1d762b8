// The records suites share one PostgreSQL server, started before the first test and
// stopped after the last.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <QSqlError>
#include <QSqlQuery>

#include "Backends.h"
#include "DeviceHistory.h"
#include "PgCluster.h"

namespace recordstest {

bool ExecOn(const records::DatabaseLocator& where, const QString& sql, QString& error) {
  if (where.kind == records::DatabaseLocator::Kind::kPostgres)
    return Server().Exec(where.database, sql, error);
  const QString name = QStringLiteral("backendtest-exec");
  bool ok = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(where.path);
    if (db.open()) {
      QSqlQuery q(db);
      ok = q.exec(sql);
      if (!ok) error = q.lastError().text();
      db.close();
    } else {
      error = db.lastError().text();
    }
  }
  QSqlDatabase::removeDatabase(name);
  return ok;
}

namespace {
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    QString error;
    ASSERT_TRUE(Server().Start(error)) << error.toStdString();
  }
  void TearDown() override { Server().Stop(); }
};
}  // namespace

}  // namespace recordstest

// One of several programs opening a history file at once (SqliteOpening): waits until
// its standard input ends, then opens the file; 0 when it opened.
int OpenHistoryHelper(const char* path) {
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  records::DatabaseLocator where;
  where.path = QString::fromLocal8Bit(path);
  records::CDeviceHistory history;
  const records::Status opened = history.Open(where);
  if (!opened) std::fprintf(stderr, "%s\n", opened.error.toLocal8Bit().constData());
  return opened ? 0 : 1;
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--open-history") == 0) return OpenHistoryHelper(argv[2]);
  // Queue files of a server's history live beside the default file: in the test's
  // own folder, never in the home folder.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new recordstest::ServerEnvironment);
  return RUN_ALL_TESTS();
}
