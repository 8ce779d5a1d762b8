// Draws the program's icons, the toolbar band background and the logo picture.
// One style for all: 2 px navy strokes, rounded joins, one accent colour each,
// on a transparent 32 x 32 field. Usage: quillon-draw-icons OUTPUT_DIR
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Navy stroke colour that Ink() puts on every outline and that Logo() uses for the name; the four
// colours after it are the accents and the light paper fill.
const QColor kInk(0x1F, 0x3A, 0x5F);
const QColor kTeal(0x1A, 0x9E, 0x8F);
const QColor kOrange(0xE8, 0x8A, 0x1A);
const QColor kRed(0xC8, 0x2A, 0x2A);
const QColor kPaper(0xF4, 0xF7, 0xFA);

// Width is in the 32-unit field that Render sets up, so the default 2 becomes 1 px at size 16 and
// 4 px at size 64. Callers copy this pen and change only its colour or width, so every accent
// stroke keeps the round caps and joins.
QPen Ink(qreal width = 2.0) {
  QPen pen(kInk, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

using Draw = std::function<void(QPainter&)>;

// Scaling by size / 32 lets every drawing function work in the same 32 x 32 field whatever the
// output size: size 16 gives a factor of 0.5 and size 64 a factor of 2. The image starts fully
// transparent, so only what a function paints shows.
QImage Render(int size, const Draw& draw) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  draw(p);
  return image;
}

// The head is the circle centred at (10, 20), and the stem runs down from its bottom edge to y =
// 30. The two teal arcs open up and to the right, away from the head.
void Online(QPainter& p) {  // a transmitter head sending on the loop
  p.setPen(Ink());
  p.setBrush(kTeal);
  p.drawEllipse(QRectF(4, 14, 12, 12));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(10, 26), QPointF(10, 30));
  QPen wave = Ink();
  wave.setColor(kTeal);
  p.setPen(wave);
  // drawArc takes angles in sixteenths of a degree, counted anticlockwise from three o'clock, so 0
  // to 90 degrees is the upper-right quarter of the circle centred at (18, 12).
  p.drawArc(QRectF(12, 6, 12, 12), 0 * 16, 90 * 16);
  p.drawArc(QRectF(12, 1, 20, 20), 5 * 16, 80 * 16);
}

// The lens is centred at (12, 12) with radius 8, so its rim along the diagonal is near (17.7,
// 17.7). The handle starts just outside it at 18.5, and its wider 4.5 pen makes it read heavier
// than the rim.
void Search(QPainter& p) {
  p.setPen(Ink(2.5));
  p.setBrush(QColor(0xD6, 0xEE, 0xEB));
  p.drawEllipse(QRectF(4, 4, 16, 16));
  QPen handle = Ink(4.5);
  p.setPen(handle);
  p.drawLine(QPointF(18.5, 18.5), QPointF(27, 27));
  QPen dots = Ink(2.5);
  dots.setColor(kTeal);
  p.setPen(dots);
  p.drawPoint(QPointF(9, 12));
  p.drawPoint(QPointF(12, 12));
  p.drawPoint(QPointF(15, 12));
}

// The arc starts at 60 degrees and sweeps 280, which leaves an 80-degree gap at the upper right.
// The arrowhead sits on the arc's start, which on this radius-11 circle about (16, 16) is near
// (21.5, 6.5).
void Reset(QPainter& p) {
  QPen arc = Ink(3);
  arc.setColor(kOrange);
  p.setPen(arc);
  p.drawArc(QRectF(5, 5, 22, 22), 60 * 16, 280 * 16);
  // The pen goes back to navy so the arrowhead gets the same outline as the other icons, not the
  // orange arc stroke.
  p.setPen(Ink());
  p.setBrush(kOrange);
  QPolygonF head;
  head << QPointF(21.5, 2.5) << QPointF(22.5, 11.5) << QPointF(13.5, 8.5);
  p.drawPolygon(head);
}

// The two small navy-filled circles are rivets in the plate's top corners, and the V is drawn
// after them in a thicker teal pen.
void Version(QPainter& p) {  // a rating plate with the letter V
  p.setPen(Ink());
  p.setBrush(kPaper);
  p.drawRoundedRect(QRectF(4, 6, 24, 20), 3, 3);
  p.setBrush(kInk);
  p.drawEllipse(QRectF(6.5, 8.5, 2, 2));
  p.drawEllipse(QRectF(23.5, 8.5, 2, 2));
  QPen v = Ink(3);
  v.setColor(kTeal);
  p.setPen(v);
  p.drawPolyline(QPolygonF() << QPointF(10, 12) << QPointF(16, 23) << QPointF(22, 12));
}

// The globe's stroke is 2 units wide, so the horizontal line stops at 4.5 and 27.5 and stays
// inside the outline. The two arcs bend as lines of latitude: the upper one uses the bottom half
// of its ellipse (200 to 340 degrees), and the lower one uses the top half (20 to 160).
void Web(QPainter& p) {
  p.setPen(Ink());
  p.setBrush(QColor(0xD6, 0xEE, 0xEB));
  p.drawEllipse(QRectF(4, 4, 24, 24));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(10, 4, 12, 24));
  p.drawLine(QPointF(16, 4), QPointF(16, 28));
  p.drawLine(QPointF(4.5, 16), QPointF(27.5, 16));
  p.drawArc(QRectF(6, 1, 20, 10), 200 * 16, 140 * 16);
  p.drawArc(QRectF(6, 21, 20, 10), 20 * 16, 140 * 16);
}

// Starting at 22.5 degrees and stepping by 45 puts the flat edges at top, bottom and sides. With
// radius 12.5 around (16, 16), the edges lie about 11.5 units from the centre, inside the field
// with room for the stroke.
void Stop(QPainter& p) {
  QPolygonF octagon;
  for (int i = 0; i < 8; ++i) {
    const double a = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
    octagon << QPointF(16 + 12.5 * std::cos(a), 16 + 12.5 * std::sin(a));
  }
  p.setPen(Ink());
  p.setBrush(kRed);
  p.drawPolygon(octagon);
  // The white bar is drawn with no pen, so it has no navy outline.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(9, 14, 14, 4), 1, 1);
}

// The back panel steps up from (11, 8) to (13, 10) to form the tab. The front flap reaches x = 30
// to look swung open, and it is drawn second so that it covers the back's lower part.
void Open(QPainter& p) {
  p.setPen(Ink());
  p.setBrush(QColor(0xF3, 0xC9, 0x6B));
  QPolygonF back;
  back << QPointF(3, 8) << QPointF(11, 8) << QPointF(13, 10) << QPointF(25, 10) << QPointF(25, 26)
       << QPointF(3, 26);
  p.drawPolygon(back);
  p.setBrush(kOrange);
  QPolygonF front;
  front << QPointF(3, 26) << QPointF(8, 15) << QPointF(30, 15) << QPointF(25, 26);
  p.drawPolygon(front);
}

// The body's top-right corner is cut from (24, 4) to (28, 8). The paper-filled shutter and label
// are drawn over the teal body, and two ruled lines sit on the label.
void Floppy(QPainter& p) {
  p.setPen(Ink());
  p.setBrush(kTeal);
  QPolygonF body;
  body << QPointF(4, 4) << QPointF(24, 4) << QPointF(28, 8) << QPointF(28, 28) << QPointF(4, 28);
  p.drawPolygon(body);
  p.setBrush(kPaper);
  p.drawRect(QRectF(9, 4, 13, 8));
  p.drawRect(QRectF(8, 17, 16, 11));
  p.drawLine(QPointF(11, 21), QPointF(21, 21));
  p.drawLine(QPointF(11, 24), QPointF(21, 24));
}

void List(QPainter& p) {
  p.setPen(Ink());
  p.setBrush(kPaper);
  p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
  // The rows fall at y = 9.5, 14, 18.5 and 23. Pen and brush are set inside the loop because each
  // row first paints an outline-free teal bullet and then a thinner navy line.
  for (int row = 0; row < 4; ++row) {
    const double y = 9.5 + 4.5 * row;
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawEllipse(QRectF(7, y - 1.5, 3, 3));
    p.setPen(Ink(1.6));
    p.drawLine(QPointF(12, y), QPointF(24, y));
  }
}

// Samples x = 0 to 24 and maps them to 4 to 28 across the field, so the curve spans 24 × 0.35 =
// 8.4 radians, about 1.3 periods. The sine is subtracted because y grows downward: with phase 0,
// amplitude 4 and mid 10, y starts at 10 and reaches 6 near x = 4.5.
void Curve(QPainter& p, const QColor& colour, double phase, double amplitude, double mid) {
  QPainterPath path;
  for (int x = 0; x <= 24; ++x) {
    const QPointF pt(4 + x, mid - amplitude * std::sin(phase + x * 0.35));
    if (x == 0)
      path.moveTo(pt);
    else
      path.lineTo(pt);
  }
  QPen pen = Ink(2);
  pen.setColor(colour);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

void Axes(QPainter& p) {
  p.setPen(Ink());
  p.drawPolyline(QPolygonF() << QPointF(3, 3) << QPointF(3, 29) << QPointF(29, 29));
}

// The phases differ by 1.5 radians, so the three curves peak at different places. Their mid-lines
// at 10, 17 and 23, each ±4, keep them between the axes at 3 and 29.
void All(QPainter& p) {
  Axes(p);
  Curve(p, kRed, 0.0, 4, 10);
  Curve(p, kTeal, 1.5, 4, 17);
  Curve(p, kOrange, 3.0, 4, 23);
}

// The bulb is drawn after the stem so that it covers the stem's rounded foot. The red column has
// no pen, so it merges into the bulb without a seam, and the three ticks at y = 7, 11 and 15 form
// the scale.
void Pv(QPainter& p) {  // a thermometer
  p.setPen(Ink());
  p.setBrush(kPaper);
  p.drawRoundedRect(QRectF(12, 3, 8, 20), 4, 4);
  p.setBrush(kRed);
  p.drawEllipse(QRectF(9, 19, 14, 11));
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(14.5, 10, 3, 12));
  p.setPen(Ink(1.4));
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(20, 7 + 4 * i), QPointF(24, 7 + 4 * i));
}

// The pixel size is in the 32-unit field, so the text scales with the render size like the strokes
// do. Setting the pen to a plain colour for the text replaces the navy outline pen.
void TextBadge(QPainter& p, const QString& text, const QColor& colour, int pixelSize) {
  p.setPen(Ink());
  p.setBrush(kPaper);
  p.drawRoundedRect(QRectF(2, 6, 28, 20), 4, 4);
  QFont font("DejaVu Sans");
  font.setPixelSize(pixelSize);
  font.setBold(true);
  p.setFont(font);
  p.setPen(colour);
  p.drawText(QRectF(2, 6, 28, 20), Qt::AlignCenter, text);
}

void Current(QPainter& p) {
  // The two-letter label uses a smaller pixel size than the single "%" of Percent so that it fits
  // the 28-unit badge.
  TextBadge(p, "mA", kTeal, 13);
}
void Percent(QPainter& p) {
  TextBadge(p, "%", kOrange, 16);
}

// The gradient runs from y = 2 to 30 in the painter's field. The housing only spans 3 to 23, so
// its bottom edge shows a colour partway between the two stops, not the full navy.
void AppIcon(QPainter& p) {  // a two-input transmitter housing with its display
  p.setPen(Ink(1.5));
  QLinearGradient housing(0, 2, 0, 30);
  housing.setColorAt(0, QColor(0x3D, 0x6F, 0xA8));
  housing.setColorAt(1, kInk);
  p.setBrush(housing);
  p.drawRoundedRect(QRectF(3, 3, 26, 20), 5, 5);
  p.setBrush(QColor(0xC8, 0xF0, 0xC8));
  p.drawRoundedRect(QRectF(7, 7, 18, 10), 2, 2);
  // Curve leaves the pen teal-free but also sets no brush, so the pen and brush for the terminals
  // below must be set again after it.
  Curve(p, QColor(0x10, 0x70, 0x30), 0.0, 2, 12);
  p.setPen(Ink(1.5));
  p.setBrush(QColor(0xB0, 0xB8, 0xC0));
  p.drawRect(QRectF(9, 23, 4, 6));
  p.drawRect(QRectF(19, 23, 4, 6));
}

// QImage::save picks the file format from the path's suffix, so the same call writes the PNG icons
// and the BMP logo. A failure is reported but does not stop the caller.
bool WriteImage(const QImage& image, const QString& path) {
  if (!image.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

QImage BandBackground() {
  // The image is opaque RGB32 and fillRect covers every pixel, so no initial fill is needed.
  QImage image(8, 48, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, 48);
  g.setColorAt(0, QColor(0xFA, 0xFB, 0xFD));
  g.setColorAt(1, QColor(0xDD, 0xE4, 0xEC));
  p.fillRect(image.rect(), g);
  return image;
}

QImage Logo() {
  QImage image(168, 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // save and restore confine the translation and the 1.4 scale to the icon: the 32-unit housing
  // lands at about x 8 to 45, clear of the name at 54, and the text after it is drawn unscaled.
  p.save();
  p.translate(4, 10);
  p.scale(1.4, 1.4);
  AppIcon(p);
  p.restore();
  QFont name("DejaVu Sans");
  name.setPixelSize(24);
  name.setBold(true);
  p.setFont(name);
  p.setPen(kInk);
  p.drawText(QRectF(54, 6, 112, 32), Qt::AlignLeft | Qt::AlignVCenter, "Quillon");
  QFont line("DejaVu Sans");
  line.setPixelSize(10);
  p.setFont(line);
  p.setPen(kTeal);
  p.drawText(QRectF(55, 38, 112, 16), Qt::AlignLeft | Qt::AlignVCenter, "HART temperature");
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform must be set before QGuiApplication is created. The offscreen platform gives the
  // painter and fonts without a display server.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Exit status 2 is used only for a wrong argument count.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  struct Icon {
    int id;
    Draw draw;
  };
  // Each id becomes the file name "<id>.png" in the output directory; id 142 is written separately
  // as the band background.
  const Icon icons[] = {
      {136, Reset}, {137, Online},  {138, Search},  {139, Stop}, {140, Version},
      {141, Web},   {143, Open},    {144, Floppy},  {145, All},  {147, List},
      {148, Pv},    {149, Current}, {150, Percent},
  };
  // Using &= keeps going after a failed write, so every file is tried and the exit status is 1 if
  // any write failed.
  bool ok = true;
  for (const auto& icon : icons) {
    ok &= WriteImage(Render(32, icon.draw), out.filePath(QString("%1.png").arg(icon.id)));
  }
  // The program icon is rendered at 32, 64 and 16 pixels from the same drawing, and Logo.bmp goes
  // one level above the output directory.
  ok &= WriteImage(Render(32, AppIcon), out.filePath("128.png"));
  ok &= WriteImage(Render(64, AppIcon), out.filePath("128-64.png"));
  ok &= WriteImage(Render(16, AppIcon), out.filePath("128-16.png"));
  ok &= WriteImage(BandBackground(), out.filePath("142.png"));
  ok &= WriteImage(Logo(), out.filePath("../Logo.bmp"));
  return ok ? 0 : 1;
}
