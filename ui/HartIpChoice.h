// The window's choice between the serial line and a HART-IP gateway: the "HART-IP..."
// item of the port menu, the engine's link factory that goes with the choice, the port
// pane, and the opening of a session without holding the window still.
#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "HartIpLink.h"
#include "HartProtocol.h"

class IMainView;
class QMenu;
class QWidget;

// The "HART-IP..." command of the port menu.

class CHartIpChoice : public QObject {
  Q_OBJECT
 public:
  // Adds the separator and "HART-IP..." to `portMenu` and makes the choice of `window`
  // for `engine`; the link the engine has now is the serial line the choice returns to.
  static CHartIpChoice* Attach(QWidget* window, IMainView* view, CHartProtocol& engine,
                               QMenu* portMenu);
  // The choice of `window` (null before Attach).
  static CHartIpChoice* Of(QWidget* window);
  // The gateway `engine` talks to now; null while it uses the serial line.
  static const CHartIpLinkFactory* GatewayOf(const CHartProtocol& engine);
  ~CHartIpChoice() override;

  // "HART-IP...": the dialog; a gateway chosen there becomes the link and is stored.
  void Choose();
  // At start-up: when `stored` names a gateway, it becomes the link (nothing is sent
  // until the next command); false otherwise.
  bool Restore(const QString& stored);
  // A serial port was picked: the engine goes back to the serial line.
  void UseSerial();

  bool active() const { return engine_.links() == &links_; }
  const HartIpTarget& target() const { return links_.target(); }
  CHartIpLinkFactory& links() { return links_; }
  QAction* menuItem() const { return item_; }
  // What the port pane shows for `target`: "HART-IP 10.0.0.5:5094", " TCP" added.
  static QString PaneText(const HartIpTarget& target);

 private:
  CHartIpChoice(QWidget* window, IMainView* view, CHartProtocol& engine, QAction* item);
  void Use(const HartIpTarget& target);
  // Waits for an opening with the window alive; false when the user gave it up.
  bool WaitForOpening(const HartIpTarget& target, const std::function<bool()>& done);

  QWidget* window_;
  IMainView* view_;
  CHartProtocol& engine_;
  QPointer<QAction> item_;  // the menu may go before this choice
  ILinkFactory* serial_;
  CHartIpLinkFactory links_;
};

// The box's text when the link cannot be opened: the serial port's, or what failed on
// the way to the gateway; empty when the user gave the opening up.
QString PortFailText(const CHartProtocol& engine);
// The box's text when the link was lost under a command.
QString PortLostText(const CHartProtocol& engine);
