// CurveView: the chart's arithmetic without painting.
#include <gtest/gtest.h>

#include "CurveView.h"
#include "TrendHooks.h"

namespace {
// Each call builds n samples of value v, stamped two seconds apart. The tests below use only the
// count.
TrendSeries Constant(int n, double v) {
  TrendSeries s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[size_t(i)] = TrendSample{v, std::uint32_t(1700000000 + 2 * i)};
  return s;
}
// Every mapping below divides by width or height, so views built here always get a non-zero pixel
// size.
CurveView Sized(int w = 500, int h = 300) {
  CurveView v;
  v.width = w;
  v.height = h;
  return v;
}
}  // namespace

// A fresh view has no series and shows samples [0, 50) over values 0 to 100.
TEST(CurveView, InitialValues) {
  const CurveView v;
  EXPECT_EQ(v.series, nullptr);
  EXPECT_EQ(v.rows, 6);
  EXPECT_EQ(v.cols, 10);
  EXPECT_EQ(v.visible, 50);
  EXPECT_EQ(v.yMax, 100.0);
  EXPECT_EQ(v.yMin, 0.0);
  EXPECT_EQ(v.first, 0);
  EXPECT_EQ(v.last, 50);
  EXPECT_FALSE(v.follow);
  EXPECT_EQ(v.selected, -1);
  EXPECT_FALSE(v.wide);
}

TEST(CurveView, ScaleZeroToHundredMapsOntoTheGrid) {
  CurveView v = Sized(500, 300);
  v.SetScaleRange(0, 100);
  EXPECT_DOUBLE_EQ(v.yMin, -25);
  EXPECT_DOUBLE_EQ(v.yMax, 125);
  EXPECT_DOUBLE_EQ(v.fullYMin, -25);
  EXPECT_DOUBLE_EQ(v.fullYMax, 125);
  const double rh = 300.0 / 6;
  EXPECT_EQ(v.ValueToY(125), 0);
  EXPECT_EQ(v.ValueToY(-25), 300);
  EXPECT_EQ(v.ValueToY(100), int(1 * rh));  // topmost grid line
  EXPECT_EQ(v.ValueToY(0), int(5 * rh));    // lowest grid line
  EXPECT_EQ(v.ValueToY(50), 300 / 2);       // centre line
  const char* labels[] = {"0.000", "25.000", "50.000", "75.000", "100.000"};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(trendhooks::FormatFloat(v.LabelValue(i), 3), labels[i - 1]);
    if (i > 1) {
      EXPECT_LT(v.ValueToY(v.LabelValue(i)), v.ValueToY(v.LabelValue(i - 1)));
    }
  }
}

// With 50 samples over 500 px, each sample takes 10 px. XToIndex divides x by 10 and rounds the
// result. YToValue uses the default range 0..100.
TEST(CurveView, Mapping) {
  CurveView v = Sized(500, 300);
  EXPECT_EQ(v.IndexToX(48), 480);
  EXPECT_EQ(v.IndexToX(50), 500);
  EXPECT_EQ(v.XToIndex(4), 0);    // 0.4
  EXPECT_EQ(v.XToIndex(5), 1);    // 0.5: halves away from zero
  EXPECT_EQ(v.XToIndex(-5), -1);  // -0.5
  EXPECT_EQ(v.XToIndex(-4), 0);
  EXPECT_DOUBLE_EQ(v.YToValue(0), 100);
  EXPECT_DOUBLE_EQ(v.YToValue(150), 50);
  // Truncation toward zero.
  v.width = 7;
  // 1 * 7 / 50 = 0.14, which truncates to 0.
  EXPECT_EQ(v.IndexToX(1), 0);  // 7 / 50
  v.yMax = 1;
  v.yMin = 0;
  v.height = 3;
  // (1 - 0.5) / 1 * 3 = 1.5, which truncates to 1.
  EXPECT_EQ(v.ValueToY(0.5), 1);  // 1.5 -> 1
}

// With fewer samples than the visible count, the window stays [0, 50). With 200 samples, last
// becomes the series size and first becomes 151.
TEST(CurveView, FollowModeWith49And200Samples) {
  CurveView v = Sized(500, 300);
  v.follow = true;
  TrendSeries s49 = Constant(49, 1);
  v.series = &s49;
  v.FollowView();
  EXPECT_EQ(v.first, 0);
  EXPECT_EQ(v.last, 50);
  EXPECT_EQ(v.IndexToX(48), 48 * 500 / 50);
  TrendSeries s200 = Constant(200, 1);
  v.series = &s200;
  v.FollowView();
  EXPECT_EQ(v.first, 151);
  EXPECT_EQ(v.last, 200);
  EXPECT_EQ(v.IndexToX(200), 500);
  EXPECT_LT(v.IndexToX(199), 500);  // one step short of the right edge
}

// hScrollMax is 200 - 50 = 150. A line step is 2 samples and a page step is 10: 2 + 10 = 12.
// ThumbPosition clamps 999 to 150. Moves that change nothing return false. ThumbTrack and
// EndScroll leave the view alone.
TEST(CurveView, ScrollBarsAndHorizontalClamp) {
  CurveView v = Sized(500, 300);
  v.SetScaleRange(0, 100);
  EXPECT_FALSE(v.UpdateScrollBars());  // no series
  TrendSeries s = Constant(200, 1);
  v.series = &s;
  ASSERT_TRUE(v.UpdateScrollBars());
  EXPECT_EQ(v.hScrollMax, 150);
  EXPECT_EQ(v.hScrollPos, 0);
  EXPECT_EQ(v.vScrollMax, 1);  // whole range in view
  EXPECT_EQ(v.vScrollPos, 0);
  EXPECT_TRUE(v.HScroll(ScrollRequest::LineMore));
  EXPECT_EQ(v.first, 2);
  EXPECT_EQ(v.last, 52);
  EXPECT_TRUE(v.HScroll(ScrollRequest::PageMore));
  EXPECT_EQ(v.hScrollPos, 12);
  EXPECT_TRUE(v.HScroll(ScrollRequest::PageLess));
  EXPECT_TRUE(v.HScroll(ScrollRequest::LineLess));
  EXPECT_EQ(v.hScrollPos, 0);
  EXPECT_FALSE(v.HScroll(ScrollRequest::LineLess));  // clamped at 0
  EXPECT_TRUE(v.HScroll(ScrollRequest::ThumbPosition, 999));
  EXPECT_EQ(v.hScrollPos, 150);
  EXPECT_EQ(v.first, 150);
  EXPECT_EQ(v.last, 200);
  EXPECT_FALSE(v.HScroll(ScrollRequest::LineMore));  // at the end: nothing
  EXPECT_FALSE(v.HScroll(ScrollRequest::ThumbTrack, 3));
  EXPECT_FALSE(v.HScroll(ScrollRequest::EndScroll));
  EXPECT_EQ(v.first, 150);
  // A short series: the range is at least 1.
  TrendSeries s10 = Constant(10, 1);
  v.series = &s10;
  v.UpdateScrollBars();
  EXPECT_EQ(v.hScrollMax, 1);
}

// Zooming needs more than 3 samples of width and more than 2 % of the full value range. Here 7 px
// is 3.5 units. The corners may come in either order. y = 100 maps to 125 - 100 / 2 = 75, and y =
// 107 maps to 71.5.
TEST(CurveView, ZoomThresholds) {
  CurveView v = Sized(500, 300);
  v.SetScaleRange(0, 100);  // 2 pixels per unit, 10 pixels per sample
  // 3 samples wide: no zoom, whatever the height.
  EXPECT_FALSE(v.Zoom(QPoint(100, 10), QPoint(130, 200)));
  // 2 % of the whole range (3 units = 6 pixels) is not enough.
  EXPECT_FALSE(v.Zoom(QPoint(100, 100), QPoint(140, 106)));
  EXPECT_DOUBLE_EQ(v.yMax, 125);
  EXPECT_TRUE(v.Zoom(QPoint(100, 107), QPoint(140, 100)));
  EXPECT_DOUBLE_EQ(v.yMax, 75);
  EXPECT_DOUBLE_EQ(v.yMin, 71.5);
  EXPECT_EQ(v.first, 0);  // the horizontal view is unchanged
  EXPECT_EQ(v.last, 50);
}

// A press and release count as a click when either the x or the y distance is at most 5 px.
TEST(CurveView, ClickRule) {
  EXPECT_TRUE(CurveView::IsClick(QPoint(0, 0), QPoint(5, 200)));
  EXPECT_TRUE(CurveView::IsClick(QPoint(0, 0), QPoint(200, -5)));
  EXPECT_FALSE(CurveView::IsClick(QPoint(0, 0), QPoint(6, 6)));
}

// Showing 50 of 150 units in 300 px gives 6 px per unit, so the whole range is 900 px. yMax 50
// lies 75 units below 125, which is 450 px. A step of 30 px is 5 units. ThumbPosition clamps -20
// to 0.
TEST(CurveView, VerticalScrollMovesTheZoomedView) {
  CurveView v = Sized(500, 300);
  v.SetScaleRange(0, 100);
  TrendSeries s = Constant(100, 1);
  v.series = &s;
  v.yMax = 50;
  v.yMin = 0;
  ASSERT_TRUE(v.UpdateScrollBars());
  EXPECT_EQ(v.vScrollMax, 600);  // 900 pixels for the whole range minus 300
  EXPECT_EQ(v.vScrollPos, 450);
  EXPECT_TRUE(v.VScroll(ScrollRequest::LineMore));  // step 30
  EXPECT_EQ(v.vScrollPos, 480);
  EXPECT_DOUBLE_EQ(v.yMax, 45);  // lower values shown
  EXPECT_DOUBLE_EQ(v.yMin, -5);
  EXPECT_TRUE(v.VScroll(ScrollRequest::PageMore));  // 4 steps, clamped to 600
  EXPECT_EQ(v.vScrollPos, 600);
  EXPECT_FALSE(v.VScroll(ScrollRequest::LineMore));
  EXPECT_TRUE(v.VScroll(ScrollRequest::ThumbPosition, -20));
  EXPECT_EQ(v.vScrollPos, 0);
}

// SetWide doubles the visible count. ResetZoom restores the full value range and 50 samples, but
// leaves wide set.
TEST(CurveView, DoubleClickResetsAndSetsFiftyPerScreen) {
  CurveView v = Sized(500, 300);
  v.SetScaleRange(0, 100);
  v.SetWide(true);
  EXPECT_EQ(v.visible, 100);
  v.yMax = 10;
  v.yMin = 5;
  v.ResetZoom();
  EXPECT_DOUBLE_EQ(v.yMax, 125);
  EXPECT_DOUBLE_EQ(v.yMin, -25);
  EXPECT_EQ(v.visible, 50);
  EXPECT_TRUE(v.wide);
}
