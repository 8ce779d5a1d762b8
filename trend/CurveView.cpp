/*
 * Converts sample indices and values to chart pixels and back, for the window first..last by
 * yMin..yMax in a width-by-height area; y grows downward, so yMax is at 0 and yMin at height.
 * UpdateScrollBars derives both bars from how this window compares with the full range. HScroll
 * and VScroll shift the window by the change in bar position, and Zoom and ResetZoom change the
 * value range, then refresh the bars.
 */
#include "CurveView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Truncates toward zero, maps NaN and infinities to 0 and clamps to ±2e9, so the int conversion
// cannot overflow.
int TruncToInt(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::trunc(v);
  if (v > 2e9) return 2000000000;
  if (v < -2e9) return -2000000000;
  return int(v);
}
}  // namespace

int CurveView::IndexToX(int i) const {
  const int span = last - first;
  if (span == 0) return 0;
  // The product is taken in long long. For example, first 0, last 50, width 500 and i 10 give 100.
  return int((long long)(i - first) * width / span);
}

int CurveView::ValueToY(double v) const {
  if (yMin == yMax) return 0;
  // For example, yMin 0, yMax 100, height 200 and v 25 give 200 / -100 * -75 = 150.
  return TruncToInt(height / (yMin - yMax) * (v - yMax));
}

int CurveView::XToIndex(int x) const {
  if (width == 0) return first;
  // Inverse of IndexToX. With width 500 over 0..50, x 105 gives 10.5, which rounds to 11.
  const double v = double(last - first) * x / width + first;
  return TruncToInt(std::round(v));  // halves away from zero
}

double CurveView::YToValue(int y) const {
  if (height == 0) return yMax;
  return yMax + (yMin - yMax) * y / height;
}

void CurveView::SetScaleRange(double low, double high) {
  // The low 0 and high 100 give -25..125; the full range is set too, so any zoom is dropped.
  const double margin = (high - low) * 0.25;
  fullYMin = yMin = low - margin;
  fullYMax = yMax = high + margin;
}

void CurveView::SetWide(bool on) {
  wide = on;
  visible = on ? 100 : 50;
}

void CurveView::FollowView() {
  if (!follow || !series) return;
  const int n = count();
  // With n 80 and visible 50 the else branch gives first 31, last 80; with fewer samples the
  // window starts at 0 and runs past them.
  if (n < visible) {
    first = 0;
    last = visible;
  } else {
    last = n;
    first = n - visible + 1;
  }
}

bool CurveView::UpdateScrollBars() {
  if (!series) return false;
  // For full 0..100, window 25..75 and height 200: a is 400 and b is 200, so vScrollMax is 200 and
  // vScrollPos is 25 * 200 / 50 = 100.
  hScrollMax = std::max(1, count() - visible);
  hScrollPos = first;
  const int a = ValueToY(fullYMin) - ValueToY(fullYMax);
  const int b = ValueToY(yMin) - ValueToY(yMax);
  vScrollMax = std::max(1, a - b);
  const double rest = (fullYMax - fullYMin) - (yMax - yMin);
  vScrollPos = rest != 0 ? TruncToInt((fullYMax - yMax) * vScrollMax / rest) : 0;
  return true;
}

bool CurveView::HScroll(ScrollRequest r, int thumb) {
  int pos = hScrollPos;
  switch (r) {
    case ScrollRequest::LineLess:
      pos -= 2;
      break;
    case ScrollRequest::LineMore:
      pos += 2;
      break;
    case ScrollRequest::PageLess:
      pos -= 10;
      break;
    case ScrollRequest::PageMore:
      pos += 10;
      break;
    case ScrollRequest::ThumbPosition:
      pos = thumb;
      break;
    default:
      break;
  }
  // Both ends move by the same delta, so the window keeps its width.
  pos = std::clamp(pos, 0, std::max(0, hScrollMax));
  if (pos == hScrollPos) return false;
  const int delta = pos - hScrollPos;
  first += delta;
  last += delta;
  hScrollPos = pos;
  return true;
}

bool CurveView::VScroll(ScrollRequest r, int thumb) {
  // Line moves 1/20 of the bar range and page moves 4 lines. The pixel delta becomes a value
  // shift, so in the example above LineMore shifts the window down by 2.5.
  const int step = std::max(1, vScrollMax / 20);
  int pos = vScrollPos;
  switch (r) {
    case ScrollRequest::LineLess:
      pos -= step;
      break;
    case ScrollRequest::LineMore:
      pos += step;
      break;
    case ScrollRequest::PageLess:
      pos -= 4 * step;
      break;
    case ScrollRequest::PageMore:
      pos += 4 * step;
      break;
    case ScrollRequest::ThumbPosition:
      pos = thumb;
      break;
    default:
      break;
  }
  pos = std::clamp(pos, 0, std::max(0, vScrollMax));
  if (pos == vScrollPos) return false;
  const int delta = pos - vScrollPos;
  const int a = ValueToY(fullYMin) - ValueToY(fullYMax);
  const int b = ValueToY(yMin) - ValueToY(yMax);
  if (a != b) {
    const double d = ((fullYMax - fullYMin) - (yMax - yMin)) * delta / (a - b);
    yMin -= d;
    yMax -= d;
  }
  vScrollPos = pos;
  return true;
}

bool CurveView::IsClick(QPoint s, QPoint e) {
  // Or, not and: a wide drag under 6 pixels tall is still a click.
  return std::abs(e.x() - s.x()) <= 5 || std::abs(e.y() - s.y()) <= 5;
}

bool CurveView::Zoom(QPoint s, QPoint e) {
  // Only yMin and yMax change; the index window stays. The negated test also rejects a NaN ratio.
  if (std::abs(XToIndex(s.x()) - XToIndex(e.x())) <= 3) return false;
  const double v0 = YToValue(s.y()), v1 = YToValue(e.y());
  const double full = std::fabs(fullYMax - fullYMin);
  if (full == 0 || !(std::fabs(v0 - v1) / full > 0.02)) return false;
  yMax = std::max(v0, v1);
  yMin = std::min(v0, v1);
  UpdateScrollBars();
  return true;
}

void CurveView::ResetZoom() {
  yMax = fullYMax;
  yMin = fullYMin;
  // Visible goes back to 50 whatever SetWide set; first and last are left as they are.
  visible = 50;
  UpdateScrollBars();
}

double CurveView::LabelValue(int i) const {
  // The values i = 0..6 step from yMin to yMax; over 0..120, i 1 gives 20.
  return yMin + (yMax - yMin) * i / 6;
}
