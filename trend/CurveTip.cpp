#include "CurveTip.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>

namespace {
// FrameRgn: the pixels of `r` that lie within w pixels horizontally or h vertically of
// its edge.
QRegion FrameBand(const QRegion& r, int w, int h) {
  QRegion inner = r;
  for (int k = 1; k <= w; ++k) inner &= r.translated(k, 0) & r.translated(-k, 0);
  for (int k = 1; k <= h; ++k) inner &= r.translated(0, k) & r.translated(0, -k);
  return r - inner;
}
}  // namespace

CCurveTip::CCurveTip()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_NoSystemBackground);  // no background brush: only the balloon is painted
  setAttribute(Qt::WA_TranslucentBackground, false);
  setFocusPolicy(Qt::NoFocus);
  m_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  setFont(m_font);
  resize(0, 0);
  m_timer.setSingleShot(false);
  m_timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_timer.stop();
    hide();
  });
}

BalloonShape CCurveTip::BalloonRegionFor(const QSize& textSize) {
  BalloonShape b;
  b.textSize = textSize;
  const int w = textSize.width() + 24;
  const int h = textSize.height() + 20;
  b.w = w;
  b.h = h;
  // Rounded rectangle (0,0)-(w,h), corners quarter ellipses 12 wide and 10 high.
  QRegion box(6, 0, std::max(0, w - 12), h);
  box += QRegion(0, 5, w, std::max(0, h - 10));
  box += QRegion(0, 0, 12, 10, QRegion::Ellipse);
  box += QRegion(w - 12, 0, 12, 10, QRegion::Ellipse);
  box += QRegion(0, h - 10, 12, 10, QRegion::Ellipse);
  box += QRegion(w - 12, h - 10, 12, 10, QRegion::Ellipse);
  const QPolygon tri({QPoint(w - 12, h - 10), QPoint(w - 12, h + 15), QPoint(w - 37, h - 10)});
  b.outline = box + QRegion(tri, Qt::OddEvenFill);
  b.size = QSize(w, h + 25);
  return b;
}

BalloonShape CCurveTip::BalloonRegion(const QString& text) const {
  const QFontMetrics fm(m_font);
  const QRect r = fm.boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
  return BalloonRegionFor(r.size());
}

void CCurveTip::BorderBands(const QRegion& outline, QRegion* outer, QRegion* inner) {
  const QRegion band3 = FrameBand(outline, 3, 3);
  const QRegion band1 = FrameBand(outline, 1, 1);
  if (outer) *outer = band1;
  if (inner) *inner = band3 - band1;
}

void CCurveTip::Show(const QString& text, std::optional<QPoint> anchor) {
  if (isVisible()) return;
  m_anchor = anchor ? *anchor : QCursor::pos();
  m_text = text;
  const BalloonShape b = BalloonRegion(text);
  const int W = b.size.width(), H = b.size.height();
  setGeometry(m_anchor.x() - W + 12, m_anchor.y() - H + 10, W, H);
  setMask(b.outline);
  show();
  raise();
  m_timer.start(m_hideDelay);  // a running timer is replaced
}

void CCurveTip::Hide() {
  hide();
}

QColor CCurveTip::windowColour() const {
  return palette().color(QPalette::Base);
}
// COLOR_SCROLLBAR has no palette role; the classic value is used.
QColor CCurveTip::scrollBarColour() const {
  return QColor(200, 200, 200);
}
QColor CCurveTip::windowTextColour() const {
  return palette().color(QPalette::Text);
}

void CCurveTip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const BalloonShape b = BalloonRegion(m_text);
  // Fill the outline, then the 3-pixel and the 1-pixel borders.
  QRegion outer, inner;
  BorderBands(b.outline, &outer, &inner);
  p.setClipRegion(b.outline);
  p.fillRect(rect(), windowColour());
  p.setClipRegion(inner);
  p.fillRect(rect(), scrollBarColour());
  p.setClipRegion(outer);
  p.fillRect(rect(), windowTextColour());
  p.setClipping(false);
  // The text, black, transparent background, left and top, 12 right and 10 down.
  p.setFont(m_font);
  p.setPen(Qt::black);
  p.drawText(rect().adjusted(12, 10, 0, 0), Qt::AlignLeft | Qt::AlignTop, m_text);
}
