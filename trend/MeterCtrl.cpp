/*
 * A dial meter widget that keeps its unchanging parts (face, graded rim, yellow arc, optional
 * coloured zones, ticks and labels) in a cached image, m_bk, and on each paint copies that image
 * before drawing the needle, hub and readout on top. The geometry comes from meter::ComputeLayout
 * over the client rectangle and params(). A change of range, label decimals or size nulls m_bk
 * through DiscardStaticLayer, so the next PaintInto rebuilds it. Widget paints and RenderTo share
 * PaintInto, which draws through CMemDC so a widget paint reaches the screen in one copy.
 */
#include "MeterCtrl.h"

#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>
#include <cmath>

#include "GdiText.h"
#include "MemDC.h"
#include "Placeholder.h"

namespace {
// Degrees counter-clockwise from the positive x axis, with y negated because screen y grows
// downward: c=(0,0), p=(0,-10) gives 90.
double PointAngleDeg(QPoint c, QPoint p) {
  return std::atan2(double(c.y() - p.y()), double(p.x() - c.x())) * 180.0 / M_PI;
}
// Arc of the circle (c, r) counter-clockwise from `from` to `to`, as GDI's Arc draws it.
void DrawArcCcw(QPainter& p, QPoint c, int r, QPoint from, QPoint to) {
  // Qt's drawArc takes sixteenths of a degree, and a positive span runs counter-clockwise. The
  // span is pushed into (0, 360], so from 30 to 10 gives -20, then 340, and equal ends draw a full
  // circle.
  const double a0 = PointAngleDeg(c, from);
  double span = PointAngleDeg(c, to) - a0;
  while (span <= 0) span += 360.0;
  p.drawArc(QRect(c.x() - r, c.y() - r, 2 * r, 2 * r), int(std::lround(a0 * 16)),
            int(std::lround(span * 16)));
}
}  // namespace

// The colours are taken in zone order by DrawZones, green for zone 0 through red for zone 4.
CMeterCtrl::CMeterCtrl(QWidget* parent) : QFrame(parent) {
  m_zoneColour = {QColor(0, 255, 0), QColor(255, 255, 0), QColor(255, 183, 34), QColor(255, 92, 93),
                  QColor(255, 0, 0)};
  // The widget may skip clearing its background because PaintInto fills the whole client
  // rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  ReadSysColours();
}

meter::Params CMeterCtrl::params() const {
  meter::Params p;
  p.min = m_min;
  p.max = m_max;
  p.startAngle = m_startAngle;
  p.endAngle = m_endAngle;
  p.majorTicks = m_majorTicks;
  p.minorTicks = m_minorTicks;
  p.labelDecimals = m_labelDecimals;
  return p;
}

// Range and unit feed the layout and the labels, so the cached layer is dropped; the value itself
// is redrawn on every paint.
void CMeterCtrl::SetMeterRange(double min, double max, const QString& unit, int valueDecimals) {
  m_min = min;
  m_max = max;
  m_unitText = unit;
  m_valueDecimals = valueDecimals;
  DiscardStaticLayer();
}

// Only a repaint: the needle and readout are drawn over the cached layer without rebuilding it.
void CMeterCtrl::SetMeterValue(double value) {
  m_value = value;
  update();
}

void CMeterCtrl::SetLabelDecimals(int decimals) {
  m_labelDecimals = decimals;
  DiscardStaticLayer();
}

bool CMeterCtrl::CreateInPlace(int id, QWidget* parent) {
  return placeholder::Replace(this, id, parent);
}

// A null m_bk is what makes the next PaintInto call BuildStaticLayer.
void CMeterCtrl::DiscardStaticLayer() {
  m_bk = QImage();
  update();
}

void CMeterCtrl::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  DiscardStaticLayer();
}

void CMeterCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintInto(p);
}

void CMeterCtrl::RenderTo(QImage& target) {
  QPainter p(&target);
  PaintInto(p);
}

void CMeterCtrl::PaintInto(QPainter& target) {
  // 1. The client rectangle.
  m_clientRect = QRect(QPoint(0, 0), size());
  // An image given to RenderTo with a size other than the widget's sets the geometry instead.
  // Since m_bk then differs in size, the layer is rebuilt for that size.
  if (target.device() &&
      (target.device()->width() != width() || target.device()->height() != height())) {
    m_clientRect = QRect(0, 0, target.device()->width(), target.device()->height());
  }
  // 2. CMemDC, filled with the background colour.
  CMemDC mem(&target, m_clientRect, m_memBuffer, palette().color(QPalette::Window));
  QPainter& p = mem.painter();
  // 3. Geometry (and 4. the static layer when absent).
  if (m_bk.isNull() || m_bk.size() != m_clientRect.size()) BuildStaticLayer();
  // 5. Copy the static layer.
  p.drawImage(QPoint(0, 0), m_bk);
  // 6. The moving parts.
  DrawNeedle(p);
  DrawHub(p);
  DrawReadout(p);
  // 7. ~CMemDC copies the result to the target.
}

void CMeterCtrl::BuildStaticLayer() {
  ++m_staticBuilds;
  m_layout = meter::ComputeLayout(m_clientRect, params());
  m_bk = QImage(m_clientRect.size(), QImage::Format_RGB32);
  QPainter p(&m_bk);
  p.translate(-m_clientRect.topLeft());
  // Palette colours are read again here, so a palette change shows once the layer is next rebuilt.
  ReadSysColours();
  DrawFace(p);
  DrawRim(p);
  DrawYellowArc(p);
  if (m_showZones) DrawZones(p);
  // The polygon through the outer tick ends later clips the needle's fill, keeping the needle body
  // inside the scale.
  m_scaleRgn =
      QRegion(QPolygon(QList<QPoint>(m_layout.tickOuter.begin(), m_layout.tickOuter.end())),
              Qt::OddEvenFill);
  DrawTicks(p);
  DrawLabels(p);
}

void CMeterCtrl::ReadSysColours() {
  const QPalette& pal = palette();
  m_sysColours[kWindow] = pal.color(QPalette::Base);
  m_sysColours[kBtnHighlight] = pal.color(QPalette::Light);
  m_sysColours[kBtnShadow] = pal.color(QPalette::Dark);
  m_sysColours[kBtnFace] = pal.color(QPalette::Button);
  m_sysColours[kBtnText] = pal.color(QPalette::ButtonText);
}

void CMeterCtrl::DrawFace(QPainter& p) {
  p.fillRect(m_clientRect, m_sysColours[kBtnFace]);
}

void CMeterCtrl::DrawRim(QPainter& p) {
  const meter::Layout& l = m_layout;
  const QPoint c(l.cx, l.cy);
  // Round-capped arcs from the widest to a width of 2 are drawn over one another, each with its
  // own green from RimGreen, so the colour changes across the rim's width.
  for (int k = l.w; k >= 1; --k) {
    const int g = meter::RimGreen(k, l.w);
    QPen pen(QColor(g, g, 255), 2 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    DrawArcCcw(p, c, l.R, l.rimEnd, l.rimStart);
  }
}

void CMeterCtrl::DrawYellowArc(QPainter& p) {
  const meter::Layout& l = m_layout;
  p.setPen(QPen(QColor(255, 255, 0), 1));
  DrawArcCcw(p, QPoint(l.cx, l.cy), l.r80, l.yellowEnd, l.yellowStart);
}

void CMeterCtrl::DrawZones(QPainter& p) {
  const meter::Layout& l = m_layout;
  // Zone z closes a band over outer points 50z to 50z+50 and back along the same inner points, 102
  // in all; five zones read indices 0 to 250 of each array.
  for (int z = 0; z < kZoneCount; ++z) {
    QPolygon poly;
    poly.reserve(102);
    for (int i = 50 * z; i <= 50 * z + 50; ++i) poly << l.outer[i];
    for (int i = 50 * z + 50; i >= 50 * z; --i) poly << l.inner[i];
    p.setPen(QPen(m_zoneColour[z], 1));
    p.setBrush(m_zoneColour[z]);
    p.drawPolygon(poly);
  }
  p.setBrush(Qt::NoBrush);
}

void CMeterCtrl::DrawTicks(QPainter& p) {
  const meter::Layout& l = m_layout;
  p.setPen(QPen(Qt::black, 1));
  for (size_t i = 0; i < l.tickOuter.size(); ++i) p.drawLine(l.tickOuter[i], l.tickInner[i]);
}

void CMeterCtrl::DrawLabels(QPainter& p) {
  const meter::Layout& l = m_layout;
  p.save();
  p.setFont(gditext::CellFont(gditext::ArialFaces(), l.labelFontHeight, 400));
  p.setPen(Qt::black);
  for (const meter::Label& lab : l.labels)
    gditext::DrawAlignedText(p, lab.text, lab.ref, lab.h, lab.v);
  p.restore();
}

void CMeterCtrl::DrawNeedle(QPainter& p) {
  const meter::Needle n = meter::ComputeNeedle(m_layout, params(), m_value);
  const QPolygon poly({n.side1, n.tip, n.side2, n.tail});
  p.save();
  p.setClipRegion(m_scaleRgn);
  p.setPen(QPen(m_needleColour, 1));
  p.setBrush(m_needleColour);
  p.drawPolygon(poly);
  p.restore();
  // The edges are drawn without the clip, the shadow on one side and the highlight on the other.
  // The sides swap when phi exceeds 90.
  const QPolygon viaSide1({n.tip, n.side1, n.tail});
  const QPolygon viaSide2({n.tip, n.side2, n.tail});
  const bool leftHalf = n.phi > 90;
  p.setPen(QPen(m_sysColours[kBtnShadow], 2));
  p.drawPolyline(leftHalf ? viaSide1 : viaSide2);
  p.setPen(QPen(m_sysColours[kBtnHighlight], 1));
  p.drawPolyline(leftHalf ? viaSide2 : viaSide1);
}

void CMeterCtrl::DrawHub(QPainter& p) {
  const meter::Layout& l = m_layout;
  const int r = (3 * l.radius20) / 4;
  p.setBrush(Qt::NoBrush);
  // Rings from radius r down to a single centre point, each a grey from HubGrey, make a shaded
  // disc. With radius20 = 20, r is 15, giving 16 passes.
  for (int k = r; k >= 0; --k) {
    const int g = meter::HubGrey(k, l.radius20);
    p.setPen(QPen(QColor(g, g, g), 1));
    if (k == 0) {
      p.drawPoint(l.cx, l.cy);
    } else {
      p.drawEllipse(QPoint(l.cx, l.cy), k, k);
    }
  }
}

void CMeterCtrl::SetMeterAlarm(bool alarm) {
  if (alarm == m_alarm) return;
  m_alarm = alarm;
  update();
}

void CMeterCtrl::SetReadoutTexts(const QString& alarm, const QString& under, const QString& over) {
  m_alarmText = alarm;
  m_underText = under;
  m_overText = over;
  update();
}

QString CMeterCtrl::readoutNote() const {
  // An alarm note takes precedence over the under and over notes; a value in range with no alarm
  // gives an empty note, and no note is drawn.
  if (m_alarm) return m_alarmText;
  switch (meter::ReadoutStateFor(m_value, m_min, m_max)) {
    case meter::ReadoutState::Under:
      return m_underText;
    case meter::ReadoutState::Over:
      return m_overText;
    default:
      return {};
  }
}

void CMeterCtrl::DrawReadout(QPainter& p) {
  const meter::Layout& l = m_layout;
  const meter::ReadoutState st = meter::ReadoutStateFor(m_value, m_min, m_max);
  // The value's colour follows only the range state. An alarm changes just the pen for the note.
  const QColor colour = st == meter::ReadoutState::Under  ? m_underColour
                        : st == meter::ReadoutState::Over ? m_overColour
                                                          : m_normalColour;
  const meter::Readout r = meter::ComputeReadout(l);
  p.save();
  p.setFont(gditext::CellFont(gditext::ArialFaces(), l.readoutFontHeight, 400));
  p.setPen(colour);
  const QColor face = m_sysColours[kBtnFace];
  using gditext::HAlign;
  using gditext::VAlign;
  const QFont readout = p.font();
  // The unit gets a font picked by FontShowing for its text, and the plain readout font is then
  // restored for the value.
  p.setFont(gditext::FontShowing(readout, m_unitText));
  gditext::DrawAlignedText(p, m_unitText, r.unitRef, HAlign::Center, VAlign::Top, &face);
  p.setFont(readout);
  // For example, 2 decimals and 3.14159 give "3.14".
  gditext::DrawAlignedText(p, QString::asprintf("%.*lf", m_valueDecimals, m_value), r.valueRef,
                           HAlign::Center, VAlign::Top, &face);
  if (const QString note = readoutNote(); !note.isEmpty()) {
    if (m_alarm) p.setPen(m_overColour);
    gditext::DrawAlignedText(p, note, r.alarmRef, HAlign::Center, VAlign::Top, &face);
  }
  p.restore();
}
