// CCurveTip: the balloon outline, window size, placement, colours and timer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QTest>

#include "CurveTip.h"
#include "TrendTestUtil.h"

namespace {
const QString kText = QString::fromUtf8(
    "PV\uFF1A12.34567 mA\n\n\u65F6  \u95F4\uFF1A2024-3-5  10:20:30\n\n\u4F4D  \u7F6E\uFF1A7");
}

TEST(CurveTip, OutlineForAKnownTextSize) {
  const BalloonShape b = CCurveTip::BalloonRegionFor(QSize(100, 50));
  const int w = 124, h = 70;
  EXPECT_EQ(b.w, w);
  EXPECT_EQ(b.h, h);
  EXPECT_EQ(b.size, QSize(124, 95));
  const QRegion& r = b.outline;
  // The box, with rounded corners 12 x 10.
  EXPECT_TRUE(r.contains(QPoint(w / 2, 0)));
  EXPECT_TRUE(r.contains(QPoint(0, h / 2)));
  EXPECT_TRUE(r.contains(QPoint(w - 1, h / 2)));
  EXPECT_TRUE(r.contains(QPoint(w / 2, h - 1)));
  EXPECT_FALSE(r.contains(QPoint(w / 2, h)));
  EXPECT_FALSE(r.contains(QPoint(w, h / 2)));
  EXPECT_FALSE(r.contains(QPoint(0, 0)));
  EXPECT_FALSE(r.contains(QPoint(w - 1, 0)));
  EXPECT_FALSE(r.contains(QPoint(0, h - 1)));
  EXPECT_TRUE(r.contains(QPoint(6, 0)));
  EXPECT_TRUE(r.contains(QPoint(0, 5)));
  // The pointer: right edge vertical at w - 12, pointed end at (w - 12, h + 15).
  EXPECT_TRUE(r.contains(QPoint(w - 13, h + 13)));
  EXPECT_TRUE(r.contains(QPoint(w - 14, h + 10)));
  EXPECT_FALSE(r.contains(QPoint(w - 20, h + 10)));
  EXPECT_FALSE(r.contains(QPoint(w - 11, h + 5)));
  EXPECT_TRUE(r.contains(QPoint(w - 24, h + 1)));  // 11 below the top: x from w - 26
  EXPECT_FALSE(r.contains(QPoint(w - 30, h + 1)));
  EXPECT_FALSE(r.contains(QPoint(w - 12, h + 16)));
  EXPECT_EQ(r.boundingRect(), QRect(0, 0, w, h + 15));
}

TEST(CurveTip, WindowSizeForTheChartsText) {
  CCurveTip tip;
  const QFontMetrics fm(tip.tipFont());
  const QRect tr = fm.boundingRect(QRect(), Qt::AlignLeft | Qt::AlignTop, kText);
  const BalloonShape b = tip.BalloonRegion(kText);
  EXPECT_EQ(b.textSize, tr.size());
  EXPECT_EQ(b.size, QSize(tr.width() + 24, tr.height() + 20 + 25));
  // Five text lines high (value, empty, time, empty, position).
  EXPECT_GE(tr.height(), 5 * fm.height());
  EXPECT_LT(tr.height(), 6 * fm.height());  // (CJK glyphs may come from a taller fallback face)
  EXPECT_GE(tr.width(),
            fm.horizontalAdvance(QString::fromUtf8("\u65F6  \u95F4\uFF1A2024-3-5  10:20:30")));
}

TEST(CurveTip, ShowPlacesThePointerOnTheAnchor) {
  CCurveTip tip;
  EXPECT_FALSE(tip.isVisible());
  EXPECT_EQ(tip.hideDelay(), 3000);
  EXPECT_TRUE(tip.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(tip.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_EQ(tip.windowType(), Qt::Tool);
  EXPECT_TRUE(tip.testAttribute(Qt::WA_ShowWithoutActivating));
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  const QPoint anchor(400, 300);
  tip.Show(kText, anchor);
  ASSERT_TRUE(tip.isVisible());
  const BalloonShape b = tip.BalloonRegion(kText);
  EXPECT_EQ(tip.geometry(),
            QRect(anchor.x() - b.size.width() + 12, anchor.y() - b.size.height() + 10,
                  b.size.width(), b.size.height()));
  // The pointed end (w - 12, h + 15) in window coordinates is the anchor.
  EXPECT_EQ(tip.mapToGlobal(QPoint(b.w - 12, b.h + 15)), anchor);
  EXPECT_EQ(tip.mask(), b.outline);
  EXPECT_NE(QApplication::activeWindow(), &tip);
  EXPECT_TRUE(tip.timerActive());
  // Show while visible changes nothing.
  tip.Show("other", QPoint(10, 10));
  EXPECT_EQ(tip.text(), kText);
  EXPECT_EQ(tip.anchor(), anchor);
  tip.Hide();
  EXPECT_FALSE(tip.isVisible());
  EXPECT_TRUE(tip.timerActive());  // hiding does not stop the timer
  // Near the screen's corner the window is not moved back.
  tip.Show("x", QPoint(3, 4));
  EXPECT_LT(tip.geometry().left(), 0);
  EXPECT_LT(tip.geometry().top(), 0);
  tip.Hide();
}

TEST(CurveTip, BordersColoursAndText) {
  CCurveTip tip;
  tip.Show(kText, QPoint(500, 400));
  const QImage img = tip.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const BalloonShape b = tip.BalloonRegion(kText);
  const int mid = b.w / 2;
  EXPECT_EQ(img.pixelColor(mid, 0), tip.windowTextColour());  // outermost pixel
  EXPECT_EQ(img.pixelColor(mid, 1), tip.scrollBarColour());   // the next two
  EXPECT_EQ(img.pixelColor(mid, 2), tip.scrollBarColour());
  EXPECT_EQ(img.pixelColor(mid, 3), tip.windowColour());  // inside
  EXPECT_EQ(img.pixelColor(0, b.h / 2), tip.windowTextColour());
  EXPECT_EQ(img.pixelColor(2, b.h / 2), tip.scrollBarColour());
  EXPECT_EQ(img.pixelColor(b.w - 1, b.h / 2), tip.windowTextColour());
  EXPECT_EQ(img.pixelColor(b.w - 3, b.h / 2), tip.scrollBarColour());
  EXPECT_EQ(img.pixelColor(b.w - 4, b.h / 2), tip.windowColour());
  // The pointer has the same borders: its vertical right edge.
  EXPECT_EQ(img.pixelColor(b.w - 13, b.h + 5), tip.windowTextColour());
  EXPECT_EQ(img.pixelColor(b.w - 19, b.h + 2), tip.windowColour());
  // Black text from (12, 10).
  int ink = 0;
  for (int y = 10; y < 10 + QFontMetrics(tip.tipFont()).height(); ++y)
    for (int x = 12; x < 60; ++x) ink += img.pixelColor(x, y).lightness() < 100 ? 1 : 0;
  EXPECT_GT(ink, 10);
  for (int y = 3; y < 10; ++y) EXPECT_EQ(img.pixelColor(20, y), tip.windowColour()) << y;
  tip.Hide();
}

TEST(CurveTip, HidesAfterThreeSeconds) {
  CCurveTip tip;
  QElapsedTimer t;
  t.start();
  tip.Show(kText, QPoint(300, 300));
  QTest::qWait(2700);
  EXPECT_TRUE(tip.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !tip.isVisible(); }, 1500));
  EXPECT_GE(t.elapsed(), 3000);
  EXPECT_FALSE(tip.timerActive());
}

TEST(CurveTip, ShowWithoutAnchorUsesThePointer) {
  CCurveTip tip;
  QCursor::setPos(QPoint(250, 260));
  tip.Show("a");
  EXPECT_EQ(tip.anchor(), QCursor::pos());
  tip.Hide();
}
