// The window program. The Qt application object comes first, because the engine's
// timers live on its event loop; the engine outlives the main window and closes the
// serial port when it goes.
//
// For demonstrations and headless runs, QUILLON_SCREENSHOT=FILE makes the program
// read the live values once (Get) after it is shown, save a picture of the main
// window to FILE and print where; with QUILLON_EXIT_AFTER_SCREENSHOT=1 it then ends.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "CommandRunner.h"
#include "HartProtocol.h"
#include "Language.h"
#include "LinkMessages.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "QtEventLoop.h"
#include "SerialLink.h"
#include "Settings.h"

namespace {

void ScheduleScreenshot(CMainDlg& dlg, const QString& path, bool quit) {
  QTimer::singleShot(300, &dlg, [&dlg, path, quit] {
    dlg.OnCommand(kCmdGet);
    auto* poll = new QTimer(&dlg);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, &dlg, [&dlg, poll, path, quit, waited] {
      *waited += 100;
      if (g_bBusy && *waited < 15000) return;
      poll->stop();
      const bool saved = dlg.grab().save(path);
      std::printf("%s %s\n", saved ? "screenshot of the main window:" : "could not write",
                  qPrintable(path));
      std::fflush(stdout);
      if (quit) dlg.close();
    });
    poll->start(100);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillon"));
  CQtEventLoop loop;
  // A technician may pin "COM<n>" to a device path in the settings' [Ports] table.
  PortNameSources names;
  names.settings = ReadPortTablePath;
  CSerialLinkFactory links(names);
  CHartProtocol hart(loop, &links);
  SetLinkMessageHook([](LinkMessage message) {
    if (message == LinkMessage::kPortFail) {
      ShowMessage(nullptr, QStringLiteral("HART"), LangText("strPortFail"), MsgIcon::Error);
    } else {
      ShowMessage(nullptr, QStringLiteral("ok"), QString::fromLatin1(LinkMessageText(message)),
                  MsgIcon::None);
    }
  });
  CMainDlg dlg;
  const QString screenshot = qEnvironmentVariable("QUILLON_SCREENSHOT");
  if (!screenshot.isEmpty()) {
    ScheduleScreenshot(dlg, screenshot,
                       qEnvironmentVariableIntValue("QUILLON_EXIT_AFTER_SCREENSHOT") != 0);
  }
  dlg.exec();
  return 0;
}
