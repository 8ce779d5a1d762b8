/*
 * Builds the gateway dialog: host, port and transport fields, a list of recent gateways, and an OK
 * button that stays enabled only while Target accepts the host. The recent list lives in the
 * user's settings. Every entry is parsed and written back in one form, so the same gateway written
 * two ways counts once. A click on a recent entry copies it into the fields, and a double click
 * also accepts the dialog.
 */
#include "HartIpDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "Language.h"
#include "Settings.h"

namespace {

// The settings key under which the list of gateway addresses is stored.
const QString kRecentKey = QStringLiteral("HartIpRecent");

// The longest host that still leaves room for the scheme, brackets and port within
// one stored value ("hartip+tcp://[...]:65535").
constexpr int kHostMax = kRegValueMax - 21;

// Parsing and then rebuilding the address gives one form per gateway, so contains() and
// removeAll() find duplicates.
QString Url(const HartIpTarget& target) {
  return QString::fromStdString(HartIpUrl(target));
}

// "10.0.0.5:5094  UDP" as the recent list shows a gateway.
QString RecentCaption(const HartIpTarget& target) {
  return HartIpHostPort(target) + (target.tcp ? QStringLiteral("  TCP") : QStringLiteral("  UDP"));
}

}  // namespace

QString HartIpHostPort(const HartIpTarget& target) {
  const QString host = QString::fromStdString(target.host);
  // Any colon is taken as an IPv6 address, which gets brackets: "fe80::1" with port 5094 gives
  // "[fe80::1]:5094".
  const bool v6 = host.contains(QLatin1Char(':'));
  return (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
         QString::number(target.port);
}

QStringList ReadRecentHartIp() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
  QStringList out;
  for (const QString& entry : settings.value(kRecentKey).toStringList()) {
    HartIpTarget target;
    std::string error;
    // The limit is checked before each entry, so at most kRecentHartIpMax addresses come back.
    // Entries that fail to parse are skipped, and a later duplicate loses to the earlier, more
    // recent one.
    if (out.size() >= kRecentHartIpMax) break;
    if (!ParseHartIpUrl(entry.toStdString(), target, error)) continue;
    const QString url = Url(target);
    if (!out.contains(url)) out.append(url);
  }
  return out;
}

// The list is read through ReadRecentHartIp, so it is already cleaned. If 8 are remembered and a
// new one is added, the list grows to 9 and the oldest is dropped.
void RememberHartIp(const HartIpTarget& target) {
  QStringList recent = ReadRecentHartIp();
  const QString url = Url(target);
  recent.removeAll(url);
  recent.prepend(url);
  while (recent.size() > kRecentHartIpMax) recent.removeLast();
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
  settings.setValue(kRecentKey, recent);
  settings.sync();
}

CHartIpDialog::CHartIpDialog(QWidget* parent, const HartIpTarget& current,
                             const QStringList& recent)
    : QDialog(parent) {
  setWindowTitle(LangTextOr("strHipTitle", "HART-IP"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  host_ = new QLineEdit(this);
  host_->setMaxLength(kHostMax);
  host_->setMinimumWidth(220);
  host_->setPlaceholderText(QStringLiteral("10.0.0.5"));
  port_ = new QSpinBox(this);
  // The range keeps the value within the cast to uint16_t in Target.
  port_->setRange(1, 65535);
  udp_ = new QRadioButton(QStringLiteral("UDP"), this);
  tcp_ = new QRadioButton(QStringLiteral("TCP"), this);
  auto* transport = new QHBoxLayout;
  transport->addWidget(udp_);
  transport->addWidget(tcp_);
  transport->addStretch(1);
  form->addRow(LangTextOr("strHipHost", "Gateway host name or address:"), host_);
  form->addRow(LangTextOr("strHipPort", "Port:"), port_);
  form->addRow(LangTextOr("strHipTransport", "Transport:"), transport);
  layout->addLayout(form);

  layout->addWidget(new QLabel(LangTextOr("strHipRecent", "Recent gateways:"), this));
  recent_ = new QListWidget(this);
  recent_->setMaximumHeight(recent_->fontMetrics().height() * (kRecentHartIpMax + 1));
  for (const QString& url : recent) {
    HartIpTarget target;
    std::string error;
    if (!ParseHartIpUrl(url.toStdString(), target, error)) continue;
    auto* item = new QListWidgetItem(RecentCaption(target), recent_);
    // The list shows a caption, but the address is kept in the item so it can be parsed again when
    // the item is picked.
    item->setData(Qt::UserRole, url);
  }
  layout->addWidget(recent_);
  auto* note = new QLabel(
      LangTextOr("strHipNote", "Only the gateway given here is contacted, at the port given."),
      this);
  note->setWordWrap(true);
  layout->addWidget(note);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setText(LangTextOr("btnOk", "OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(LangTextOr("btnCancel", "Cancel"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Only the host can make the fields invalid, so only host edits need to re-check OK.
  connect(host_, &QLineEdit::textChanged, this, &CHartIpDialog::UpdateOk);

  // A remembered gateway is taken into the fields with one click, and chosen with two.
  auto take = [this](QListWidgetItem* item) {
    HartIpTarget target;
    std::string error;
    if (item && ParseHartIpUrl(item->data(Qt::UserRole).toString().toStdString(), target, error))
      Fill(target);
  };
  connect(recent_, &QListWidget::itemClicked, this, take);
  connect(recent_, &QListWidget::itemActivated, this, [this, take](QListWidgetItem* item) {
    take(item);
    // A double click accepts only when the copied host passes Target.
    if (ok_->isEnabled()) accept();
  });

  Fill(current);
  // This sets OK to match the filled-in host even if setText sent no change signal.
  UpdateOk();
}

void CHartIpDialog::Fill(const HartIpTarget& target) {
  host_->setText(QString::fromStdString(target.host));
  // The spin box limits the value to its range, so a port of 0 shows as 1.
  port_->setValue(target.port);
  (target.tcp ? tcp_ : udp_)->setChecked(true);
}

bool CHartIpDialog::Target(HartIpTarget& out) const {
  // Blanks around the host are dropped. Slashes, brackets, '@' and inner whitespace are refused,
  // so "user@host" or "[fe80::1]" leave OK disabled; HartIpHostPort adds the brackets itself.
  const QString host = host_->text().trimmed();
  // A host name or an address, nothing that would make another address of it.
  if (host.isEmpty() || host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('[')) ||
      host.contains(QLatin1Char(']')) || host.contains(QLatin1Char('@')) ||
      host.contains(QRegularExpression(QStringLiteral("\\s"))))
    return false;
  out.host = host.toStdString();
  out.port = static_cast<std::uint16_t>(port_->value());
  // UDP is chosen whenever TCP is not checked.
  out.tcp = tcp_->isChecked();
  return true;
}

void CHartIpDialog::UpdateOk() {
  HartIpTarget target;
  ok_->setEnabled(Target(target));
}
