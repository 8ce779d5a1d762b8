// The real main window driving the real engine against the simulated transmitter on
// virtual time: settings in a test directory, message boxes recorded and answered,
// the language files where the program finds them.
#pragma once

#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "../app/AppTestSupport.h"
#include "../sim/SimEngineFixture.h"
#include "CommandRunner.h"
#include "DialogItems.h"
#include "MainDlg.h"

class WindowTest : public SimEngineTest {
 protected:
  void SetUp() override {
    SimEngineTest::SetUp();
    ASSERT_TRUE(settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    g_bBusy = 0;
    theBatch = CommandBatch{};
  }
  void TearDown() override {
    window.reset();
    g_bBusy = 0;
    g_bStop = 0;
  }

  // Opens the main window as the program does at start-up.
  CMainDlg& Open() {
    window = std::make_unique<CMainDlg>();
    window->show();
    return *window;
  }

  // Lets the engine run until the running batch has ended (or `limitMs` passed).
  bool Finish(std::uint64_t limitMs = 60000) {
    return loop.AdvanceUntil([] { return g_bBusy == 0; }, limitMs);
  }

  QString Text(int id) const { return GetItemText(GetDlgItem(window.get(), id)); }

  QString SettingsValue(const char* name) const {
    QSettings settings(QStringLiteral("Orlenby"), QStringLiteral("Quillon"));
    return settings.value(QLatin1String(name)).toString();
  }
  void StoreSetting(const char* name, const QString& value) {
    QSettings settings(QStringLiteral("Orlenby"), QStringLiteral("Quillon"));
    settings.setValue(QLatin1String(name), value);
  }

  QTemporaryDir settingsDir;
  MessageRecorder boxes;
  LanguageGuard language;
  std::unique_ptr<CMainDlg> window;
};
