// CMeterCtrl: geometry without painting, and pixels of a rendered dial.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <cmath>

#include "GdiText.h"
#include "MeterCtrl.h"
#include "MeterLayout.h"
#include "TrendTestUtil.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Converts a dial angle and radius into a pixel around the layout's centre. Degrees run
// counter-clockwise from the right, with 90 pointing straight up. Y subtracts the sine because
// screen y grows downward. For example, cx 100, cy 108, 90° and radius 68 round to (100, 40), the
// point tested for inner[125].
QPoint Polar(const meter::Layout& l, double deg, double r) {
  const double a = deg * kPi / 180.0;
  return QPoint(int(std::lround(l.cx + r * std::cos(a))), int(std::lround(l.cy - r * std::sin(a))));
}

// Fills the image with magenta before RenderTo, so any pixel the control leaves unpainted stays
// (255, 0, 255), which none of IsBlue, IsRed or IsDark accepts.
QImage Render(CMeterCtrl& m) {
  QImage img(m.size(), QImage::Format_RGB32);
  img.fill(Qt::magenta);
  m.RenderTo(img);
  return img;
}

// Clips the rectangle to the image first, so a label rectangle that reaches past the edge counts
// only real pixels. A rectangle wholly outside the image gives 0.
int CountPixels(const QImage& img, const QRect& r, const std::function<bool(QColor)>& pred) {
  int n = 0;
  const QRect c = r.intersected(img.rect());
  for (int y = c.top(); y <= c.bottom(); ++y) {
    for (int x = c.left(); x <= c.right(); ++x) n += pred(img.pixelColor(x, y)) ? 1 : 0;
  }
  return n;
}

// Loose colour bands rather than exact values, so each test also accepts the lighter or darker
// shades along a drawn line's edge.
bool IsBlue(QColor c) {
  return c.red() < 60 && c.green() < 60 && c.blue() > 200;
}
bool IsRed(QColor c) {
  return c.red() > 200 && c.green() < 80 && c.blue() < 80;
}
bool IsDark(QColor c) {
  return c.red() < 110 && c.green() < 110 && c.blue() < 110;
}

// Whether a pixel of exactly `colour` lies within one pixel of p.
bool Near(const QImage& img, QPoint p, QColor colour) {
  // Checks a 3×3 window with exact equality, which absorbs the one-pixel rounding Polar can differ
  // by from the control's own tick ends.
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (img.pixelColor(p.x() + dx, p.y() + dy) == colour) return true;
    }
  }
  return false;
}

}  // namespace

TEST(MeterLayout, Geometry200x200) {
  // Default Params on a 200×200 rectangle. The 270° sweep is split into 50 tick steps of 5.4°,
  // with every fifth tick major. r80 is 0.8 × 85 = 68, the inner end of major ticks; rM = 72 is
  // the inner end of minor ones.
  const meter::Layout l = meter::ComputeLayout(QRect(0, 0, 200, 200), meter::Params{});
  EXPECT_EQ(l.R, 85);
  EXPECT_EQ(l.cx, 100);
  EXPECT_EQ(l.cy, 108);
  EXPECT_EQ(l.w, 4);
  EXPECT_EQ(l.r80, 68);
  EXPECT_EQ(l.rT, 77);
  EXPECT_EQ(l.rM, 72);
  EXPECT_EQ(l.radius20, 4);
  EXPECT_EQ(l.labelFontHeight, 14);
  EXPECT_EQ(l.readoutFontHeight, 17);
  EXPECT_EQ(l.sweep, 270);
  EXPECT_DOUBLE_EQ(l.s, 5.4);
  ASSERT_EQ(l.tickOuter.size(), 51u);
  for (size_t n = 0; n < 51; ++n) EXPECT_EQ(l.tickMajor[n], n % 5 == 0) << n;
  // First and last tick: 225° and -45° on radius rT.
  EXPECT_EQ(l.tickOuter.front(), Polar(l, 225, 77));
  EXPECT_EQ(l.tickOuter.back(), Polar(l, -45, 77));
  // Tick 25 sits at 225 − 25 × 5.4 = 90°. Tick 26 sits at 84.6°, a minor tick, so its inner end
  // uses rM rather than r80.
  EXPECT_EQ(l.tickInner[25], Polar(l, 90, 68));    // major, straight up
  EXPECT_EQ(l.tickInner[26], Polar(l, 84.6, 72));  // minor
  // Value rectangle (cx - R/2, cy + R/5, cx + R/2, cy + R/2).
  EXPECT_EQ(l.valueRect.left(), 58);
  EXPECT_EQ(l.valueRect.top(), 125);
  EXPECT_EQ(l.valueRect.left() + l.valueRect.width(), 142);
  EXPECT_EQ(l.valueRect.top() + l.valueRect.height(), 150);
  // Rim end points.
  EXPECT_EQ(l.rimStart, QPoint(100 - 60, 108 + 60));
  EXPECT_EQ(l.rimEnd, QPoint(100 + 60, 108 + 60));
  // Scale points: i = 0 at 225°, i = 125 straight up.
  EXPECT_EQ(l.outer[125], QPoint(100, 108 - 81));
  EXPECT_EQ(l.inner[125], QPoint(100, 108 - 68));
}

TEST(MeterLayout, LabelsForFourToTwenty) {
  meter::Params p;
  p.min = 4;
  p.max = 20;
  p.labelDecimals = 1;
  // Eleven labels step by (20 − 4) / 10 = 1.6 and are printed with labelDecimals = 1.
  const meter::Layout l = meter::ComputeLayout(QRect(0, 0, 200, 200), p);
  const QStringList expected = {"4.0",  "5.6",  "7.2",  "8.8",  "10.4", "12.0",
                                "13.6", "15.2", "16.8", "18.4", "20.0"};
  ASSERT_EQ(l.labels.size(), 11u);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(l.labels[size_t(i)].text, expected[i]);
}

TEST(MeterLayout, LabelPlacementTable) {
  using gditext::HAlign;
  using gditext::VAlign;
  const int h = 14;
  const QPoint P(50, 60);
  struct Row {
    double phi;
    HAlign ha;
    VAlign va;
    QPoint ref;
  };
  // Each row gives a tick angle and the alignment and reference point PlaceLabel must choose. The
  // offsets are h/2 = 7, h = 14 or a few pixels, applied to P.
  const Row rows[] = {
      {225, HAlign::Left, VAlign::Bottom, QPoint(50, 60 + 7)},
      {171, HAlign::Left, VAlign::Baseline, QPoint(50, 60 + 4)},
      {136, HAlign::Left, VAlign::Baseline, QPoint(50, 60 + 7)},
      {101, HAlign::Left, VAlign::Top, QPoint(50 - 3, 60 - 1)},
      {90, HAlign::Center, VAlign::Top, QPoint(50, 60)},
      {46, HAlign::Right, VAlign::Bottom, QPoint(50 + 4, 60 + 14)},
      {11, HAlign::Right, VAlign::Baseline, QPoint(50, 60 + 7)},
      {0, HAlign::Right, VAlign::Baseline, QPoint(50, 60 + 4)},
      {-45, HAlign::Right, VAlign::Bottom, QPoint(50, 60 + 7)},
  };
  for (const Row& r : rows) {
    const meter::Label l = meter::PlaceLabel(P, r.phi, h);
    EXPECT_EQ(l.h, r.ha) << r.phi;
    EXPECT_EQ(l.v, r.va) << r.phi;
    EXPECT_EQ(l.ref, r.ref) << r.phi;
  }
  // Boundaries: "above 190" is strict.
  EXPECT_EQ(meter::PlaceLabel(P, 190, h).v, VAlign::Baseline);
  EXPECT_EQ(meter::PlaceLabel(P, 80, h).h, HAlign::Right);
}

TEST(MeterLayout, NeedleAtDefaultsPointsStraightUp) {
  // The default range is 0 to 100, as the pinning test shows, so 50 maps to the middle of the
  // sweep at 90°. The tip lies at 0.95 × 85 = 80.75, which rounds to 81 above cy 108. The sides
  // lie ±5 px at the centre and the tail 14 px below it.
  const meter::Layout l = meter::ComputeLayout(QRect(0, 0, 200, 200), meter::Params{});
  const meter::Needle n = meter::ComputeNeedle(l, meter::Params{}, 50.0);
  EXPECT_DOUBLE_EQ(n.phi, 90.0);
  EXPECT_EQ(n.tip, QPoint(100, 27));  // N(108 - 0.95 * 85)
  EXPECT_EQ(n.side1, QPoint(95, 108));
  EXPECT_EQ(n.side2, QPoint(105, 108));
  EXPECT_EQ(n.tail, QPoint(100, 122));
}

TEST(MeterLayout, NeedlePinnedAtBothEnds) {
  const meter::Params p;
  const meter::Layout l = meter::ComputeLayout(QRect(0, 0, 200, 200), p);
  // Values beyond the range clamp to the sweep ends. ReadoutStateFor treats both range ends as
  // Normal and anything past them as Under or Over.
  EXPECT_DOUBLE_EQ(meter::ComputeNeedle(l, p, -10).phi, 225.0);
  EXPECT_DOUBLE_EQ(meter::ComputeNeedle(l, p, 0).phi, 225.0);
  EXPECT_DOUBLE_EQ(meter::ComputeNeedle(l, p, 100).phi, -45.0);
  EXPECT_DOUBLE_EQ(meter::ComputeNeedle(l, p, 1e9).phi, -45.0);
  EXPECT_EQ(meter::ReadoutStateFor(0, 0, 100), meter::ReadoutState::Normal);
  EXPECT_EQ(meter::ReadoutStateFor(100, 0, 100), meter::ReadoutState::Normal);
  EXPECT_EQ(meter::ReadoutStateFor(-0.001, 0, 100), meter::ReadoutState::Under);
  EXPECT_EQ(meter::ReadoutStateFor(100.001, 0, 100), meter::ReadoutState::Over);
}

TEST(MeterLayout, HubAndRimShades) {
  // Hub: black at its rim, white at its centre.
  EXPECT_EQ(meter::HubGrey(3, 4), 0);
  EXPECT_EQ(meter::HubGrey(0, 4), 255);
  // Rim: the widest stroke darkest (g = 96), the narrowest lightest.
  EXPECT_EQ(meter::RimGreen(4, 4), 96);
  EXPECT_EQ(meter::RimGreen(1, 4), 215);
}

class MeterRender : public ::testing::Test {
 protected:
  // The same 200×200 size as the layout tests, so their numbers (R 85, centre (100, 108)) hold for
  // the rendered dial.
  void SetUp() override { meter.resize(200, 200); }
  CMeterCtrl meter;
};

TEST_F(MeterRender, DefaultsNeedleUpBlueReadoutNoAlarm) {
  const QImage img = Render(meter);
  const meter::Layout& l = meter.layout();
  ASSERT_EQ(l.R, 85);
  // Needle straight up: blue on the vertical through the centre, not beside it.
  EXPECT_TRUE(IsBlue(img.pixelColor(100, 60)));
  EXPECT_TRUE(IsBlue(img.pixelColor(100, 90)));
  // x = 88 and x = 112 lie 12 px off the vertical, well outside the needle's ±5 px base.
  EXPECT_FALSE(IsBlue(img.pixelColor(88, 60)));
  EXPECT_FALSE(IsBlue(img.pixelColor(112, 60)));
  // Hub: near-black ring, white centre.
  EXPECT_EQ(img.pixelColor(100, 108), QColor(255, 255, 255));
  // Readout "%" and "50.00" in blue; no "Alarm!".
  const meter::Readout r = meter::ComputeReadout(l);
  // The reference y values are the tops of the rectangles checked below. Each rectangle is 17 px
  // high, the readout font height, and valueRef lies 17 below unitRef.
  EXPECT_EQ(r.unitRef, QPoint(100, 137));
  EXPECT_EQ(r.valueRef, QPoint(100, 154));
  EXPECT_EQ(r.alarmRef, QPoint(100, 69));
  EXPECT_GT(CountPixels(img, QRect(80, 137, 40, 17), IsBlue), 5);
  EXPECT_GT(CountPixels(img, QRect(70, 154, 60, 17), IsBlue), 10);
  EXPECT_EQ(CountPixels(img, QRect(60, 69, 80, 17), IsRed), 0);
}

TEST_F(MeterRender, BelowRangePinsAtStartWithAlarm) {
  meter.SetMeterValue(-5);
  const QImage img = Render(meter);
  const meter::Layout& l = meter.layout();
  // A point 40 px out along 225°, on the needle's shaft pinned at the start of the scale.
  EXPECT_TRUE(IsBlue(img.pixelColor(Polar(l, 225, 40))));
  EXPECT_FALSE(IsBlue(img.pixelColor(100, 60)));
  EXPECT_GT(CountPixels(img, QRect(60, 69, 80, 17), IsRed), 10);   // "Alarm!"
  EXPECT_GT(CountPixels(img, QRect(70, 154, 60, 17), IsRed), 10);  // value in red
}

TEST_F(MeterRender, AboveRangePinsAtEndWithAlarm) {
  meter.SetMeterValue(250);
  const QImage img = Render(meter);
  const meter::Layout& l = meter.layout();
  EXPECT_TRUE(IsBlue(img.pixelColor(Polar(l, -45, 40))));
  EXPECT_GT(CountPixels(img, QRect(60, 69, 80, 17), IsRed), 10);
}

TEST_F(MeterRender, RangeEndsAreNoAlarm) {
  for (double v : {0.0, 100.0}) {
    meter.SetMeterValue(v);
    const QImage img = Render(meter);
    EXPECT_EQ(CountPixels(img, QRect(60, 69, 80, 17), IsRed), 0) << v;
  }
}

// Off the scale the readout says which end; "Alarm!" is the device's word, also in
// range, and in red whatever the value.
TEST_F(MeterRender, OffTheScaleIsNamedAndOnlyTheDeviceRaisesTheAlarm) {
  // The three texts are given in the order alarm, under, over, as the notes below show: LOW for
  // −0.8, HIGH for 100.5.
  meter.SetReadoutTexts(QStringLiteral("ALARM"), QStringLiteral("LOW"), QStringLiteral("HIGH"));
  const std::pair<double, const char*> notes[] = {{-0.8, "LOW"}, {50, ""}, {100.5, "HIGH"}};
  for (const auto& [value, note] : notes) {
    meter.SetMeterValue(value);
    EXPECT_EQ(meter.readoutNote(), QLatin1String(note)) << value;
  }
  meter.SetMeterAlarm(true);
  meter.SetMeterValue(50);
  EXPECT_EQ(meter.readoutNote(), QStringLiteral("ALARM"));
  const QImage img = Render(meter);
  EXPECT_GT(CountPixels(img, QRect(60, 69, 80, 17), IsRed), 10);
  // The device alarm reddens only the note; the value 50 stays in its normal colour.
  EXPECT_EQ(CountPixels(img, QRect(70, 154, 60, 17), IsRed), 0) << "the value itself is in range";
}

TEST_F(MeterRender, StaticLayerZonesRimTicksLabels) {
  meter.SetMeterRange(4, 20, "mA", 3);
  meter.SetLabelDecimals(1);
  const QImage img = Render(meter);
  const meter::Layout& l = meter.layout();
  const QColor zones[5] = {QColor(0, 255, 0), QColor(255, 255, 0), QColor(255, 183, 34),
                           QColor(255, 92, 93), QColor(255, 0, 0)};
  for (int z = 0; z < 5; ++z) {
    // Each zone spans 270 / 5 = 54°, and −27 reaches its middle, which falls on a tick (198° for
    // zone 0). The +2.7 moves half a tick step off that tick. Radius 70 lies between r80 (68) and
    // rT (77).
    const double a = 225 - 54 * z - 27 + 2.7;  // between two ticks, inside zone z
    EXPECT_EQ(img.pixelColor(Polar(l, a, 70)), zones[z]) << z;
  }
  // Rim over the scale: shades of blue RGB(g, g, 255); none below the dial's bottom gap.
  const QColor rim = img.pixelColor(Polar(l, 135, 85));
  EXPECT_EQ(rim.blue(), 255);
  EXPECT_EQ(rim.red(), rim.green());
  EXPECT_LT(rim.red(), 255);
  // 270° points straight down, inside the gap the 225° to −45° sweep leaves, where no rim is
  // drawn.
  EXPECT_NE(img.pixelColor(Polar(l, 270, 85)).blue(), 255);
  // Major ticks are black lines from r80 to rT.
  EXPECT_TRUE(Near(img, Polar(l, 225, 74), Qt::black));
  // Tick 45 sits at 225 − 45 × 5.4 = −18°, and it is major because 45 is a multiple of 5.
  EXPECT_TRUE(Near(img, Polar(l, -18, 74), Qt::black));  // tick 45 (the needle is pinned at -45)
  // Labels 4.0 ... 20.0 drawn where the placement table puts them.
  const QFont f = gditext::CellFont(gditext::ArialFaces(), l.labelFontHeight, 400);
  const QFontMetrics fm(f);
  ASSERT_EQ(l.labels.size(), 11u);
  EXPECT_EQ(l.labels.front().text, "4.0");
  EXPECT_EQ(l.labels.back().text, "20.0");
  for (const meter::Label& lab : l.labels) {
    const QRect r = gditext::AlignedTextRect(fm, lab.text, lab.ref, lab.h, lab.v);
    EXPECT_GT(CountPixels(img, r, IsDark), 3) << lab.text.toStdString();
  }
  // The readout: unit "mA" and 3 decimals.
  EXPECT_EQ(meter.unitText(), "mA");
  EXPECT_EQ(meter.valueDecimals(), 3);
}

TEST_F(MeterRender, ValueChangeKeepsStaticLayer) {
  (void)Render(meter);
  // staticLayerBuilds counts how often the static layer was built. Value changes reuse it, while
  // range and label-decimal changes drop it, one build each.
  EXPECT_EQ(meter.staticLayerBuilds(), 1);
  for (int i = 0; i < 5; ++i) {
    meter.SetMeterValue(i * 20.0);
    (void)Render(meter);
  }
  EXPECT_EQ(meter.staticLayerBuilds(), 1);
  meter.SetMeterRange(4, 20, "mA", 2);
  EXPECT_FALSE(meter.hasStaticLayer());
  (void)Render(meter);
  EXPECT_EQ(meter.staticLayerBuilds(), 2);
  meter.SetLabelDecimals(1);
  (void)Render(meter);
  EXPECT_EQ(meter.staticLayerBuilds(), 3);
  // A resize discards the layer: the next paint draws it anew for the new size.
  meter.show();
  meter.resize(300, 240);
  QCoreApplication::processEvents();
  const int before = meter.staticLayerBuilds();
  QImage big(300, 240, QImage::Format_RGB32);
  meter.RenderTo(big);
  meter.SetMeterValue(70);
  meter.RenderTo(big);
  EXPECT_EQ(meter.staticLayerBuilds(), before);
  // Three builds so far; showing and resizing paints the widget at least once more.
  EXPECT_GE(before, 4);
  // 9 × 300 / 21 = 2700 / 21, which truncates to 128.
  EXPECT_EQ(meter.layout().R, (9 * 300) / 21);
}

TEST_F(MeterRender, WidgetPaintIsTheSamePicture) {
  meter.SetMeterValue(33);
  const QImage direct = Render(meter);
  // The grab is converted to RGB32, the format Render uses, so the two images are compared pixel
  // for pixel.
  const QImage grabbed = meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(grabbed.size(), direct.size());
  EXPECT_EQ(grabbed, direct);
}

TEST(MeterCreate, CreateInPlaceOfTheFrame) {
  QWidget dialog;
  auto* frame = new QFrame(&dialog);
  frame->setProperty("dlgId", 1077);
  frame->setGeometry(20, 30, 200, 200);
  CMeterCtrl meter;
  // No child of the dialog carries dlgId 1081, so nothing is created; 1077 matches the frame,
  // whose geometry and parent the meter takes.
  EXPECT_FALSE(meter.CreateInPlace(1081, &dialog));
  ASSERT_TRUE(meter.CreateInPlace(1077, &dialog));
  EXPECT_EQ(meter.geometry(), QRect(20, 30, 200, 200));
  EXPECT_EQ(meter.parentWidget(), &dialog);
  meter.setParent(nullptr);
}
