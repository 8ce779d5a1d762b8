// The records suites share one PostgreSQL server, started before the first test and
// stopped after the last.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "Backends.h"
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

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new recordstest::ServerEnvironment);
  return RUN_ALL_TESTS();
}
