/*
 * Builds the device status texts for the status bar and shows them in a label that cuts its text
 * instead of growing. DeviceStatusContents turns the status byte and the answers into a
 * comma-joined short text, a multi-line tip and the loop-fixed flag. CDeviceStatusPane::Show hands
 * these to CElidedLabel, which paints only the part of the text that fits. The label recomputes
 * its tool tip whenever its text, its own tip or its size changes.
 */
#include "StatusPane.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStringList>
#include <algorithm>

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
  // With no accepted answer the contents stay empty, and Show then hides the pane.
  if (answers.accepted == 0) return c;
  const bool fixedByDevice = (status & hart::kLoopCurrentFixed) != 0;
  c.loopFixed = fixedByDevice || answers.loopFixedBySend;

  QStringList words;
  // The fixed caption goes first, so it is words.first() whenever loopFixed is set.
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
    // The device's own fixed bit is left out of the short text because the fixed caption already
    // stands at its head.
    if (t.bit != hart::kLoopCurrentFixed) words << Words(t);
  }
  // A loop fixed only by this program's send has no bit in the byte. The tip then gets the fixed
  // caption after the title line.
  if (answers.loopFixedBySend && !fixedByDevice) lines << words.first();
  // Nothing to list and no fixed loop: the OK caption stands in. The tip still gives the title
  // line with the byte in hex.
  if (words.isEmpty()) words << LangTextOr("stsNone", "Device status OK");
  c.text = words.join(QStringLiteral(", "));
  c.tip = lines.join(QLatin1Char('\n'));
  return c;
}

CElidedLabel::CElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void CElidedLabel::SetFullText(const QString& text) {
  setText(text);
  UpdateTip();
  update();
}

void CElidedLabel::SetOwnTip(const QString& tip) {
  ownTip_ = tip;
  UpdateTip();
}

bool CElidedLabel::elided() const {
  // Measures the whole text against the contents width, so the result changes with resizes as well
  // as with the text.
  return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize CElidedLabel::minimumSizeHint() const {
  // A zero minimum width lets the layout shrink the pane to nothing rather than widen the window.
  return {0, QLabel::minimumSizeHint().height()};
}

QSize CElidedLabel::sizeHint() const {
  const QSize whole = QLabel::sizeHint();
  // Asks for its whole text up to a limit; the rest of the bar stays for the others.
  return {std::min(whole.width(), 360), whole.height()};
}

void CElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.setPen(palette().color(foregroundRole()));
  // QLabel's own drawing is bypassed. text() stays whole and only the painted copy is cut with
  // "...".
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  painter.drawText(area, int(alignment()), shown);
}

void CElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // A resize can move the text across the fit limit, which changes which tip applies.
  UpdateTip();
}

void CElidedLabel::UpdateTip() {
  // The whole text where it is cut; otherwise the pane's own tip, if any.
  if (elided() && !text().isEmpty())
    setToolTip(ownTip_.isEmpty() ? text() : text() + QStringLiteral("\n\n") + ownTip_);
  else
    setToolTip(ownTip_);
}

CDeviceStatusPane::CDeviceStatusPane(QWidget* parent) : CElidedLabel(parent) {
  setContentsMargins(4, 0, 4, 0);
  hide();
}

void CDeviceStatusPane::Show(const StatusPaneContents& c) {
  SetFullText(c.text);
  SetOwnTip(c.tip);
  loopFixed_ = c.loopFixed;
  // A fixed loop current no longer follows the process: it must not go unnoticed.
  setStyleSheet(c.loopFixed ? QStringLiteral("QLabel { background: #c00000; color: white; "
                                             "font-weight: bold; padding: 1px 6px; }")
                            : QString());
  // An empty text hides the pane. The style sheet above is cleared whenever the loop is not fixed.
  setVisible(!c.text.isEmpty());
}
