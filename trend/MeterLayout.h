// CMeterCtrl geometry, computed without painting.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <vector>

#include "GdiText.h"

namespace meter {

// N(x): nearest integer, halves away from zero. T(x): fraction dropped.
int N(double x);
int T(double x);

struct Params {
  double min = 0.0;
  double max = 100.0;
  int startAngle = 225;  // A0
  int endAngle = 315;    // A1
  int majorTicks = 10;   // N
  int minorTicks = 5;    // M
  int labelDecimals = 0;
};

struct Label {
  QString text;
  QPoint anchor;   // inner end of the major tick
  double phi = 0;  // direction in degrees
  gditext::HAlign h = gditext::HAlign::Left;
  gditext::VAlign v = gditext::VAlign::Top;
  QPoint ref;  // text reference point
};

// The static layer's geometry for a client rectangle.
struct Layout {
  QRect client;
  int R = 0;  // m_radius
  int cx = 0, cy = 0;
  int w = 0;         // rim width R / 18
  int radius20 = 0;  // R / 20
  int r80 = 0;       // (8 R) / 10
  int rT = 0;        // R - 2 w, outer end of the ticks
  int rM = 0;        // inner end of the minor ticks
  int sweep = 0;     // S
  double s = 0;      // minor step in degrees
  double startRad = 0, endRad = 0;
  QPoint rimStart, rimEnd;          // on radius R
  QPoint yellowStart, yellowEnd;    // on radius r80
  std::array<QPoint, 251> outer{};  // scale points at R - w
  std::array<QPoint, 251> inner{};  // scale points at 0.8 R
  std::vector<QPoint> tickOuter;    // m_tickPoints (at most 200)
  std::vector<QPoint> tickInner;
  std::vector<bool> tickMajor;
  QRect valueRect;            // m_valueRect, exclusive right/bottom kept as QRect(l, t, r-l, b-t)
  int labelFontHeight = 0;    // R / 6
  int readoutFontHeight = 0;  // R / 5
  std::vector<Label> labels;
};

Layout ComputeLayout(const QRect& client, const Params& p);

// Label placement row for a direction phi (degrees) with h = label font height.
Label PlaceLabel(QPoint anchor, double phi, int h);

// Rim stroke k of w: the pen width 2k and grey-blue component g.
int RimGreen(int k, int w);
// Hub circle k: grey level (low 8 bits) with radius20.
int HubGrey(int k, int radius20);

struct Needle {
  double phi = 0;  // degrees after clamping
  QPoint side1, tip, side2, tail;
};
Needle ComputeNeedle(const Layout& l, const Params& p, double value);

// The readout: colour choice and text anchors.
enum class ReadoutState { Normal, Under, Over };
ReadoutState ReadoutStateFor(double value, double min, double max);
struct Readout {
  QPoint unitRef;   // centre-top of the unit text
  QPoint valueRef;  // centre-top of the value text
  QPoint alarmRef;  // centre-top of "Alarm!"
};
Readout ComputeReadout(const Layout& l);

}  // namespace meter
