/*
 * Shows one trend series in a scroll area by rendering it into the off-screen image m_frame and
 * copying that to the viewport. The view state and its arithmetic live in m_v; the scroll bar
 * actions and mouse gestures here are turned into calls on m_v, after which the bars and the
 * picture are refreshed. A render draws the background, grid, curve, texts and marker in that
 * order. A left drag inverts a rubber band straight into m_frame, which paintEvent shows untouched
 * while dragging; the release then zooms, or for a click selects a sample and shows a tip.
 */
#include "CurveCtrl.h"

#include <QCursor>
#include <QDebug>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "GdiText.h"
#include "Placeholder.h"
#include "TrendHooks.h"

// Both bars start with range 0..0 and page step 0 until UpdateScrollBars sets them; tracking is
// off, so the value moves only when the thumb is released.
CCurveCtrl::CCurveCtrl(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameStyle(QFrame::Box | QFrame::Plain);  // thin border
  setLineWidth(1);
  setWindowTitle(QStringLiteral("Hi"));  // window text, not shown
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::NoFocus);  // no keyboard handling
  // Every pixel is covered by m_frame, so Qt can skip erasing the viewport first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(false);
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    const bool h = bar == horizontalScrollBar();
    bar->setRange(0, 0);
    bar->setPageStep(0);  // page size 0
    bar->setTracking(false);
    bar->setFocusPolicy(Qt::NoFocus);
    // The captured h lets one pair of handlers serve both bars.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, h](int a) { OnBarAction(h, a); });
    connect(bar, &QAbstractSlider::sliderReleased, this, [this, h] { OnBarReleased(h); });
  }
}

CCurveCtrl::~CCurveCtrl() = default;

bool CCurveCtrl::CreateInPlace(int id, QWidget* parent) {
  return placeholder::Replace(this, id, parent);
}

void CCurveCtrl::SetGradient(const QColor& top, const QColor& bottom) {
  m_bgTop = top;
  m_bgBottom = bottom;
}

void CCurveCtrl::SetScale(double low, double high, const QString& valueLabel,
                          std::optional<QString> unit, std::optional<QString> title) {
  m_v.SetScaleRange(low, high);
  m_valueLabel = valueLabel;
  if (title) m_title = *title;
  if (unit) m_unit = *unit;
}

void CCurveCtrl::SetRange(double low, double high, const QString& unit) {
  m_v.SetScaleRange(low, high);
  m_unit = unit;
}

// Only the pointer is kept, so the series must stay alive while it is shown; selected becomes -1,
// so the bottom texts go back to the last sample.
void CCurveCtrl::SetData(const TrendSeries* series, bool follow) {
  m_v.follow = follow;
  m_v.selected = -1;
  m_v.series = series;
  UpdateScrollBars();
  viewport()->update();
  DebugTrace();
}

void CCurveCtrl::SetWide(bool on) {
  m_v.SetWide(on);
}

void CCurveCtrl::DebugTrace() const {
  if (m_unit != QLatin1String("mA") || m_traceMarker != 77) return;
  QByteArray line = QString::asprintf("1: m_YMax=%.3f  m_YMin=%.3f", m_v.yMax, m_v.yMin).toUtf8();
  // Cut to 1023 bytes so that with the line break the output stays within 1024.
  line.truncate(1023);  // at most 1024 bytes with the line break
  qDebug("%s", line.constData());
}

void CCurveCtrl::UpdateScrollBars() {
  // When m_v reports no change, the bars are left alone; otherwise both the thumb and the value
  // are set, so the bar shows the view's position whatever the tracking state.
  if (!m_v.UpdateScrollBars()) return;
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setRange(0, m_v.hScrollMax);
  h->setPageStep(0);
  h->setSliderPosition(m_v.hScrollPos);
  h->setValue(m_v.hScrollPos);
  v->setRange(0, m_v.vScrollMax);
  v->setPageStep(0);
  v->setSliderPosition(m_v.vScrollPos);
  v->setValue(m_v.vScrollPos);
}

void CCurveCtrl::OnHScroll(ScrollRequest r, int thumb) {
  // A request that leaves the position unchanged causes no repaint.
  if (!m_v.HScroll(r, thumb)) return;
  horizontalScrollBar()->setSliderPosition(m_v.hScrollPos);
  horizontalScrollBar()->setValue(m_v.hScrollPos);
  viewport()->update();
}

void CCurveCtrl::OnVScroll(ScrollRequest r, int thumb) {
  if (!m_v.VScroll(r, thumb)) return;
  verticalScrollBar()->setSliderPosition(m_v.vScrollPos);
  verticalScrollBar()->setValue(m_v.vScrollPos);
  viewport()->update();
}

// Maps each slider action to a ScrollRequest, and any action not listed to EndScroll; the bar is
// then put back to the position m_v settled on.
void CCurveCtrl::OnBarAction(bool horizontal, int action) {
  QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
  ScrollRequest r = ScrollRequest::EndScroll;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      r = ScrollRequest::LineLess;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      r = ScrollRequest::LineMore;
      break;
    case QAbstractSlider::SliderPageStepSub:
      r = ScrollRequest::PageLess;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      r = ScrollRequest::PageMore;
      break;
    case QAbstractSlider::SliderMove:
      // A thumb drag is applied once, at release, as ThumbPosition in OnBarReleased.
      if (bar->isSliderDown()) return;  // thumb tracking: the thumb moves, the view does not
      r = ScrollRequest::ThumbTrack;
      break;
    default:
      r = ScrollRequest::EndScroll;
      break;
  }
  if (horizontal) {
    OnHScroll(r);
  } else {
    OnVScroll(r);
  }
  // The bar applies the position it is left with: ours.
  bar->setSliderPosition(horizontal ? m_v.hScrollPos : m_v.vScrollPos);
}

void CCurveCtrl::OnBarReleased(bool horizontal) {
  QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
  // The released thumb position is passed to m_v, which may clamp it; the bar then takes the
  // position m_v keeps.
  const int t = bar->sliderPosition();
  if (horizontal) {
    OnHScroll(ScrollRequest::ThumbPosition, t);
  } else {
    OnVScroll(ScrollRequest::ThumbPosition, t);
  }
  bar->setSliderPosition(horizontal ? m_v.hScrollPos : m_v.vScrollPos);
}

// ---- painting ---------------------------------------------------------------------------

QFont CCurveCtrl::TitleFont() {
  return gditext::CellFont(gditext::SongTiFaces(), 20, 400);
}
QFont CCurveCtrl::LabelFont() {
  return gditext::CellFont(gditext::SongTiFaces(), 12, 400);
}
QFont CCurveCtrl::BottomFont() {
  return gditext::CellFont(gditext::SongTiFaces(), 16, 900);
}

// Adds a per-row step to each channel and truncates, so the bottom colour itself is never reached:
// 0 to 255 over 4 rows gives 0, 63, 127, 191.
std::vector<QRgb> CCurveCtrl::GradientRows(QColor top, QColor bottom, int height) {
  std::vector<QRgb> rows;
  if (height <= 0) return rows;
  rows.reserve(size_t(height));
  double r = top.red(), g = top.green(), b = top.blue();
  const double dr = double(bottom.red() - top.red()) / height;
  const double dg = double(bottom.green() - top.green()) / height;
  const double db = double(bottom.blue() - top.blue()) / height;
  for (int y = 0; y < height; ++y) {
    rows.push_back(qRgb(int(r), int(g), int(b)));
    r += dr;
    g += dg;
    b += db;
  }
  return rows;
}

void CCurveCtrl::RefreshClientSize() {
  m_v.width = viewport()->width();
  m_v.height = viewport()->height();
}

void CCurveCtrl::ApplyDegreeUnit() {
  // Runs at each paint and render, so a unit set at any time as the single degree-Celsius sign or
  // as "°C" is replaced by the hook's text.
  if (m_unit == QStringLiteral("\u2103") || m_unit == QStringLiteral("\u00B0C")) {
    m_unit = trendhooks::DegreeCelsiusText();
  }
}

void CCurveCtrl::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  // 1. While dragging nothing is drawn: the picture with the rubber band stays.
  if (m_dragging && !m_frame.isNull()) {
    p.drawImage(0, 0, m_frame);
    return;
  }
  // 2. to 5.
  DebugTrace();
  ApplyDegreeUnit();
  // Render takes its image size from m_v.width and m_v.height, so these are refreshed first.
  RefreshClientSize();
  Render(m_frame);
  p.drawImage(0, 0, m_frame);
}

void CCurveCtrl::Render(QImage& target) {
  ApplyDegreeUnit();
  // A null image becomes at least 1x1; a size mismatch reallocates only for a positive size,
  // otherwise the old image is kept.
  if (target.isNull()) {
    target = QImage(QSize(std::max(1, m_v.width), std::max(1, m_v.height)), QImage::Format_RGB32);
  }
  if (target.width() != m_v.width || target.height() != m_v.height) {
    if (m_v.width > 0 && m_v.height > 0)
      target = QImage(m_v.width, m_v.height, QImage::Format_RGB32);
  }
  QPainter p(&target);
  DrawBackground(p);
  DrawGrid(p);
  DrawCurve(p);
  DrawTexts(p);
  DrawMarker(p);
}

void CCurveCtrl::DrawBackground(QPainter& p) {
  const int W = m_v.width, H = m_v.height;
  // With equal colours the per-row gradient collapses to one fill.
  if (m_bgTop == m_bgBottom) {
    p.fillRect(0, 0, W, H, m_bgTop);
    return;
  }
  const std::vector<QRgb> rows = GradientRows(m_bgTop, m_bgBottom, H);
  for (int y = 0; y < H; ++y) p.fillRect(0, y, W, 1, QColor(rows[size_t(y)]));
}

void CCurveCtrl::DrawGrid(QPainter& p) {
  const int W = m_v.width, H = m_v.height;
  // Positions are truncated fractions: W 500 with 6 columns puts lines at 83, 166, 250, 333 and
  // 416.
  const double cw = double(W) / m_v.cols, rh = double(H) / m_v.rows;
  const QColor main = MainGridColour();
  for (int i = 1; i < m_v.cols; ++i) p.fillRect(int(i * cw), 0, 1, H, main);
  for (int i = 1; i < m_v.rows; ++i) p.fillRect(0, int(i * rh), W, 1, main);
  if (m_v.wide) {
    const QColor fine = FineGridColour();
    // Three fine lines at the quarters of each band, for row bands 0 to 5 and for every column.
    for (int j = 0; j <= 5; ++j) {
      for (int k = 1; k <= 3; ++k) p.fillRect(0, int(k * rh / 4 + j * rh), W, 1, fine);
    }
    for (int j = 0; j < m_v.cols; ++j) {
      for (int k = 1; k <= 3; ++k) p.fillRect(int(k * cw / 4 + j * cw), 0, 1, H, fine);
    }
  }
  // The centre line is drawn last so that it lies over the grid lines.
  p.fillRect(0, H / 2, W, 1, CentreLineColour());
}

void CCurveCtrl::DrawCurve(QPainter& p) {
  const int n = m_v.count();
  // FollowView runs before first is checked, so the range tested and drawn is the one it leaves.
  if (!m_v.series || n < 2) return;
  m_v.FollowView();
  if (m_v.first < 0 || m_v.first >= n) return;
  const TrendSeries& s = *m_v.series;
  // last may lie beyond the data; the line stops at the final sample.
  const int end = std::min(m_v.last, n - 1);
  QPolygon line;
  line.reserve(end - m_v.first + 1);
  for (int i = m_v.first; i <= end; ++i)
    line << QPoint(m_v.IndexToX(i), m_v.ValueToY(s[size_t(i)].value));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(m_lineColour, 1, Qt::SolidLine));
  p.drawPolyline(line);
}

// With no selection the sample count is shown, with a valid one its index, and with one past the
// end nothing.
QString CCurveCtrl::SampleNumberText() const {
  const int n = m_v.count();
  if (n < 1) return {};
  if (m_v.selected < 0) return QString::asprintf("%d", n);
  if (m_v.selected < n) return QString::asprintf("%d", m_v.selected);
  return {};
}

QString CCurveCtrl::SampleValueText() const {
  const int n = m_v.count();
  if (n < 1) return {};
  const QByteArray unit = m_unit.toUtf8();
  // With no selection, the value of the last sample is shown.
  if (m_v.selected < 0)
    return QString::asprintf("%.5f %s", m_v.series->back().value, unit.constData());
  if (m_v.selected < n) {
    return QString::asprintf("%.5f %s", (*m_v.series)[size_t(m_v.selected)].value,
                             unit.constData());
  }
  return {};
}

void CCurveCtrl::DrawTexts(QPainter& p) {
  using gditext::HAlign;
  using gditext::VAlign;
  const int W = m_v.width, H = m_v.height;
  p.save();
  p.setBackgroundMode(Qt::TransparentMode);
  // Title.
  p.setFont(TitleFont());
  p.setPen(m_titleColour);
  // The title's advance is measured and the text drawn left-aligned from (W - tw) / 2: W 400 and
  // tw 100 start it at x 150.
  const int tw = p.fontMetrics().horizontalAdvance(m_title);
  gditext::DrawAlignedText(p, m_title, QPoint((W - tw) / 2, 0), HAlign::Left, VAlign::Top);
  // Unit and the five value labels.
  p.setFont(gditext::FontShowing(LabelFont(), m_unit));
  p.setPen(m_labelColour);
  gditext::DrawAlignedText(p, m_unit, QPoint(2, 0), HAlign::Left, VAlign::Top);
  p.setFont(LabelFont());
  // Each label is raised by one line height so that it sits just above the y of its value.
  const int h = p.fontMetrics().height();  // height of "1"
  for (int i = 1; i <= 5; ++i) {
    const double v = m_v.LabelValue(i);
    gditext::DrawAlignedText(p, trendhooks::FormatFloat(v, 3), QPoint(2, m_v.ValueToY(v) - h),
                             HAlign::Left, VAlign::Top);
  }
  // Sample number and value.
  if (m_v.count() >= 1) {
    p.setFont(BottomFont());
    const QFontMetrics fm = p.fontMetrics();
    const QString number = SampleNumberText();
    const QString value = SampleValueText();
    // The number is placed at the left; the value is right-aligned by measuring its advance from
    // W.
    gditext::DrawAlignedText(p, number, QPoint(2, H - fm.height()), HAlign::Left, VAlign::Top);
    gditext::DrawAlignedText(p, value, QPoint(W - fm.horizontalAdvance(value), H - fm.height()),
                             HAlign::Left, VAlign::Top);
  }
  p.restore();
}

void CCurveCtrl::DrawMarker(QPainter& p) {
  const int n = m_v.count();
  // Drawn only for an index from first up to count - 1; last is not tested.
  if (!m_v.series || !(m_v.first <= m_v.selected && m_v.selected < n)) return;
  const int W = m_v.width, H = m_v.height;
  const int x = m_v.IndexToX(m_v.selected);
  const int y = m_v.ValueToY((*m_v.series)[size_t(m_v.selected)].value);
  const QColor red = MarkerLineColour();
  p.fillRect(0, y, W, 1, red);
  p.fillRect(x, 0, 1, H, red);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(red, 1));
  p.setBrush(MarkerDotColour());
  // A 10-pixel circle centred on the sample.
  p.drawEllipse(QRect(x - 5, y - 5, 10, 10));
  p.setBrush(Qt::NoBrush);
}

// ---- mouse ------------------------------------------------------------------------------

QPoint CCurveCtrl::Confine(QPoint p) {
  // The upper bounds are kept at least 0, as std::clamp needs hi >= lo; the cursor is put back
  // only during a drag.
  const int w = viewport()->width(), h = viewport()->height();
  const QPoint c(std::clamp(p.x(), 0, std::max(0, w - 1)),
                 std::clamp(p.y(), 0, std::max(0, h - 1)));
  if (c != p && m_dragging) QCursor::setPos(viewport()->mapToGlobal(c));
  return c;
}

void CCurveCtrl::InvertRubberBand(QPoint a, QPoint b) {
  if (m_frame.isNull()) return;
  // GDI Rectangle outline: x in [l, r), y in [t, b).
  const int l = std::min(a.x(), b.x()), r = std::max(a.x(), b.x());
  const int t = std::min(a.y(), b.y()), btm = std::max(a.y(), b.y());
  if (r - l < 1 || btm - t < 1) return;
  const int W = m_frame.width(), H = m_frame.height();
  auto inv = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    QRgb* line = reinterpret_cast<QRgb*>(m_frame.scanLine(y));
    // Flipping the colour bits twice restores the pixel, which is how the old band is erased.
    line[x] ^= 0x00FFFFFFu;
  };
  for (int x = l; x < r; ++x) inv(x, t);
  // These guards stop a pixel shared by two edges from being inverted twice, which would cancel
  // it.
  if (btm - 1 != t) {
    for (int x = l; x < r; ++x) inv(x, btm - 1);
  }
  for (int y = t + 1; y < btm - 1; ++y) {
    inv(l, y);
    if (r - 1 != l) inv(r - 1, y);
  }
}

void CCurveCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint p = e->position().toPoint();
  // Start and end are the same, so the first move's erase finds an empty band and draws nothing.
  m_dragStart = m_dragEnd = p;
  m_dragging = true;
  // The pointer stays confined to the client area until release: the viewport has the
  // implicit mouse grab, and every position is clamped (and the cursor put back).
}

void CCurveCtrl::mouseMoveEvent(QMouseEvent* e) {
  if (!m_dragging) return;
  const QPoint p = Confine(e->position().toPoint());
  if (m_frame.size() != viewport()->size()) {
    RefreshClientSize();
    Render(m_frame);
  }
  // The old outline must be erased with the old end before the new one is drawn, or both would
  // stay.
  InvertRubberBand(m_dragStart, m_dragEnd);  // erases the old outline
  InvertRubberBand(m_dragStart, p);
  m_dragEnd = p;
  viewport()->update();
}

void CCurveCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint p = e->position().toPoint();
  m_dragging = false;
  // The choice between click and drag uses the last confined move position, while the tip uses the
  // release point.
  if (CurveView::IsClick(m_dragStart, m_dragEnd)) {
    ShowSampleTip(p);
  } else if (m_v.Zoom(m_dragStart, m_dragEnd)) {
    UpdateScrollBars();
  }
  viewport()->update();
}

void CCurveCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  m_v.ResetZoom();
  UpdateScrollBars();
  viewport()->update();
}

void CCurveCtrl::wheelEvent(QWheelEvent* e) {
  // Ignored, so the wheel goes to the parent; scrolling happens only through the bars.
  e->ignore();
}
void CCurveCtrl::keyPressEvent(QKeyEvent* e) {
  // QAbstractScrollArea's key handling is skipped, so arrow keys do not scroll.
  QWidget::keyPressEvent(e);
}

QString CCurveCtrl::TipText(int i) const {
  const TrendSample& s = (*m_v.series)[size_t(i)];
  const QString valueLine =
      QStringLiteral("%1\uFF1A%2 %3").arg(m_valueLabel, QString::asprintf("%.5f", s.value), m_unit);
  const QString timeLine =
      QString::fromUtf8("\u65F6  \u95F4\uFF1A") + trendhooks::FormatDateTime(s.time);
  const QString posLine = QString::fromUtf8("\u4F4D  \u7F6E\uFF1A") + QString::asprintf("%d", i);
  return valueLine + QStringLiteral("\n\n") + timeLine + QStringLiteral("\n\n") + posLine;
}

void CCurveCtrl::ShowSampleTip(QPoint p) {
  if (!m_v.series) return;
  // In follow mode a click only clears the selection.
  if (m_v.follow) {
    m_v.selected = -1;
    return;
  }
  const int i = m_v.XToIndex(p.x());
  m_v.selected = i;
  // A click left of first or past the last sample clears the selection and shows no tip.
  if (i < m_v.first || i >= m_v.count()) {
    m_v.selected = -1;
    return;
  }
  const TrendSample& s = (*m_v.series)[size_t(i)];
  const QPoint anchor = viewport()->mapToGlobal(QPoint(m_v.IndexToX(i), m_v.ValueToY(s.value)));
  const QString text = TipText(i);
  // Show returns early while a tip is visible, so the old one is hidden first; repaint draws the
  // new marker at once, before WaitPumping(50) and the new tip.
  m_tip.Hide();
  viewport()->repaint();
  trendhooks::WaitPumping(50);
  m_tip.Show(text, anchor);
}

void CCurveCtrl::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  // Showing or hiding can change the viewport size, so the size and the bars are refreshed.
  RefreshClientSize();
  UpdateScrollBars();
}

void CCurveCtrl::hideEvent(QHideEvent* e) {
  QAbstractScrollArea::hideEvent(e);
  RefreshClientSize();
  UpdateScrollBars();
}
