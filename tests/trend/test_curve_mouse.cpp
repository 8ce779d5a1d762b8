// CCurveCtrl: real mouse events and scroll-bar requests on the offscreen platform.
#include <QScrollBar>

#include "CurveFixture.h"
#include "TrendHooks.h"

namespace {
// Every press, move and release uses the left button; an empty moves list turns this into a plain
// click at from, released at release.
void Drag(QWidget* w, QPoint from, std::initializer_list<QPoint> moves, QPoint release) {
  QTest::mousePress(w, Qt::LeftButton, {}, from);
  for (QPoint m : moves) QTest::mouseMove(w, m);
  QTest::mouseRelease(w, Qt::LeftButton, {}, release);
}
}  // namespace

class CurveMouse : public CurveFixture {
 protected:
  void SetUp() override {
    CurveFixture::SetUp();
    trendhooks::SetWaitPumping([](int) {});  // keep the tests fast; the real one is tested below
    // Each block of ten samples is a sawtooth from 30 to 66: i % 10 = 0 gives 50 + 4 * (0 - 5) =
    // 30, and i % 10 = 9 gives 50 + 4 * 4 = 66.
    series = MakeSeries(200, [](int i) { return 50.0 + 20.0 * ((i % 10) - 5) / 5.0; });
    chart.SetData(&series, false);  // browse mode
    // Any events posted by SetData are handled before a test reads the view or the scroll bars.
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // Passing an empty function restores the real wait pumping for whatever runs next.
    trendhooks::SetWaitPumping({});
    CurveFixture::TearDown();
  }
  TrendSeries series;
};

TEST_F(CurveMouse, ClickShowsTipAtTheSample) {
  const CurveView& v = chart.view();
  // The release is only 3 pixels right of the press, so the 160-pixel vertical move still counts
  // as a click, and the release x, four pixels right of sample 12, still maps to sample 12.
  const int x = v.IndexToX(12) + 1;
  Drag(chart.viewport(), QPoint(x, 40), {QPoint(x + 3, 200)}, QPoint(x + 3, 200));
  EXPECT_FALSE(chart.dragging());
  EXPECT_EQ(v.selected, 12);
  ASSERT_TRUE(chart.tip().isVisible());
  // The anchor is the sample's own point mapped to global coordinates, not the point that was
  // clicked.
  const QPoint anchor = chart.viewport()->mapToGlobal(SamplePoint(12));
  EXPECT_EQ(chart.tip().anchor(), anchor);
  EXPECT_EQ(chart.tip().text(), chart.TipText(12));
  EXPECT_TRUE(chart.tip().text().startsWith(QString::fromUtf8("PV\uFF1A")));
  EXPECT_TRUE(chart.tip().text().endsWith(QString::fromUtf8("\u4F4D  \u7F6E\uFF1A12")));
  EXPECT_EQ(chart.tip().text().count('\n'), 4);
  // The balloon's pointed end lies on the sample.
  const QRect g = chart.tip().geometry();
  const BalloonShape b = chart.tip().BalloonRegion(chart.tip().text());
  // The tip window is placed so that the anchor lies 12 pixels in from the balloon's right edge
  // and 10 pixels up from its bottom edge.
  EXPECT_EQ(g.topLeft(), anchor - QPoint(b.size.width() - 12, b.size.height() - 10));
}

TEST_F(CurveMouse, DragOfFivePixelsOrLessIsAClick) {
  const CurveView& v = chart.view();
  // Any zoom would change yMax, so its starting value is kept for comparison.
  const double yMax = v.yMax;
  // Far horizontally, 5 pixels vertically: a click, no zoom.
  Drag(chart.viewport(), QPoint(50, 100), {QPoint(300, 105)}, QPoint(300, 105));
  EXPECT_DOUBLE_EQ(v.yMax, yMax);
  // The selection is taken from the release point, not from the press point.
  EXPECT_EQ(v.selected, v.XToIndex(300));
  chart.tip().Hide();
  // 5 pixels horizontally, far vertically: a click.
  Drag(chart.viewport(), QPoint(60, 20), {QPoint(65, 250)}, QPoint(65, 250));
  EXPECT_DOUBLE_EQ(v.yMax, yMax);
  EXPECT_EQ(v.selected, v.XToIndex(65));
}

TEST_F(CurveMouse, ZoomNeedsMoreThanThreeSamplesAndTwoPercent) {
  const CurveView& v = chart.view();
  const double full = v.fullYMax - v.fullYMin;
  // With 50 samples on a screen, W / 50 is the pixel width of one sample; for W = 540 that is 10
  // pixels.
  const int perSample = W / 50;
  // Three samples wide: nothing.
  Drag(chart.viewport(), QPoint(100, 20), {QPoint(100 + 3 * W / 50, 200)},
       QPoint(100 + 3 * W / 50, 200));
  EXPECT_DOUBLE_EQ(v.yMax, v.fullYMax);
  // Tall enough but 2 % or less of the range: nothing.
  const int y0 = 60;
  int y1 = y0 + 6;
  while (std::abs(v.YToValue(y0) - v.YToValue(y1 + 1)) / full <= 0.02) ++y1;
  ASSERT_LE(std::abs(v.YToValue(y0) - v.YToValue(y1)) / full, 0.02);
  Drag(chart.viewport(), QPoint(100, y0), {QPoint(100 + 6 * perSample, y1)},
       QPoint(100 + 6 * perSample, y1));
  EXPECT_DOUBLE_EQ(v.yMax, v.fullYMax);
  // One pixel more: zoom to the dragged values.
  const double top = v.YToValue(y0), bottom = v.YToValue(y1 + 1);
  // The drag runs from bottom right to top left, so the zoom has to sort the corners before it
  // takes y0 as the top and y1 + 1 as the bottom value.
  Drag(chart.viewport(), QPoint(100 + 6 * perSample, y1 + 1), {QPoint(100, y0)}, QPoint(100, y0));
  EXPECT_DOUBLE_EQ(v.yMax, top);
  EXPECT_DOUBLE_EQ(v.yMin, bottom);
  // A zoom leaves the horizontal position alone; it opens a vertical scroll range, and the scroll
  // bar mirrors the view's range and position.
  EXPECT_EQ(v.first, 0);
  EXPECT_GT(v.vScrollMax, 1);
  EXPECT_EQ(chart.verticalScrollBar()->maximum(), v.vScrollMax);
  EXPECT_EQ(chart.verticalScrollBar()->value(), v.vScrollPos);
  EXPECT_FALSE(chart.tip().isVisible());
}

TEST_F(CurveMouse, RubberBandInvertsPixelsAndIsConfined) {
  const QImage before = Grab();
  // Only the press is sent here, so the drag stays open while the picture is checked between
  // moves.
  QTest::mousePress(chart.viewport(), Qt::LeftButton, {}, QPoint(50, 40));
  EXPECT_TRUE(chart.dragging());
  QTest::mouseMove(chart.viewport(), QPoint(150, 120));
  QImage during = Grab();
  auto inverted = [&](int x, int y) {
    // The rubber band is drawn by inverting pixels, so each outline pixel must be the complement
    // of its earlier RGB value; the alpha byte is masked off.
    return (during.pixel(x, y) & 0xFFFFFF) == ((before.pixel(x, y) ^ 0xFFFFFF) & 0xFFFFFF);
  };
  EXPECT_TRUE(inverted(100, 40));   // top edge
  // The press at (50, 40) and the move to (150, 120) give a rectangle whose right and bottom are
  // exclusive, so its edges lie on x 149 and y 119.
  EXPECT_TRUE(inverted(100, 119));  // bottom edge (right and bottom exclusive)
  EXPECT_TRUE(inverted(50, 80));    // left edge
  EXPECT_TRUE(inverted(149, 80));   // right edge
  // Neither the inside of the rectangle nor row 120 just below it is touched.
  EXPECT_EQ(during.pixel(100, 80), before.pixel(100, 80));  // no fill
  EXPECT_EQ(during.pixel(100, 120), before.pixel(100, 120));
  // A second move erases the first outline and inverts the new one.
  QTest::mouseMove(chart.viewport(), QPoint(90, 70));
  during = Grab();
  // (140, 40) lay only on the old top edge and is restored, while (70, 40) on the new top edge and
  // (89, 60) on the new right edge are inverted.
  EXPECT_EQ(during.pixel(140, 40), before.pixel(140, 40));
  EXPECT_EQ(during.pixel(100, 119), before.pixel(100, 119));
  EXPECT_TRUE(inverted(70, 40));
  EXPECT_TRUE(inverted(89, 60));
  // Outside the client area the end point stays inside it.
  QTest::mouseMove(chart.viewport(), QPoint(-40, H + 300));
  // x is clamped to 0 and y to the last row H - 1.
  EXPECT_EQ(chart.dragEnd(), QPoint(0, H - 1));
  QTest::mouseRelease(chart.viewport(), Qt::LeftButton, {}, QPoint(-40, H + 300));
  EXPECT_FALSE(chart.dragging());
  // The repaint removes the rubber band.
  const QImage after = Grab();
  // The repaint after release restores a pixel that the outline had inverted.
  EXPECT_EQ(after.pixel(70, 40) & 0xFFFFFF, before.pixel(70, 40) & 0xFFFFFF);
}

TEST_F(CurveMouse, DoubleClickResetsZoomAndSetsFiftyPerScreen) {
  // Wide mode is set and the y range zoomed to 40 .. 70 before the double-click; the double-click
  // restores the full y range and 50 samples per screen while keeping wide mode, so the scroll
  // maximum is 200 - 50 = 150.
  chart.SetWide(true);
  CurveView& v = chart.view();
  v.yMax = 70;
  v.yMin = 40;
  QTest::mouseDClick(chart.viewport(), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_DOUBLE_EQ(v.yMax, v.fullYMax);
  EXPECT_DOUBLE_EQ(v.yMin, v.fullYMin);
  EXPECT_EQ(v.visible, 50);
  EXPECT_TRUE(v.wide);
  EXPECT_EQ(v.hScrollMax, 150);
}

TEST_F(CurveMouse, ClickInFollowModeShowsNoTip) {
  // In follow mode a click clears any selection and shows no tip.
  chart.SetData(&series, true);
  chart.view().selected = 5;
  Drag(chart.viewport(), QPoint(100, 100), {}, QPoint(100, 100));
  EXPECT_EQ(chart.view().selected, -1);
  EXPECT_FALSE(chart.tip().isVisible());
}

TEST_F(CurveMouse, ClickBesideTheSamplesClearsTheSelection) {
  // Ten samples fill only the left fifth of a 50-sample screen, so x = W - 20 lies beyond the last
  // sample.
  const TrendSeries few = MakeSeries(10, [](int) { return 50.0; });
  chart.SetData(&few, false);
  chart.view().selected = 3;
  Drag(chart.viewport(), QPoint(W - 20, 100), {}, QPoint(W - 20, 100));
  EXPECT_EQ(chart.view().selected, -1);
  EXPECT_FALSE(chart.tip().isVisible());
}

TEST_F(CurveMouse, HorizontalScrollRequestsClamp) {
  QScrollBar* bar = chart.horizontalScrollBar();
  const CurveView& v = chart.view();
  EXPECT_EQ(bar->minimum(), 0);
  // 200 samples with 50 on a screen give a range of 0 .. 150.
  EXPECT_EQ(bar->maximum(), 150);
  // A single step moves by 2 samples and last stays first + 50; a page step moves by 10, and two
  // pages back from 12 would reach -8, which is clamped to 0.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(v.first, 2);
  EXPECT_EQ(v.last, 52);
  EXPECT_EQ(bar->value(), 2);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(v.first, 12);
  EXPECT_EQ(bar->value(), 12);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(v.first, 0);
  EXPECT_EQ(bar->value(), 0);
  // Thumb: tracking changes nothing, the release position is taken and clamped.
  bar->setSliderDown(true);
  bar->setSliderPosition(149);
  EXPECT_EQ(v.first, 0);
  bar->setSliderDown(false);
  EXPECT_EQ(v.first, 149);
  EXPECT_EQ(bar->value(), 149);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(v.first, 150);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // at the end: nothing
  EXPECT_EQ(v.first, 150);
  EXPECT_EQ(v.last, 200);
  EXPECT_EQ(bar->value(), 150);
  // The view ignores SliderToMinimum, and the bar's value is put back to 150.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);  // not a request the chart knows
  EXPECT_EQ(v.first, 150);
  EXPECT_EQ(bar->value(), 150);
  // A real click on the bar's right arrow.
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(v.first, 140);
  // A click 3 pixels from the bar's right end hits the arrow, which is a single step: 140 + 2 =
  // 142.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 3, bar->height() / 2));
  EXPECT_EQ(v.first, 142);
}

TEST_F(CurveMouse, VerticalScrollRequestsClamp) {
  CurveView& v = chart.view();
  // The range 25 .. 75 is a third of the full -25 .. 125, and UpdateScrollBars recomputes the
  // vertical range and position from it.
  v.yMax = 75;
  v.yMin = 25;
  chart.UpdateScrollBars();
  QScrollBar* bar = chart.verticalScrollBar();
  const int max = v.vScrollMax;
  EXPECT_EQ(bar->maximum(), max);
  // A single step is a twentieth of the range but at least 1, and a page is four single steps.
  const int step = std::max(1, max / 20);
  const int pos = v.vScrollPos;
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(v.vScrollPos, pos + step);
  // Stepping down the bar moves the view towards lower values, so yMax falls.
  EXPECT_LT(v.yMax, 75);  // lower values
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(v.vScrollPos, pos + step - 4 * step);
  // Fifty pages back are more than enough to reach 0, where the position is clamped.
  for (int i = 0; i < 50; ++i) bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(v.vScrollPos, 0);
  // The arithmetic works on truncated pixel heights, so the ends are reached to within a
  // pixel or two of value.
  const double pixel = (v.yMax - v.yMin) / H;
  EXPECT_NEAR(v.yMax, v.fullYMax, 2 * pixel);
  EXPECT_EQ(bar->value(), 0);
  for (int i = 0; i < 50; ++i) bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(v.vScrollPos, max);
  EXPECT_NEAR(v.yMin, v.fullYMin, 2 * pixel);
  EXPECT_NEAR(v.yMax - v.yMin, 50.0, 1e-9);  // scrolling keeps the zoom
}

TEST_F(CurveMouse, ScrollingInFollowModeHasNoLastingEffect) {
  // In follow mode the view stays on the newest samples, so after a page back and another paint
  // first is again 151, as in FollowModeWith200Samples.
  chart.SetData(&series, true);
  (void)Grab();
  chart.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  (void)Grab();
  EXPECT_EQ(chart.view().first, 151);
}

TEST_F(CurveMouse, TipUsesTheRealWaitPumping) {
  trendhooks::SetWaitPumping({});
  QElapsedTimer t;
  t.start();
  const int x = chart.view().IndexToX(3);
  Drag(chart.viewport(), QPoint(x, 100), {}, QPoint(x, 100));
  // With the real wait pumping, a click that shows the tip takes at least 50 ms.
  EXPECT_GE(t.elapsed(), 50);
  EXPECT_TRUE(chart.tip().isVisible());
}

// CreateInPlace looks for a child of the dialog by the object name made from the id; when no child
// matches it fails and leaves the chart without a parent, and when one matches the chart takes
// that child's parent, geometry and name and the child is deleted.
TEST(CurveCreate, CreateInPlace) {
  QWidget dialog;
  dialog.resize(400, 300);
  auto* frame = new QFrame(&dialog);
  frame->setObjectName("1074");
  frame->setGeometry(10, 20, 300, 200);
  CCurveCtrl chart;
  EXPECT_FALSE(chart.CreateInPlace(1075, &dialog));
  EXPECT_EQ(chart.parentWidget(), nullptr);
  QPointer<QFrame> guard(frame);
  ASSERT_TRUE(chart.CreateInPlace(1074, &dialog));
  EXPECT_TRUE(guard.isNull());  // the placeholder is destroyed
  EXPECT_EQ(chart.parentWidget(), &dialog);
  EXPECT_EQ(chart.geometry(), QRect(10, 20, 300, 200));
  EXPECT_EQ(chart.objectName(), "1074");
  EXPECT_EQ(chart.windowTitle(), "Hi");
  chart.setParent(nullptr);  // the chart is a stack object of this test
}

TEST_F(CurveMouse, ASecondClickReplacesTheTip) {
  const CurveView& v = chart.view();
  Drag(chart.viewport(), QPoint(v.IndexToX(12), 100), {}, QPoint(v.IndexToX(12), 100));
  ASSERT_TRUE(chart.tip().isVisible());
  // A second click moves the tip to the new sample instead of leaving the first tip shown.
  Drag(chart.viewport(), QPoint(v.IndexToX(20), 100), {}, QPoint(v.IndexToX(20), 100));
  ASSERT_TRUE(chart.tip().isVisible());
  EXPECT_EQ(v.selected, 20);
  EXPECT_EQ(chart.tip().text(), chart.TipText(20));
  EXPECT_EQ(chart.tip().anchor(), chart.viewport()->mapToGlobal(SamplePoint(20)));
}

TEST_F(CurveMouse, SetDataClearsTheSelection) {
  chart.view().selected = 7;
  // SetData resets the selection to -1 even when it is given the same series again.
  chart.SetData(&series, false);
  EXPECT_EQ(chart.view().selected, -1);
}
