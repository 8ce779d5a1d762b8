// The window program. The Qt application object comes first, because the engine's
// timers live on its event loop; the session (engine, runner, communication log)
// outlives the main window and closes the serial port when it goes.
//
// For demonstrations and headless runs, QUILLON_SCREENSHOT=FILE makes the program
// read the live values once (Get) after it is shown, save a picture of the main
// window to FILE and print where; with QUILLON_EXIT_AFTER_SCREENSHOT=1 it then ends.
// QUILLON_SCREENSHOT_TAB=N shows tab N first; QUILLON_SCREENSHOT_TREND records a trend
// or opens a history file on the trend tab instead of the Get. QUILLON_REPORT_FIRST_PAINT=1 prints
// the wall-clock time of the main window's first paint and ends (for start-up timing).
// QUILLON_SCREENSHOT_COMMLOG=FILE pictures the communication log (CommLogShot.h).
#include <QApplication>
#include <QDateTime>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "CommLogShot.h"
#include "CommLogWindow.h"
#include "CommandRunner.h"
#include "Encodings.h"
#include "FileDialog.h"
#include "HartProtocol.h"
#include "Language.h"
#include "LinkMessages.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "QtEventLoop.h"
#include "ScreenshotScenes.h"
#include "SerialLink.h"
#include "Session.h"
#include "Settings.h"
#include "TrendHooks.h"

namespace {

void ScheduleScreenshot(CMainDlg& dlg, const QString& path, bool quit) {
  QTimer::singleShot(300, &dlg, [&dlg, path, quit] {
    bool tabGiven = false;
    const int tab = qEnvironmentVariableIntValue("QUILLON_SCREENSHOT_TAB", &tabGiven);
    if (tabGiven) dlg.tabs()->setCurrentIndex(tab);
    // QUILLON_SCREENSHOT_TREND: a sampling mode ("all", "pv", "current", "percent") run
    // for QUILLON_SCREENSHOT_SECONDS (default 15), or a history file to open.
    const QString trend = qEnvironmentVariable("QUILLON_SCREENSHOT_TREND");
    const QStringList modes = {QStringLiteral("all"), QStringLiteral("pv"),
                               QStringLiteral("current"), QStringLiteral("percent")};
    int sampleMs = 0;
    if (trend.isEmpty()) {
      dlg.OnCommand(kCmdGet);
    } else if (modes.contains(trend)) {
      dlg.tabs()->setCurrentIndex(4);
      dlg.OnCommand(kCmdTrendAll + static_cast<int>(modes.indexOf(trend)));
      bool given = false;
      const int seconds = qEnvironmentVariableIntValue("QUILLON_SCREENSHOT_SECONDS", &given);
      sampleMs = (given ? seconds : 15) * 1000;
    } else {
      dlg.tabs()->setCurrentIndex(4);
      g_fileDialogHook = [trend](const FileDialogRequest&) { return trend; };
      dlg.OnCommand(kCmdTrendOpen);
      g_fileDialogHook = nullptr;
    }
    auto* poll = new QTimer(&dlg);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, &dlg, [&dlg, poll, path, quit, waited, sampleMs] {
      *waited += 100;
      if (sampleMs > 0 ? *waited < sampleMs : (dlg.runner().busy() && *waited < 15000)) return;
      poll->stop();
      const bool saved = dlg.grab().save(path);
      std::printf("%s %s\n", saved ? "screenshot of the main window:" : "could not write",
                  qPrintable(path));
      std::fflush(stdout);
      // QUILLON_SCREENSHOT_SAVE=FILE: the recording is then saved as a history file.
      const QString keep = qEnvironmentVariable("QUILLON_SCREENSHOT_SAVE");
      if (!keep.isEmpty()) {
        dlg.OnCommand(kCmdStop);
        g_fileDialogHook = [keep](const FileDialogRequest&) { return keep; };
        dlg.OnCommand(kCmdTrendSave);
        g_fileDialogHook = nullptr;
      }
      if (quit) dlg.close();
    });
    poll->start(100);
  });
}

// Prints when the main window first painted, then ends the program.
class FirstPaintReporter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !reported_) {
      reported_ = true;
      std::printf("first paint at %lld ms since the epoch\n",
                  static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
      std::fflush(stdout);
      QTimer::singleShot(0, static_cast<QWidget*>(watched), &QWidget::close);
    }
    return false;
  }

 private:
  bool reported_ = false;
};

}  // namespace

// The application object: runs the main window modally and ends when it closes.
class CConfigApp : public QApplication {
 public:
  CConfigApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Quillon"));
  }

  int InitInstance(hart::CSession& session) {
    CMainDlg dlg(session);
    const QString screenshot = qEnvironmentVariable("QUILLON_SCREENSHOT");
    const QString logShot = qEnvironmentVariable("QUILLON_SCREENSHOT_COMMLOG");
    if (!logShot.isEmpty()) ScheduleCommLogScreenshot(dlg, logShot);
    if (!screenshot.isEmpty()) {
      const bool quit = qEnvironmentVariableIntValue("QUILLON_EXIT_AFTER_SCREENSHOT") != 0;
      // QUILLON_SCREENSHOT_SCENE names one of the safeguard scenes (ScreenshotScenes.h).
      if (!ScheduleScene(dlg, qEnvironmentVariable("QUILLON_SCREENSHOT_SCENE"), screenshot, quit))
        ScheduleScreenshot(dlg, screenshot, quit);
    }
    FirstPaintReporter reporter;
    if (qEnvironmentVariableIntValue("QUILLON_REPORT_FIRST_PAINT") != 0)
      dlg.installEventFilter(&reporter);
    dlg.exec();
    return 0;
  }
};

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0"
#endif

int main(int argc, char** argv) {
  // Answered before any window or display is needed.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("quillon %s\n", QUILLON_VERSION);
    return 0;
  }
  CConfigApp app(argc, argv);
  CQtEventLoop loop;
  // A technician may pin "COM<n>" to a device path in the settings' [Ports] table.
  PortNameSources names;
  names.settings = ReadPortTablePath;
  CSerialLinkFactory links(names);
  // The window keeps one session; its log records from the start: the window may be
  // opened after the trouble.
  hart::CSession session(loop, &links);
  CHartProtocol& hart = session.engine();
  // On a loop whose primary master is a control system or a multiplexer the settings
  // make us its secondary master (MasterRole=secondary).
  QString role;
  if (ReadRegString(QStringLiteral("MasterRole"), role) &&
      role.compare(QStringLiteral("secondary"), Qt::CaseInsensitive) == 0)
    hart.SetPrimaryMaster(false);
  SetLinkMessageHook([](LinkMessage message) {
    if (message == LinkMessage::kPortFail) {
      ShowMessage(nullptr, QStringLiteral("HART"), LangText("strPortFail"), MsgIcon::Error);
    } else {
      ShowMessage(nullptr, QString(), QString::fromLatin1(LinkMessageText(message)),
                  MsgIcon::None);
    }
  });
  // The trend controls wait and name degrees Celsius as the rest of the program does.
  trendhooks::SetWaitPumping(&WaitPumping);
  trendhooks::SetDegreeCelsiusText([] { return QString::fromStdString(DegreeCelsiusText()); });
  return app.InitInstance(session);
}
