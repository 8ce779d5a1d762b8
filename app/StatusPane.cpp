#include "StatusPane.h"

#include <QStringList>

#include "CommandRunner.h"
#include "DeviceStatus.h"
#include "Language.h"

namespace {

QString Words(const hart::StatusText& t) {
  return LangTextOr(t.key, t.english);
}

}  // namespace

StatusPaneContents DeviceStatusContents(const DeviceAnswers& answers, std::uint8_t status) {
  StatusPaneContents c;
  if (answers.accepted == 0) return c;
  const bool fixedByDevice = (status & hart::kLoopCurrentFixed) != 0;
  c.loopFixed = fixedByDevice || answers.loopFixedBySend;

  QStringList words;
  if (c.loopFixed) {
    QString fixed = LangTextOr("stsCurrentFixed", "Loop current fixed");
    if (answers.loopFixedBySend)
      fixed += QStringLiteral(" (") + FormatFloat(answers.fixedCurrent, 3) + QStringLiteral(" mA)");
    words << fixed;
  }
  QStringList lines{LangTextOr("stsTitle", "Field device status") +
                    QString::asprintf(" 0x%02X", status)};
  for (const hart::StatusText& t : hart::DeviceStatusTexts(status)) {
    lines << Words(t);
    if (t.bit != hart::kLoopCurrentFixed) words << Words(t);
  }
  if (answers.loopFixedBySend && !fixedByDevice) lines << words.first();
  if (words.isEmpty()) words << LangTextOr("stsNone", "Device status OK");
  c.text = words.join(QStringLiteral(", "));
  c.tip = lines.join(QLatin1Char('\n'));
  return c;
}

CDeviceStatusPane::CDeviceStatusPane(QWidget* parent) : QLabel(parent) {
  setContentsMargins(4, 0, 4, 0);
  hide();
}

void CDeviceStatusPane::Show(const StatusPaneContents& c) {
  setText(c.text);
  setToolTip(c.tip);
  loopFixed_ = c.loopFixed;
  // A fixed loop current no longer follows the process: it must not go unnoticed.
  setStyleSheet(c.loopFixed ? QStringLiteral("QLabel { background: #c00000; color: white; "
                                             "font-weight: bold; padding: 1px 6px; }")
                            : QString());
  setVisible(!c.text.isEmpty());
}
