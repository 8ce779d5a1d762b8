// CCurveCtrl: pixels of the rendered chart at positions computed from the dial and chart geometry.
#include <QDebug>
#include <QFontMetrics>
#include <QScrollBar>

#include "CurveFixture.h"
#include "GdiText.h"
#include "TrendHooks.h"

namespace {
// Dark text pixels: the gradient keeps red at 255 and the curve has blue 255, so neither counts as
// label ink.
bool IsLabelInk(QColor c) {
  return c.red() < 140 && c.green() < 140 && c.blue() < 200;
}
// The colour in which the curve is drawn.
const QColor kLine(0, 0, 255);

// Messages that Capture gathers while it is installed as the Qt message handler.
QStringList g_log;
void Capture(QtMsgType, const QMessageLogContext&, const QString& msg) {
  g_log << msg;
}
}  // namespace

TEST_F(CurveFixture, SizeAndFrame) {
  EXPECT_GT(W, 400);
  EXPECT_GT(H, 250);
  // The view's size is the viewport's size, not the widget's.
  EXPECT_EQ(chart.view().width, W);
  EXPECT_EQ(chart.view().height, H);
  EXPECT_EQ(chart.frameShape(), QFrame::Box);
  EXPECT_EQ(chart.lineWidth(), 1);
  EXPECT_TRUE(chart.horizontalScrollBar()->isVisible());
  EXPECT_TRUE(chart.verticalScrollBar()->isVisible());
}

TEST_F(CurveFixture, GradientRows) {
  const QImage img = Grab();
  // The gradient's rule: components start at the top colour and grow per row by
  // (bottom - top) / H, truncated when a row's colour is formed.
  double r = 255, g = 255, b = 255;
  // For H = 300, green falls by 127 / 300 ≈ 0.423 per row and blue by 0.85, so row 10 is (255,
  // int(250.77), int(246.5)) = (255, 250, 246).
  const double dr = 0.0 / H, dg = (128.0 - 255) / H, db = (0.0 - 255) / H;
  const double cw = double(W) / 10;
  // 1.5 column widths lies halfway between the first and second vertical grid lines.
  const int x = int(1.5 * cw);  // between two vertical grid lines, away from the texts
  const double rh = double(H) / 6;
  for (int y = 0; y < H; ++y) {
    bool onLine = y == H / 2;
    for (int i = 1; i < 6; ++i) onLine = onLine || y == int(i * rh);
    // Rows on a grid line or the centre line are skipped, and so are the top 22 and bottom 20
    // rows, where texts may be drawn.
    if (!onLine && y > 22 && y < H - 20) {
      EXPECT_EQ(Px(img, x, y), QColor(int(r), int(g), int(b))) << "row " << y;
    }
    r += dr;
    g += dg;
    b += db;
  }
  // The same colours as the control's own row table.
  const auto rows = CCurveCtrl::GradientRows(QColor(255, 255, 255), QColor(255, 128, 0), H);
  ASSERT_EQ(int(rows.size()), H);
  // GradientRows must give the colour that was painted on an arbitrary row.
  EXPECT_EQ(QColor(rows[size_t(H / 3 + 7)]), Px(img, x, H / 3 + 7));
}

TEST_F(CurveFixture, FlatBackgroundWhenColoursEqual) {
  chart.SetGradient(QColor(10, 20, 30), QColor(10, 20, 30));
  const QImage img = Grab();
  EXPECT_EQ(Px(img, int(1.5 * W / 10), H / 3 + 5), QColor(10, 20, 30));
  EXPECT_EQ(Px(img, int(1.5 * W / 10), H - 30), QColor(10, 20, 30));
}

TEST_F(CurveFixture, GridAndCentreLineColours) {
  const QImage img = Grab();
  const double cw = double(W) / 10, rh = double(H) / 6;
  // Half a row height plus 5 lies between two row lines, and each of the nine column lines lies at
  // int(i * cw).
  const int yBetween = int(0.5 * rh) + 5;
  for (int i = 1; i < 10; ++i) {
    EXPECT_EQ(Px(img, int(i * cw), yBetween), CCurveCtrl::MainGridColour()) << "column line " << i;
  }
  const int xBetween = int(4.5 * cw);
  for (int i = 1; i < 6; ++i) {
    const QColor want =
        int(i * rh) == H / 2 ? CCurveCtrl::CentreLineColour() : CCurveCtrl::MainGridColour();
    EXPECT_EQ(Px(img, xBetween, int(i * rh)), want) << "row line " << i;
  }
  EXPECT_EQ(Px(img, xBetween, H / 2), CCurveCtrl::CentreLineColour());
  // The centre line runs to the last column.
  EXPECT_EQ(Px(img, W - 1, H / 2), CCurveCtrl::CentreLineColour());
  // No fine grid outside wide mode.
  EXPECT_NE(Px(img, xBetween, int(rh / 4 + 2 * rh)), CCurveCtrl::FineGridColour());
}

TEST_F(CurveFixture, FineGridInWideMode) {
  // Wide mode shows 100 samples per screen and adds fine lines at each quarter of a cell, in both
  // directions.
  chart.SetWide(true);
  EXPECT_EQ(chart.view().visible, 100);
  const QImage img = Grab();
  const double cw = double(W) / 10, rh = double(H) / 6;
  const int xBetween = int(4.5 * cw) + 3;
  for (int j = 0; j <= 5; ++j) {
    for (int k = 1; k <= 3; ++k) {
      const int y = int(k * rh / 4 + j * rh);
      // Fine rows that fall on the centre line or within the bottom 20 rows, where the bottom
      // texts are drawn, are not checked.
      if (y == H / 2 || y > H - 20) continue;
      EXPECT_EQ(Px(img, xBetween, y), CCurveCtrl::FineGridColour()) << j << "," << k;
    }
  }
  const int yBetween = int(0.5 * rh) + 3;
  for (int j = 0; j < 10; ++j) {
    for (int k = 1; k <= 3; ++k) {
      const int x = int(k * cw / 4 + j * cw);
      EXPECT_EQ(Px(img, x, yBetween), CCurveCtrl::FineGridColour()) << j << "," << k;
    }
  }
}

TEST_F(CurveFixture, FiveValueLabelsAfterSetScale) {
  const CurveView& v = chart.view();
  // SetScale(0, 100) adds a quarter of the span below and above; with 150 shown over H rows, value
  // 100 lies 25 / 150 = 1 / 6 of H from the top.
  EXPECT_DOUBLE_EQ(v.yMin, -25);
  EXPECT_DOUBLE_EQ(v.yMax, 125);
  const QImage img = Grab();
  const QFontMetrics fm(CCurveCtrl::LabelFont());
  EXPECT_LE(fm.height(), 12);
  EXPECT_GE(fm.height(), 10);
  const char* texts[] = {"0.000", "25.000", "50.000", "75.000", "100.000"};
  // The start value lies below the viewport, so the first label always passes the bottom-up check.
  int previousY = H + 1;
  for (int i = 1; i <= 5; ++i) {
    const double value = v.LabelValue(i);
    EXPECT_EQ(trendhooks::FormatFloat(value, 3), texts[i - 1]);
    const int y = v.ValueToY(value);
    EXPECT_LT(y, previousY);  // from the bottom up
    previousY = y;
    // The label's bottom sits on the value's y: ink inside [y - h, y), none just below.
    const QRect box(2, y - fm.height(), fm.horizontalAdvance(texts[i - 1]), fm.height());
    // The box must hold more than 4 ink pixels, and the 4 rows starting 2 pixels below the value's
    // y must hold none.
    EXPECT_GT(Count(img, box, IsLabelInk), 4) << texts[i - 1];
    EXPECT_EQ(Count(img, QRect(2, y + 2, box.width(), 4), IsLabelInk), 0) << texts[i - 1];
  }
  // The labels sit on the grid: 100 on the topmost, 0 on the lowest line, 50 on the centre.
  EXPECT_EQ(v.ValueToY(100), int(H / 6.0));
  EXPECT_EQ(v.ValueToY(0), int(5 * H / 6.0));
  EXPECT_EQ(v.ValueToY(50), H / 2);
}

TEST_F(CurveFixture, TitleAndUnit) {
  const QImage img = Grab();
  const QFontMetrics tf(CCurveCtrl::TitleFont());
  const int tw = tf.horizontalAdvance("Title");
  // The title is centred on the top edge, and the unit is drawn at the top left.
  EXPECT_GT(Count(img, QRect((W - tw) / 2, 0, tw, tf.height()), IsLabelInk), 5);
  const QFontMetrics uf(CCurveCtrl::LabelFont());
  EXPECT_GT(Count(img, QRect(2, 0, uf.horizontalAdvance("mA"), uf.height()), IsLabelInk), 3);
}

TEST_F(CurveFixture, FollowModeWith49Samples) {
  // In follow mode, 49 constant samples are fewer than a screen, so the view covers 0 .. 50 and
  // the line ends at sample 48's x, 48 * W / 50, leaving the rest blank.
  const TrendSeries s = MakeSeries(49, [](int) { return 75.0; });
  chart.SetData(&s, true);
  const QImage img = Grab();
  const CurveView& v = chart.view();
  EXPECT_EQ(v.first, 0);
  EXPECT_EQ(v.last, 50);
  const int y = v.ValueToY(75);
  const int xEnd = 48 * W / 50;
  EXPECT_EQ(v.IndexToX(48), xEnd);
  // The flat line is checked every 7 pixels.
  for (int x = 0; x <= xEnd; x += 7) EXPECT_EQ(Px(img, x, y), kLine) << x;
  EXPECT_EQ(Px(img, xEnd, y), kLine);
  EXPECT_NE(Px(img, xEnd + 2, y), kLine);
  EXPECT_NE(Px(img, W - 2, y), kLine);
}

TEST_F(CurveFixture, FollowModeWith200Samples) {
  // Follow mode shows only from sample 151 on, so the earlier samples with value 10 must leave no
  // trace near y(10), not even a segment leading into the view.
  const TrendSeries s = MakeSeries(200, [](int i) { return i < 151 ? 10.0 : 75.0; });
  chart.SetData(&s, true);
  const QImage img = Grab();
  const CurveView& v = chart.view();
  EXPECT_EQ(v.first, 151);
  EXPECT_EQ(v.last, 200);
  EXPECT_EQ(v.IndexToX(200), W);
  const int y = v.ValueToY(75);
  const int xEnd = v.IndexToX(199);
  EXPECT_EQ(Px(img, 0, y), kLine);
  EXPECT_EQ(Px(img, xEnd, y), kLine);
  EXPECT_NE(Px(img, xEnd + 2, y), kLine);
  // Nothing of the older samples (value 10) is drawn.
  EXPECT_EQ(Count(img, QRect(0, v.ValueToY(10) - 1, W, 3), [](QColor c) { return c == kLine; }), 0);
  // Without a selection the bottom texts give the sample count and the newest value with five
  // decimals and the unit.
  EXPECT_EQ(chart.SampleNumberText(), "200");
  EXPECT_EQ(chart.SampleValueText(), "75.00000 mA");
}

TEST_F(CurveFixture, OneSampleDrawsNoLineButCountAndValue) {
  // A single sample draws no segment, but the count is drawn at the bottom left and the value
  // right-aligned at the bottom right.
  const TrendSeries s = MakeSeries(1, [](int) { return 42.5; });
  chart.SetData(&s, true);
  const QImage img = Grab();
  EXPECT_EQ(Count(img, img.rect(), [](QColor c) { return c == kLine; }), 0);
  EXPECT_EQ(chart.SampleNumberText(), "1");
  EXPECT_EQ(chart.SampleValueText(), "42.50000 mA");
  const QFontMetrics bf(CCurveCtrl::BottomFont());
  EXPECT_LE(bf.height(), 16);
  const int vw = bf.horizontalAdvance("42.50000 mA");
  EXPECT_GT(
      Count(img, QRect(2, H - bf.height(), bf.horizontalAdvance("1"), bf.height()), IsLabelInk), 3);
  EXPECT_GT(Count(img, QRect(W - vw, H - bf.height(), vw, bf.height()), IsLabelInk), 20);
}

TEST_F(CurveFixture, NoSeriesNoBottomTexts) {
  EXPECT_EQ(chart.SampleNumberText(), "");
  const QImage img = Grab();
  const QFontMetrics bf(CCurveCtrl::BottomFont());
  // With no series the bottom right stays free of ink.
  EXPECT_EQ(Count(img, QRect(W - 80, H - bf.height(), 80, bf.height()), IsLabelInk), 0);
}

TEST_F(CurveFixture, SelectionMarker) {
  // Sample i has the value 20 + i, so sample 10 is 30.
  const TrendSeries s = MakeSeries(60, [](int i) { return 20.0 + i; });
  chart.SetData(&s, false);
  chart.view().selected = 10;
  const QImage img = Grab();
  const QPoint p = SamplePoint(10);
  const QColor red(255, 0, 0), green(0, 255, 0);
  // The selected sample gets a green dot with a red outline and red cross-hairs across the whole
  // width and height.
  EXPECT_EQ(Px(img, p.x(), p.y()), green);
  EXPECT_EQ(Px(img, p.x() + 2, p.y() + 2), green);
  EXPECT_EQ(Px(img, p.x() + 30, p.y()), red);  // horizontal cross-hair
  EXPECT_EQ(Px(img, W - 1, p.y()), red);
  EXPECT_EQ(Px(img, p.x(), p.y() - 30), red);  // vertical cross-hair
  EXPECT_EQ(Px(img, p.x(), 1), red);
  EXPECT_EQ(Px(img, p.x() + 5, p.y() + 1), red);  // the dot's outline
  // With a selection, the bottom texts give the selected index and its value instead of the count.
  EXPECT_EQ(chart.SampleNumberText(), "10");
  EXPECT_EQ(chart.SampleValueText(), "30.00000 mA");
  // A selection left of the view draws no marker.
  chart.view().first = 20;
  chart.view().last = 70;
  const QImage img2 = Grab();
  EXPECT_EQ(Count(img2, QRect(0, 0, W, H), [&](QColor c) { return c == green; }), 0);
}

TEST_F(CurveFixture, DebugTraceWhenEnabled) {
  const TrendSeries s = MakeSeries(5, [](int) { return 1.0; });
  g_log.clear();
  // Tracing needs both a nonzero m_traceMarker and the unit "mA", so only the middle SetData logs,
  // with the y limits to three decimals; the old handler is put back before the assertions.
  QtMessageHandler old = qInstallMessageHandler(Capture);
  chart.SetData(&s, true);  // unit "mA", marker 0: nothing
  chart.m_traceMarker = 77;
  chart.SetData(&s, true);
  chart.SetRange(4, 20, "V");
  chart.SetData(&s, true);  // unit not "mA": nothing
  qInstallMessageHandler(old);
  ASSERT_EQ(g_log.size(), 1);
  EXPECT_EQ(g_log[0], "1: m_YMax=125.000  m_YMin=-25.000");
}

TEST_F(CurveFixture, DegreeUnitFollowsTheLanguage) {
  // The hook supplies the text shown for a degrees Celsius unit at paint time, and with the hook
  // cleared the unit is shown as it was given.
  trendhooks::SetDegreeCelsiusText([] { return QString::fromUtf8("\u2103"); });
  chart.SetRange(0, 100, QString::fromUtf8("\u00B0C"));
  (void)Grab();
  EXPECT_EQ(chart.unit(), QString::fromUtf8("\u2103"));
  trendhooks::SetDegreeCelsiusText({});
  (void)Grab();
  EXPECT_EQ(chart.unit(), QString::fromUtf8("\u00B0C"));
}

TEST_F(CurveFixture, BrowseViewBeyondAShorterSeries) {
  const TrendSeries longer = MakeSeries(300, [](int) { return 60.0; });
  // The browse view at 250 of 300 samples keeps that position when the data shrinks to 100, so
  // nothing is drawn and the scroll maximum becomes 100 - 50 = 50; a line step back is then
  // clamped to 50.
  chart.SetData(&longer, false);
  chart.OnHScroll(ScrollRequest::ThumbPosition, 250);
  EXPECT_EQ(chart.view().first, 250);
  const TrendSeries shorter = MakeSeries(100, [](int) { return 60.0; });
  chart.SetData(&shorter, false);
  EXPECT_EQ(chart.view().first, 250);  // keeps its position
  QImage img = Grab();
  EXPECT_EQ(Count(img, img.rect(), [](QColor c) { return c == kLine; }), 0);
  EXPECT_EQ(chart.view().hScrollMax, 50);
  chart.OnHScroll(ScrollRequest::LineLess);  // clamped into 0 .. 50
  EXPECT_EQ(chart.view().hScrollPos, 50);
  EXPECT_EQ(chart.view().first, 50);
  img = Grab();
  EXPECT_GT(Count(img, img.rect(), [](QColor c) { return c == kLine; }), 100);
}

TEST(TrendFonts, StandInFacesKeepTheGdiCellHeights) {
  struct Case {
    QFont font;
    int height;
    int weight;
  };
  // Each chart font has a given cell height and weight, and its metrics height must lie at most 2
  // pixels below that cell height.
  const Case chart[] = {{CCurveCtrl::TitleFont(), 20, 400},
                        {CCurveCtrl::LabelFont(), 12, 400},
                        {CCurveCtrl::BottomFont(), 16, 900}};
  for (const Case& c : chart) {
    // "宋体" where installed, else an installed CJK face (fonts-wqy-microhei).
    EXPECT_TRUE(gditext::SongTiFaces().contains(QFontInfo(c.font).family()))
        << QFontInfo(c.font).family().toStdString();
    const QFontMetrics fm(c.font);
    EXPECT_LE(fm.height(), c.height);
    EXPECT_GE(fm.height(), c.height - 2);
    EXPECT_EQ(c.font.weight(), QFont::Weight(c.weight));
    EXPECT_FALSE(c.font.italic() || c.font.underline() || c.font.strikeOut());
  }
  for (int h : {14, 17}) {  // the meter's label and readout fonts at R = 85
    // CellFont must pick one of the Arial faces, with a height between h - 2 and h.
    const QFont f = gditext::CellFont(gditext::ArialFaces(), h, 400);
    EXPECT_TRUE(gditext::ArialFaces().contains(QFontInfo(f).family()));
    EXPECT_LE(QFontMetrics(f).height(), h);
    EXPECT_GE(QFontMetrics(f).height(), h - 2);
  }
}
