// The window program. The Qt application object comes first, because the engine's
// timers live on its event loop; the engine outlives the main window and closes the
// serial port when it goes.
#include <QApplication>

#include "HartProtocol.h"
#include "MainDlg.h"
#include "QtEventLoop.h"
#include "SerialLink.h"
#include "LinkMessages.h"
#include "Language.h"
#include "MessageBox.h"
#include <QSettings>
#include "Settings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillon"));
  CQtEventLoop loop;
  // A technician may pin "COM<n>" to a device path in the settings' [Ports] table.
  PortNameSources names;
  names.settings = [](const std::string& key) {
    QSettings settings(kOrganisation, kApplication);
    return settings.value(QStringLiteral("Ports/") + QString::fromStdString(key)).toString().toStdString();
  };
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
  dlg.exec();
  return 0;
}
