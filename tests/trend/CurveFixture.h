// A shown chart on the offscreen platform, and helpers to read its picture.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <functional>

#include "CurveCtrl.h"
#include "TrendTestUtil.h"

// Builds n samples whose values come from value(i) and whose timestamps rise by 2 per sample from
// a fixed base, so sample 3 carries the base plus 6.
inline TrendSeries MakeSeries(int n, const std::function<double(int)>& value) {
  TrendSeries s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    s[size_t(i)] = TrendSample{value(i), std::uint32_t(1700000000 + 2 * i)};
  return s;
}

class CurveFixture : public ::testing::Test {
 protected:
  // The chart is shown and the test waits until its window is exposed, so later grabs and viewport
  // sizes come from a laid-out widget; W and H are read from the viewport, which the box frame and
  // the two scroll bars make smaller than the 560 by 360 outer size.
  void SetUp() override {
    chart.resize(560, 360);
    chart.SetGradient(QColor(255, 255, 255), QColor(255, 128, 0));  // as the trend page
    chart.SetScale(0, 100, "PV", QString("mA"), QString("Title"));
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    W = chart.viewport()->width();
    H = chart.viewport()->height();
  }
  // Hiding the tip after each test keeps a balloon shown by one test from still being visible in
  // the next.
  void TearDown() override { chart.tip().Hide(); }
  // The conversion to RGB32 gives pixel() a fixed 0xAARRGGBB layout, which the exact colour and
  // XOR comparisons depend on.
  QImage Grab() { return chart.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  QColor Px(const QImage& img, int x, int y) { return img.pixelColor(x, y); }
  // The rectangle is clipped to the image first, so a box that reaches past an edge is counted
  // only where it overlaps.
  static int Count(const QImage& img, const QRect& r, const std::function<bool(QColor)>& pred) {
    int n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
      for (int x = c.left(); x <= c.right(); ++x) n += pred(img.pixelColor(x, y)) ? 1 : 0;
    return n;
  }
  // Uses the view's own index and value mapping, so it needs a series to be set and i to lie
  // inside it.
  QPoint SamplePoint(int i) {
    const CurveView& v = chart.view();
    return QPoint(v.IndexToX(i), v.ValueToY((*v.series)[size_t(i)].value));
  }

  CCurveCtrl chart;
  int W = 0, H = 0;
};
