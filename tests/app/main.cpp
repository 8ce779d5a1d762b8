// The application tests run inside one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The window keeps every write in the device history under XDG_DATA_HOME: a test run
  // must never add to the history of the person running it.
  QTemporaryDir dataHome;
  if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME") && dataHome.isValid())
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
