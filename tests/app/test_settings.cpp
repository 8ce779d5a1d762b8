/*
 * Tests the settings helpers that store Port and Language values through QSettings. Each test
 * points user-scope native-format settings at a temporary directory, so writes and reads go to a
 * file there. ReadRegString returns 1 and fills its buffer only for a stored text value that fits
 * in 255 bytes, and returns 0 otherwise. WriteRegString reports whether the write succeeded.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "Settings.h"

namespace {

// The settings file lives in a test directory for the whole case.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Redirects user-scope settings files into the test directory so no real settings are read or
    // changed.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  }
  QString FilePath() const { return dir.filePath("Orlenby/Quillon.conf"); }

  QTemporaryDir dir;
};

TEST_F(SettingsFile, WrittenValuesAreReadBackFromTheTestDirectory) {
  QString value = QStringLiteral("untouched");
  // A missing value returns 0 and leaves the buffer as it was.
  EXPECT_EQ(ReadRegString(QStringLiteral("Port"), value), 0);
  EXPECT_EQ(value, QStringLiteral("untouched"));
  EXPECT_FALSE(QFileInfo::exists(FilePath())) << "reading writes nothing";

  EXPECT_EQ(WriteRegString(QStringLiteral("Port"), QStringLiteral("COM3")), 1);
  EXPECT_EQ(WriteRegString(QStringLiteral("Language"), QStringLiteral("Simple Chinese")), 1);
  EXPECT_TRUE(QFileInfo::exists(FilePath()));

  EXPECT_EQ(ReadRegString(QStringLiteral("Port"), value), 1);
  EXPECT_EQ(value, QStringLiteral("COM3"));
  EXPECT_EQ(ReadRegString(QStringLiteral("Language"), value), 1);
  EXPECT_EQ(value, QStringLiteral("Simple Chinese"));
}

// A value longer than 255 bytes does not fit and counts as missing; the buffer stays.
TEST_F(SettingsFile, OverlongValueCountsAsMissing) {
  const struct {
    QString stored;
    int readable;
  } cases[] = {
      {QString(255, 'a'), 1},
      {QString(256, 'a'), 0},
      {QString(300, 'a'), 0},
      {QString(85, QChar(0x4E2D)), 1},  // 255 bytes of UTF-8
      {QString(86, QChar(0x4E2D)), 0},  // 258 bytes
      {QString(), 1},                   // empty: there, but no port or language has that name
  };
  for (const auto& c : cases) {
    ASSERT_EQ(WriteRegString(QStringLiteral("Language"), c.stored), 1);
    QString value = QStringLiteral("before");
    EXPECT_EQ(ReadRegString(QStringLiteral("Language"), value), c.readable) << c.stored.size();
    EXPECT_EQ(value, c.readable ? c.stored : QStringLiteral("before"));
  }
}

TEST_F(SettingsFile, HandEditedValueThatIsNoTextCountsAsMissing) {
  QDir().mkpath(dir.filePath("Orlenby"));
  // QSettings reads an unquoted value with a comma as a list of strings, not as text.
  WriteFile(dir, "Orlenby/Quillon.conf", "[General]\nPort=COM1, COM2\nLanguage=English\n");
  QString value;
  EXPECT_EQ(ReadRegString(QStringLiteral("Port"), value), 0);
  EXPECT_EQ(ReadRegString(QStringLiteral("Language"), value), 1);
  EXPECT_EQ(value, QStringLiteral("English"));
}

TEST_F(SettingsFile, WriteFailureIsReported) {
  // A settings directory that cannot exist: its parent is a plain file.
  WriteFile(dir, "blocker", "x");
  // Points settings below the plain file, so the directory cannot be created and the write must
  // fail.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("blocker/cfg"));
  EXPECT_EQ(WriteRegString(QStringLiteral("Port"), QStringLiteral("COM1")), 0);
}

TEST(ProgramDir, IsTheExecutablesDirectoryWithATrailingSeparator) {
  const QString dir = GetProgramDir();
  EXPECT_TRUE(dir.endsWith('/'));
  EXPECT_EQ(QDir(dir), QDir(QCoreApplication::applicationDirPath()));
}

}  // namespace
