/*
 * Turns a client rectangle and scale parameters into every point, radius and label the dial draws,
 * with no painting involved. ComputeLayout derives the radius and centre, then the rim and arc end
 * points, 251 scale points, the ticks and the labels placed by PlaceLabel. ComputeNeedle and
 * ComputeReadout work from that Layout, so it must be computed first. Angles are in degrees,
 * counter-clockwise from the positive x axis, and screen y grows downward.
 */
#include "MeterLayout.h"

#include <algorithm>
#include <cmath>

namespace meter {

namespace {
constexpr double kPi = 3.14159265358979323846;
double Rad(double deg) {
  return deg * kPi / 180.0;
}
}  // namespace

int N(double x) {
  return int(std::lround(x));
}
int T(double x) {
  return int(std::trunc(x));
}

Label PlaceLabel(QPoint P, double phi, int h) {
  using gditext::HAlign;
  using gditext::VAlign;
  Label l;
  l.anchor = P;
  l.phi = phi;
  // The bands cover the label directions A0 - i·M·s; with the defaults these run from 225° down to
  // -45° in 27° steps.
  if (phi > 190) {
    l.h = HAlign::Left, l.v = VAlign::Bottom, l.ref = QPoint(P.x(), P.y() + h / 2);
  } else if (phi > 170) {
    l.h = HAlign::Left, l.v = VAlign::Baseline, l.ref = QPoint(P.x(), P.y() + h / 3);
  } else if (phi > 135) {
    l.h = HAlign::Left, l.v = VAlign::Baseline, l.ref = QPoint(P.x(), P.y() + h / 2);
  } else if (phi > 100) {
    l.h = HAlign::Left, l.v = VAlign::Top, l.ref = QPoint(P.x() - h / 4, P.y() - h / 8);
  } else if (phi > 80) {
    l.h = HAlign::Center, l.v = VAlign::Top, l.ref = P;
  } else if (phi > 45) {
    l.h = HAlign::Right, l.v = VAlign::Bottom, l.ref = QPoint(P.x() + h / 3, P.y() + h);
  } else if (phi > 10) {
    l.h = HAlign::Right, l.v = VAlign::Baseline, l.ref = QPoint(P.x(), P.y() + h / 2);
  } else if (phi > -10) {
    l.h = HAlign::Right, l.v = VAlign::Baseline, l.ref = QPoint(P.x(), P.y() + h / 3);
  } else {
    l.h = HAlign::Right, l.v = VAlign::Bottom, l.ref = QPoint(P.x(), P.y() + h / 2);
  }
  return l;
}

Layout ComputeLayout(const QRect& client, const Params& p) {
  Layout l;
  l.client = client;
  // Window rectangles: right and bottom are exclusive.
  const int left = client.left(), top = client.top();
  const int right = left + client.width(), bottom = top + client.height();
  // A 210×210 client gives R = 90, cx = 105 and cy = 114 (the centre sits R/10 low), w = 5, r80 =
  // 72, rT = 80 and rM = 76.
  const int d = std::max(client.width(), client.height());
  const int R = (9 * d) / 21;
  l.R = R;
  l.cx = (left + right) / 2;
  l.cy = (top + bottom) / 2 + R / 10;
  const int cx = l.cx, cy = l.cy;
  l.w = R / 18;
  l.radius20 = R / 20;
  l.r80 = (8 * R) / 10;
  l.rT = R - 2 * l.w;
  l.rM = l.r80 + (l.rT - l.r80) / 2;
  const int A0 = p.startAngle, A1 = p.endAngle;
  // With the defaults, 225 + 360 - 315 = 270° of sweep, so s = 270 / 50 = 5.4°.
  l.sweep = A0 + 360 - A1;
  const int NM = std::max(1, p.majorTicks * p.minorTicks);
  l.s = double(l.sweep) / NM;
  l.startRad = Rad(A0 - 180);
  l.endRad = Rad(A1 - 360);
  auto endPoints = [&](int r, QPoint& s, QPoint& e) {
    s = QPoint(cx - T(r * std::cos(l.startRad)), cy + T(r * std::sin(l.startRad)));
    e = QPoint(cx + T(r * std::cos(-l.endRad)), cy + T(r * std::sin(-l.endRad)));
  };
  endPoints(R, l.rimStart, l.rimEnd);
  endPoints(l.r80, l.yellowStart, l.yellowEnd);

  // Point i lies at A0 - i·sweep/250, so point 250 lands on the end angle, -45° with the defaults.
  for (int i = 0; i <= 250; ++i) {
    const double a = Rad(A0 - i * l.sweep * 0.004);
    const double ro = R - l.w, ri = 0.8 * R;
    l.outer[i] = QPoint(cx + T(ro * std::cos(a)), cy - T(ro * std::sin(a)));
    l.inner[i] = QPoint(cx + T(ri * std::cos(a)), cy - T(ri * std::sin(a)));
  }

  // The tick angles step in hundredths of a degree: 540 for s = 5.4, from 22500 down to -4500,
  // which gives 51 ticks, every fifth one major; n < 200 caps the count.
  const int step = std::max(1, T(100 * l.s));
  const int M = std::max(1, p.minorTicks);
  int n = 0;
  for (int a = 100 * A0; a >= 100 * (A1 - 360) && n < 200; a -= step, ++n) {
    const double rad = Rad(a / 100.0);
    const bool major = n % M == 0;
    const int rIn = major ? l.r80 : l.rM;
    l.tickOuter.emplace_back(N(cx + l.rT * std::cos(rad)), N(cy - l.rT * std::sin(rad)));
    l.tickInner.emplace_back(N(cx + rIn * std::cos(rad)), N(cy - rIn * std::sin(rad)));
    l.tickMajor.push_back(major);
  }

  // Both corners are inclusive, so for R = 90 the rectangle is R wide and R/2 - R/5 = 27 high.
  l.valueRect = QRect(QPoint(cx - R / 2, cy + R / 5), QPoint(cx + R / 2 - 1, cy + R / 2 - 1));
  l.labelFontHeight = R / 6;
  l.readoutFontHeight = R / 5;

  const int h = R / 6;
  for (int i = 0; i <= p.majorTicks; ++i) {
    const size_t tick = size_t(i) * size_t(M);
    // This stops the labels if the ticks end before the last major tick.
    if (tick >= l.tickInner.size()) break;
    const double v = p.min + (p.max - p.min) * i / p.majorTicks;
    const double phi = A0 - i * M * l.s;
    Label lab = PlaceLabel(l.tickInner[tick], phi, h);
    lab.text = QString::asprintf("%.*lf", p.labelDecimals, v);
    l.labels.push_back(lab);
  }
  return l;
}

int RimGreen(int k, int w) {
  // The value drops from 255 at k = 0 to 96 at k = w; w = 5, k = 2 gives 191.
  return T(255.0f - float(k) * 159.0f / float(w));
}

int HubGrey(int k, int radius20) {
  if (radius20 <= 0) return 255;
  // The value falls by 340/radius20 per step, and only the low 8 bits are kept: radius20 = 4 gives
  // 170 at k = 1 and 0 at k = 3, while k = 4 gives -85, which becomes 171.
  return T(255.0f - float(k) * 1020.0f / float(3 * radius20)) & 0xFF;
}

Needle ComputeNeedle(const Layout& l, const Params& p, double value) {
  Needle n;
  const int A0 = p.startAngle, A1 = p.endAngle;
  const double span = p.max - p.min;
  // Value 50 on 0..100 gives 225 - 50·270/100 = 90°, so the needle points straight up. A zero span
  // rests it at A0.
  double phi = span != 0 ? A0 - (value - p.min) * l.sweep / span : double(A0);
  // The negated tests also catch NaN, which ends at A0.
  if (!(phi < A0)) phi = A0;
  if (!(phi > A1 - 360)) phi = A1 - 360;
  n.phi = phi;
  const double th = Rad(phi);
  const double L = 10.0 * l.radius20;
  const int cx = l.cx, cy = l.cy;
  const double R = l.R;
  // The two sides lie L/8 across the direction. The tail reaches R/6 behind the centre.
  n.side1 = QPoint(cx - T(L * std::sin(th) / 8), cy - T(L * std::cos(th) / 8));
  n.tip = QPoint(N(cx + 0.95 * R * std::cos(th)), N(cy - 0.95 * R * std::sin(th)));
  n.side2 = QPoint(cx + T(L * std::sin(th) / 8), cy + T(L * std::cos(th) / 8));
  n.tail = QPoint(N(cx - R * std::cos(th) / 6), N(cy + R * std::sin(th) / 6));
  return n;
}

ReadoutState ReadoutStateFor(double value, double min, double max) {
  if (value < min) return ReadoutState::Under;
  if (value > max) return ReadoutState::Over;
  return ReadoutState::Normal;
}

Readout ComputeReadout(const Layout& l) {
  const QRect& r = l.valueRect;
  // (left + right) / 2 and (top + bottom) / 2 with exclusive right/bottom.
  const int x = (r.left() + r.left() + r.width()) / 2;
  const int y = (r.top() + r.top() + r.height()) / 2;
  const int fh = l.R / 5;
  // The value sits one readout font height below the unit, and the alarm text four heights above
  // it.
  return Readout{QPoint(x, y), QPoint(x, y + fh), QPoint(x, y - 4 * fh)};
}

}  // namespace meter
