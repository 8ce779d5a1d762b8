/*
 * A QLabel that paints its own background, frame and text, using the colours and font that were
 * set on it.
 */
#include "ColorLabel.h"

#include <QPainter>
#include <QStyle>

CColorLabel::CColorLabel(QWidget* parent) : QLabel(parent) {}

void CColorLabel::SetBackColor(const QColor& colour) {
  back_ = colour;
  hasBack_ = true;
  update();
}

void CColorLabel::SetForeColor(const QColor& colour) {
  fore_ = colour;
}

void CColorLabel::SetPointFont(int tenthsOfPoint, const QString& face) {
  QFont f(face);
  // The size is given in tenths of a point, so 95 gives 9.5 points.
  f.setPointSizeF(tenthsOfPoint / 10.0);
  f.setStyleHint(QFont::Serif);
  setFont(f);
  update();
}

void CColorLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Until SetBackColor is called, no fill is drawn and what lies beneath shows through.
  if (hasBack_) p.fillRect(contentsRect(), back_);
  drawFrame(&p);
  p.setPen(fore_);
  p.setFont(font());
  p.drawText(contentsRect(), static_cast<int>(alignment()), text());
}
