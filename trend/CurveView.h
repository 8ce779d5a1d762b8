// CCurveCtrl state and arithmetic, without any window: the coordinate mapping,
// the follow-mode view, scroll bars, zoom and the double-click reset.
#pragma once

#include <QPoint>

#include "TrendSample.h"

enum class ScrollRequest {
  LineLess,       // line left / line up
  LineMore,       // line right / line down
  PageLess,       // page left / page up
  PageMore,       // page right / page down
  ThumbPosition,  // thumb released at a position
  ThumbTrack,     // thumb tracking: no change
  EndScroll,      // no change
};

struct CurveView {
  const TrendSeries* series = nullptr;  // m_series (not owned)
  int width = 0, height = 0;            // m_width, m_height
  int rows = 6, cols = 10;              // m_rows, m_cols
  int visible = 50;                     // m_visible
  double yMax = 100.0, yMin = 0.0;      // m_YMax, m_YMin
  double fullYMax = 100.0, fullYMin = 0.0;
  int first = 0, last = 50;  // m_first, m_last
  bool follow = false;       // m_follow
  int selected = -1;         // m_selected
  bool wide = false;         // m_wide
  int hScrollMax = 0, hScrollPos = 0;
  int vScrollMax = 0, vScrollPos = 0;

  int count() const { return series ? int(series->size()) : 0; }

  // Coordinate mapping.
  int IndexToX(int i) const;
  int ValueToY(double v) const;
  int XToIndex(int x) const;
  double YToValue(int y) const;

  // SetScale / SetRange arithmetic: the range plus 25 % of its span on either side.
  void SetScaleRange(double low, double high);
  void SetWide(bool on);
  // Curve line step 2: in follow mode the view shows the newest samples.
  void FollowView();
  // UpdateScrollBars steps 1 to 3; false (nothing changed) without a series.
  bool UpdateScrollBars();
  // Returns true when the position changed (the chart then repaints).
  bool HScroll(ScrollRequest r, int thumb = 0);
  bool VScroll(ScrollRequest r, int thumb = 0);
  // Left button up: a drag of 5 pixels or less in either direction is a click.
  static bool IsClick(QPoint dragStart, QPoint dragEnd);
  // The zoom of a drag (step 3); true when the value range changed.
  bool Zoom(QPoint dragStart, QPoint dragEnd);
  // Left double click.
  void ResetZoom();
  // The value labels: v_i for i = 1..5.
  double LabelValue(int i) const;
};
