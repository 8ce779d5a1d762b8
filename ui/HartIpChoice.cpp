#include "HartIpChoice.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "CommandRunner.h"
#include "HartIpDialog.h"
#include "HartProtocol.h"
#include "Language.h"
#include "Settings.h"

namespace {

// An opening on loopback or a near gateway ends well within this; only a slower one
// puts up the box that lets the user give it up.
constexpr int kQuietMs = 250;

}  // namespace

CHartIpChoice* CHartIpChoice::Attach(QWidget* window, IMainView* view, CHartProtocol& engine,
                                     QMenu* portMenu) {
  if (CHartIpChoice* existing = Of(window)) return existing;
  portMenu->addSeparator();
  QAction* item = portMenu->addAction(QStringLiteral("HART-IP..."));
  item->setCheckable(true);
  return new CHartIpChoice(window, view, engine, item);
}

CHartIpChoice* CHartIpChoice::Of(QWidget* window) {
  return window ? window->findChild<CHartIpChoice*>(QString(), Qt::FindDirectChildrenOnly)
                : nullptr;
}

const CHartIpLinkFactory* CHartIpChoice::GatewayOf(const CHartProtocol& engine) {
  return dynamic_cast<const CHartIpLinkFactory*>(engine.links());
}

CHartIpChoice::CHartIpChoice(QWidget* window, IMainView* view, CHartProtocol& engine, QAction* item)
    : QObject(window),
      window_(window),
      view_(view),
      engine_(engine),
      item_(item),
      serial_(engine.links()),
      links_(&engine.eventLoop()) {
  links_.SetOpenWait([this](const HartIpTarget& target, const std::function<bool()>& done) {
    return WaitForOpening(target, done);
  });
}

CHartIpChoice::~CHartIpChoice() {
  // The engine outlives the window: it must not keep a factory that goes with it.
  UseSerial();
}

QString CHartIpChoice::PaneText(const HartIpTarget& target) {
  return QStringLiteral("HART-IP ") + HartIpHostPort(target) +
         (target.tcp ? QStringLiteral(" TCP") : QString());
}

void CHartIpChoice::Choose() {
  const QStringList recent = ReadRecentHartIp();
  HartIpTarget current = links_.target();
  std::string error;
  if (current.host.empty() && !recent.isEmpty())
    ParseHartIpUrl(recent.first().toStdString(), current, error);
  CHartIpDialog dialog(window_, current, recent);
  const bool accepted = dialog.exec() == QDialog::Accepted;
  // The menu turned the check over when the item was picked; it belongs to the link.
  if (item_) item_->setChecked(active());
  if (!accepted) return;
  HartIpTarget chosen;
  if (!dialog.Target(chosen)) return;
  RememberHartIp(chosen);
  Use(chosen);
  WriteRegString(QStringLiteral("Port"), QString::fromStdString(HartIpUrl(chosen)));
}

bool CHartIpChoice::Restore(const QString& stored) {
  HartIpTarget target;
  std::string error;
  if (!IsHartIpUrl(stored.toStdString()) || !ParseHartIpUrl(stored.toStdString(), target, error))
    return false;
  Use(target);
  return true;
}

void CHartIpChoice::Use(const HartIpTarget& target) {
  // A session with the gateway chosen before ends here, as a serial port does.
  engine_.ClosePort();
  links_.SetTarget(target);
  engine_.SetLinks(&links_);
  // The serial ports lose their check; this item carries it.
  if (auto* menu = item_ ? qobject_cast<QMenu*>(item_->parent()) : nullptr) {
    for (QAction* action : menu->actions()) {
      if (action->isCheckable()) action->setChecked(action == item_);
    }
  }
  if (view_) view_->SetStatusText(1, PaneText(target));
}

void CHartIpChoice::UseSerial() {
  if (!active()) return;
  if (item_) item_->setChecked(false);
  engine_.ClosePort();
  engine_.SetLinks(serial_);
}

bool CHartIpChoice::WaitForOpening(const HartIpTarget& target, const std::function<bool()>& done) {
  if (done()) return true;
  QEventLoop wait;
  QElapsedTimer clock;
  clock.start();
  bool quiet = true;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
    if (done())
      wait.exit(0);
    else if (quiet && clock.elapsed() >= kQuietMs)
      wait.exit(1);
  });
  poll.start();
  // First without taking clicks or keys, so that nothing can start or change the link
  // under the opening; the window still paints and the timers run.
  bool givenUp = false;
  if (wait.exec(QEventLoop::ExcludeUserInputEvents) != 0) {
    quiet = false;
    const QString text = LangTextOr("strHipOpening", "Opening the HART-IP session with %1...",
                                    HartIpHostPort(target));
    QProgressDialog box(text, LangTextOr("btnCancel", "Cancel"), 0, 0, window_);
    // The whole sentence in view, whatever the font makes of it.
    box.setMinimumWidth(box.fontMetrics().horizontalAdvance(text) + 80);
    box.setWindowTitle(LangTextOr("strHipTitle", "HART-IP"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setMinimumDuration(0);
    box.setAutoClose(false);
    box.setAutoReset(false);
    QObject::connect(&box, &QProgressDialog::canceled, &wait, [&] {
      givenUp = true;
      wait.exit(2);
    });
    box.show();
    if (!done()) wait.exec();
  }
  poll.stop();
  if (givenUp && view_) view_->SetStatusText(0, LangText("strBreak"));
  return !givenUp && done();
}

QString PortFailText(const CHartProtocol& engine) {
  const CHartIpLinkFactory* gateway = CHartIpChoice::GatewayOf(engine);
  if (!gateway) return LangText("strPortFail");
  const HartIpOpenOutcome last = gateway->lastOpen();
  if (last.error == HartIpError::kGivenUp) return {};
  return LangTextOr("strHipFail", "The HART-IP session cannot be opened: %1.",
                    QString::fromStdString(HartIpErrorText(gateway->target(), last, LangLookup)));
}

QString PortLostText(const CHartProtocol& engine) {
  const CHartIpLinkFactory* gateway = CHartIpChoice::GatewayOf(engine);
  if (!gateway) return LangText("strPortLost");
  return LangTextOr("strHipLost",
                    "The HART-IP session with %1 was lost: the gateway ended it or stopped "
                    "answering. The next command opens it again.",
                    HartIpHostPort(gateway->target()));
}
