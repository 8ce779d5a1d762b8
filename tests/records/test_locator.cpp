// Database addresses as technicians type them, and as the settings keep them.
#include <gtest/gtest.h>

#include "DatabaseLocator.h"

using records::DatabaseLocator;

namespace {

// Each case pairs the typed text with every field Parse must fill. A field that the form does not
// use is expected to be empty, and the port is expected to be -1 when none is given.
TEST(DatabaseLocator, ReadsWhatIsTyped) {
  struct Case {
    const char* typed;
    DatabaseLocator::Kind kind;
    const char* path;
    const char* user;
    const char* host;
    int port;
    const char* database;
    const char* options;
  };
  using K = DatabaseLocator::Kind;
  // The cases cover a bare absolute path, the sqlite scheme, both spellings of the postgres
  // scheme, a socket folder and port given as query options, and a bracketed IPv6 host. The query
  // options end up in host and port and leave options empty. The brackets of the IPv6 host are
  // dropped.
  const Case cases[] = {
      {"/srv/quillon/history.sqlite", K::kSqlite, "/srv/quillon/history.sqlite", "", "", -1, "",
       ""},
      {"sqlite:///srv/h.sqlite", K::kSqlite, "/srv/h.sqlite", "", "", -1, "", ""},
      {"postgresql://anna@db.plant.local:5433/quillon", K::kPostgres, "", "anna", "db.plant.local",
       5433, "quillon", ""},
      {"postgres://anna@10.0.0.5/quillon?sslmode=require", K::kPostgres, "", "anna", "10.0.0.5", -1,
       "quillon", "sslmode=require"},
      {"postgresql://anna@/quillon?host=/run/postgresql&port=5434", K::kPostgres, "", "anna",
       "/run/postgresql", 5434, "quillon", ""},
      {"postgresql://[fd00::15]:5432/q", K::kPostgres, "", "", "fd00::15", 5432, "q", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto read = DatabaseLocator::Parse(QString::fromUtf8(c.typed));
    // On a failed parse, the error text is printed, so a refused case shows why it was refused.
    ASSERT_TRUE(read) << read.status.error.toStdString();
    EXPECT_EQ(read.value.kind, c.kind);
    EXPECT_EQ(read.value.path, c.path);
    EXPECT_EQ(read.value.user, c.user);
    EXPECT_EQ(read.value.host, c.host);
    EXPECT_EQ(read.value.port, c.port);
    EXPECT_EQ(read.value.database, c.database);
    EXPECT_EQ(read.value.options, c.options);
    // What the settings keep reads back the same.
    const auto again = DatabaseLocator::Parse(read.value.Text());
    ASSERT_TRUE(again) << read.value.Text().toStdString();
    EXPECT_EQ(again.value.Text(), read.value.Text());
    EXPECT_EQ(again.value.host, read.value.host);
    EXPECT_EQ(again.value.port, read.value.port);
  }
}

// Parse refuses each of these: a password in the authority or in the options, an unknown scheme, a
// relative sqlite path, and a database name with a slash. The error must explain why, yet never
// repeat the password.
TEST(DatabaseLocator, RefusesPasswordsAndStrangers) {
  for (const char* typed :
       {"postgresql://anna:secret@db/quillon", "postgresql://anna@db/quillon?password=secret",
        "mysql://anna@db/quillon", "sqlite://relative.sqlite", "postgresql://db/a/b"}) {
    SCOPED_TRACE(typed);
    const auto read = DatabaseLocator::Parse(QString::fromUtf8(typed));
    EXPECT_FALSE(read);
    EXPECT_FALSE(read.status.error.isEmpty());
    EXPECT_FALSE(read.status.error.contains(QLatin1String("secret")));
  }
}

TEST(DatabaseLocator, NothingTypedIsTheDefaultFile) {
  // Text that is only whitespace counts as nothing typed. The default file then lies under
  // XDG_DATA_HOME, which is pointed at a known folder here and unset at the end.
  qputenv("XDG_DATA_HOME", "/tmp/quillon-data-home");
  const auto read = DatabaseLocator::Parse(QStringLiteral("  "));
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value.path, "/tmp/quillon-data-home/Quillon/history.sqlite");
  EXPECT_TRUE(read.value.isDefault());
  qunsetenv("XDG_DATA_HOME");
}

}  // namespace
