// The same cases on both databases: a file of our own and the test program's
// PostgreSQL server. Each test gets a fresh, empty database.
#pragma once

#include <gtest/gtest.h>

#include <QAtomicInteger>
#include <QTemporaryDir>

#include "DatabaseLocator.h"
#include "PgCluster.h"

namespace recordstest {

enum class Backend { kSqlite, kPostgres };

bool ExecOn(const records::DatabaseLocator& where, const QString& sql, QString& error);

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

// One count for every fixture of the program: database names never repeat.
inline int NextDatabaseNumber() {
  static QAtomicInteger<int> n;
  return n.fetchAndAddRelaxed(1);
}

template <class Base = ::testing::Test>
class BackendTestOn : public Base, public ::testing::WithParamInterface<Backend> {
 protected:
  bool postgres() const { return this->GetParam() == Backend::kPostgres; }

  // A new empty database of this test's backend.
  records::DatabaseLocator Fresh() {
    const int i = NextDatabaseNumber();
    if (!postgres()) {
      EXPECT_TRUE(dir.isValid());
      records::DatabaseLocator where;
      where.path = dir.filePath(QStringLiteral("db%1/history.sqlite").arg(i));
      return where;
    }
    QString error;
    records::DatabaseLocator where = Server().NewDatabase(QStringLiteral("t%1").arg(i), error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return where;
  }

  // Runs a statement on `where` as the superuser (PostgreSQL) or on the file.
  bool Exec(const records::DatabaseLocator& where, const QString& sql, QString& error) {
    return ExecOn(where, sql, error);
  }

  QTemporaryDir dir;
};
using BackendTest = BackendTestOn<>;

#define RECORDS_ON_BOTH(Suite)                                                               \
  INSTANTIATE_TEST_SUITE_P(                                                                  \
      Both, Suite,                                                                           \
      ::testing::Values(::recordstest::Backend::kSqlite, ::recordstest::Backend::kPostgres), \
      ::recordstest::BackendName)

}  // namespace recordstest
