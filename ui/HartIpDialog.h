// The "HART-IP..." dialog of the port menu: the gateway's host and port, the transport,
// and the gateways used lately, most recent first, kept in the settings.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "HartIpLink.h"

class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QPushButton;

// At most this many gateways are remembered.
inline constexpr int kRecentHartIpMax = 8;

// The remembered gateways as addresses ("hartip://host:port", "hartip+tcp://..."), most
// recent first; entries that are no such address are left out.
QStringList ReadRecentHartIp();
// Puts `target` first in the remembered list, once, and drops what falls off the end.
void RememberHartIp(const HartIpTarget& target);

// "10.0.0.5:5094" ("[fe80::1]:5094" for an IPv6 address).
QString HartIpHostPort(const HartIpTarget& target);

class CHartIpDialog : public QDialog {
  Q_OBJECT
 public:
  // Opens with `current` in the fields (the last gateway, or the defaults).
  CHartIpDialog(QWidget* parent, const HartIpTarget& current, const QStringList& recent);

  // The gateway in the fields; false when the host is empty or no host name at all.
  bool Target(HartIpTarget& out) const;

  QLineEdit* hostEdit() const { return host_; }
  QSpinBox* portBox() const { return port_; }
  QRadioButton* udpButton() const { return udp_; }
  QRadioButton* tcpButton() const { return tcp_; }
  QListWidget* recentList() const { return recent_; }
  QPushButton* okButton() const { return ok_; }

 private:
  void Fill(const HartIpTarget& target);
  void UpdateOk();

  QLineEdit* host_ = nullptr;
  QSpinBox* port_ = nullptr;
  QRadioButton* udp_ = nullptr;
  QRadioButton* tcp_ = nullptr;
  QListWidget* recent_ = nullptr;
  QPushButton* ok_ = nullptr;
};
