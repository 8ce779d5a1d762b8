/*
 * Builds one device's report as an A4 PDF through QPdfWriter. WriteReportPdf runs the same CLayout
 * code over the document twice. The first pass has no painter and only moves the cursor and counts
 * pages; the second pass draws with a QPainter and uses that count for the "Page n of m" footers.
 * Lay fixes the order: title, identity and configuration tables, then the loop-check certificate
 * on a new page, then recent changes on another page. Field values are put into the device
 * window's own words through the language file, with English as the fallback, and
 * LoadReportHistory fills the history part of ReportData beforehand.
 */
#include "ReportPdf.h"

#include "OutFile.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTimeZone>
#include <functional>

#include "CurrentLimits.h"
#include "DeviceKind.h"
#include "Encodings.h"
#include "Language.h"
#include "SensorSetup.h"

namespace {

// Resolution of the writer and of every millimetre conversion. All layout coordinates are device
// pixels at this density.
constexpr int kDpi = 300;
constexpr double kMarginMm = 18.0;

// Millimetres to pixels at kDpi: 10 mm gives 10 * 300 / 25.4, about 118.1 pixels.
double Mm(double mm) {
  return mm * kDpi / 25.4;
}

// Passes the key, the English fallback and up to two arguments to LangTextOr, so every caller gets
// the English when the language has no entry.
QString T(const char* key, const char* english, const QString& a = {}, const QString& b = {}) {
  return LangTextOr(key, english, a, b);
}

// Fixed-point text with exactly `decimals` places, e.g. Number(2.5, 3) is "2.500".
QString Number(double value, int decimals) {
  return QString::number(value, 'f', decimals);
}

QString Signed(double value, int decimals) {
  return (value >= 0 ? QStringLiteral("+") : QString()) + Number(value, decimals);
}

// An invalid time yields an empty string, so unset times leave a blank in the text they are put
// into.
QString LocalTime(const QDateTime& t) {
  return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

QString FieldLabel(const QString& key) {
  return HistoryFieldLabel(key);
}

// Decimal first, then six zero-padded hex digits. toUpper also turns the prefix into "0X", which
// the replace turns back, so 0xABCDEF gives "11259375 (0xABCDEF)".
QString DeviceIdText(std::uint32_t id) {
  return QStringLiteral("%1 (0x%2)")
      .arg(id)
      .arg(id, 6, 16, QLatin1Char('0'))
      .toUpper()
      .replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// A control's text on the sensor page, the English where the file has none.
QString PageText(const char* key, const char* english) {
  // Looked up in the language file's "KxView2" section. An empty result counts as missing and
  // gives the English.
  const QString text = LangText("KxView2", key);
  return text.isEmpty() ? QString::fromUtf8(english) : text;
}

// The maker as the window's Universal tab names it: "Endress+Hauser (0x0011)".
QString MakerText(int code) {
  // The code is narrowed to 16 bits for the lookup. An empty name gives the hex form alone, e.g.
  // code 17 with no name gives "0x0011".
  const std::string_view name = hart::ManufacturerName(static_cast<std::uint16_t>(code));
  const QString hex = QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0')).toUpper().replace(
      QStringLiteral("0X"), QStringLiteral("0x"));
  return name.empty() ? hex
                      : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                            QStringLiteral(" (") + hex + QLatin1Char(')');
}

// Whether the report lists `field` for this device: another maker's device has no
// sensors and display of this family, a single sensor no second sensor, and only
// HART 6 and 7 a long tag.
bool Listed(const DeviceConfiguration& c, ConfigField field) {
  using F = ConfigField;
  // Any field not named in these cases is listed for every device.
  switch (field) {
    case F::kSensor1Type: case F::kSensor1Wires: case F::kSensor1Offset: case F::kWorkMode:
    case F::kDisplayMode: case F::kDecimals: case F::kAlarm:
      return c.family;
    case F::kSensor2Type: case F::kSensor2Wires: case F::kSensor2Offset:
      return c.family && c.DoubleSensor();
    case F::kOutputSensor:
      // The output-sensor choice only matters with two sensors in independent mode, so it is
      // listed only then.
      return c.family && c.DoubleSensor() && c.workMode == kIndependent;
    case F::kLongTag:
      // Revisions 6 and up always list the long tag. A lower revision lists it only when one was
      // read anyway.
      return c.identity.universalRevision >= 6 || !c.longTag.empty();
    default:
      return true;
  }
}

// The sensor page's lists: the language file's key and the English of each item.
const char* const kDisplay[][2] = {{"IDC_cboDisMode1", "PV"},
                                   {"IDC_cboDisMode2", "Current (mA)"},
                                   {"IDC_cboDisMode3", "Percent (%)"}};
// The alarm list of the sensor page (the same in every language).
const char* const kAlarm[] = {">=22mA", "<=3.6mA"};

// A recorded change's value as the window words it: the alarm and display lists,
// degrees Celsius in the language's form; numbers and texts as they were kept.
QString HistoryValueWords(const QString& field, const QString& value) {
  // "high" and "low" become the alarm list's texts. Any other alarm value falls through to the
  // Celsius swap below.
  if (field == QLatin1String("alarm_current")) {
    if (value == QLatin1String("high")) return QString::fromLatin1(kAlarm[0]);
    if (value == QLatin1String("low")) return QString::fromLatin1(kAlarm[1]);
  }
  if (field == QLatin1String("display_mode")) {
    bool number = false;
    const int mode = value.toInt(&number);
    // Only a numeric mode 0 to 2 indexes kDisplay. Text that is not a number, or is out of range,
    // is shown as recorded.
    if (number && mode >= 0 && mode < 3) return PageText(kDisplay[mode][0], kDisplay[mode][1]);
  }
  return SwapCelsius(value);
}

// A field's value in the words the window shows it with.
QString ValueWords(const DeviceConfiguration& c, ConfigField field) {
  using F = ConfigField;
  // Indexed by the stored value, e.g. sensor1Wires 0 gives the "2 Wire" item.
  static const char* const kWires[][2] = {
      {"IDC_cboWire2", "2 Wire"}, {"IDC_cboWire3", "3 Wire"}, {"IDC_cboWire4", "4 Wire"}};
  static const char* const kModes[][2] = {{"IDC_RAO_MODE1", "Backup"},
                                          {"IDC_RAO_MODE2", "Average"},
                                          {"IDC_RAO_MODE3", "Difference"},
                                          {"IDC_RAO_MODE4", "Independent"}};
  static const char* const kDecimals[][2] = {{"IDC_cboDisReo0", "0"},
                                             {"IDC_cboDisReo1", "0.0"},
                                             {"IDC_cboDisReo2", "0.00"},
                                             {"IDC_cboDisReo3", "0.000"}};
  // An index outside the table gives "-" instead of reading past its end.
  auto pick = [](const char* const (*list)[2], int count, int index) {
    return index >= 0 && index < count ? PageText(list[index][0], list[index][1])
                                       : QStringLiteral("-");
  };
  switch (field) {
    case F::kManufacturer:
      return MakerText(c.identity.manufacturer);
    case F::kDeviceId:
      return DeviceIdText(c.identity.deviceId);
    case F::kSensor1Wires:
      return pick(kWires, 3, c.sensor1Wires);
    case F::kSensor2Wires:
      return pick(kWires, 3, c.sensor2Wires);
    case F::kWorkMode:
      // A single-sensor device shows the single-sensor wording whatever workMode holds.
      return c.DoubleSensor() ? pick(kModes, 4, c.workMode)
                              : PageText("IDC_RAO_SINGLESENSE", "Single sensor");
    case F::kOutputSensor:
      // Any value other than 1 reads as Sensor 1.
      return c.outputSensor == 1 ? PageText("IDC_cboOutSense2", "Sensor 2")
                                 : PageText("IDC_cboOutSense1", "Sensor 1");
    case F::kDisplayMode:
      return pick(kDisplay, 3, c.displayMode);
    case F::kDecimals:
      return pick(kDecimals, 4, c.decimals);
    case F::kAlarm:
      // Alarm 0 gives ">=22mA", 1 gives "<=3.6mA", anything else "-".
      return c.alarm >= 0 && c.alarm < 2 ? QString::fromLatin1(kAlarm[c.alarm]) : QStringLiteral("-");
    default:
      // Every other field is the configuration's own text, with Celsius in the language's form.
      return SwapCelsius(QString::fromStdString(FieldText(c, field)));
  }
}


// Lays the report out on pages; with no painter it only counts them.
class CLayout {
 public:
  // A null painter makes this a counting pass: nothing is drawn, but heights, breaks and page_
  // advance exactly as when drawing. totalPages only feeds the footer, so the counting pass may
  // pass 0.
  CLayout(QPdfWriter& writer, QPainter* painter, int totalPages)
      : writer_(writer), p_(painter), total_(totalPages) {
    // Latin text and symbols (°C, ℃) in DejaVu Sans, Chinese in WenQuanYi Micro Hei.
    const QStringList families = {QStringLiteral("DejaVu Sans"),
                                  QStringLiteral("WenQuanYi Micro Hei")};
    // The first family serves Latin text and symbols. The second covers Chinese glyphs the first
    // lacks.
    base_.setFamilies(families);
    base_.setPointSizeF(9.5);
    // No ligatures: the PDF's text reads back as typed ("fi", not one glyph).
    base_.setStyleStrategy(QFont::PreferNoShaping);
    // The paint rect lies inside the margins and its origin is the drawing origin, so left_ and
    // top_ are 0. bottom_ keeps 10 mm free for the footer.
    const QRectF page = writer.pageLayout().paintRectPixels(kDpi);
    left_ = 0;
    right_ = page.width();
    top_ = 0;
    bottom_ = page.height() - Mm(10);  // the footer's line below
    y_ = top_;
  }

  // Starts at 1. After a full counting pass it is the report's page count.
  int page() const { return page_; }

  QFont Font(double points, bool bold = false) const {
    QFont f = base_;
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
  }

  // Measured against the writer's paint device, so both passes get identical heights. The 1e6
  // height lets text wrap without being cut.
  double TextHeight(const QFont& font, double width, const QString& text) const {
    const QFontMetricsF m(font, &writer_);
    return m.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text).height();
  }

  // Draws the footer of the page being left. Only the drawing pass asks the writer for a new page,
  // but page_ advances in both passes.
  void NewPage() {
    Footer();
    if (p_) writer_.newPage();
    ++page_;
    y_ = top_;
  }
  // Breaks only when the block does not fit and the page already holds something. A block taller
  // than a whole page is therefore placed at the top and runs past bottom_ rather than breaking
  // forever.
  void Room(double height) {
    if (y_ + height > bottom_ && y_ > top_) NewPage();
  }
  void Gap(double mm) { y_ += Mm(mm); }

  // Height is measured for the indented width, then the page break is decided before drawing, so
  // the text never splits across pages.
  void Text(const QString& text, const QFont& font, QColor color = Qt::black, double indent = 0) {
    const double width = right_ - left_ - indent;
    const double h = TextHeight(font, width, text);
    Room(h);
    if (p_) {
      p_->setFont(font);
      p_->setPen(color);
      p_->drawText(QRectF(left_ + indent, y_, width, h), Qt::TextWordWrap, text);
    }
    y_ += h;
  }

  void Heading(const QString& text) {
    // The 20 mm reserve keeps room for the heading and some of what follows it.
    Room(Mm(20));  // a heading never stands alone at the foot of a page
    Gap(3);
    Text(text, Font(12.5, true), QColor(0, 51, 102));
    if (p_) {
      p_->setPen(QPen(QColor(0, 51, 102), Mm(0.3)));
      // The rule sits 0.8 mm below the heading text. The Gap after it leaves the rule clear of the
      // next block.
      p_->drawLine(QPointF(left_, y_ + Mm(0.8)), QPointF(right_, y_ + Mm(0.8)));
    }
    Gap(2.5);
  }

  // Rows of cells in columns of the given shares of the width; the first row is the
  // heading, repeated on every page the table runs onto. `colour` gives a row's text
  // colour (may be empty).
  void Table(const QStringList& headers, const std::vector<double>& shares,
             const std::vector<QStringList>& rows,
             const std::function<QColor(std::size_t row, int column)>& colour = {}) {
    const QFont head = Font(8.5, true);
    const QFont body = Font(8.5);
    const double pad = Mm(1.2);
    std::vector<double> widths;
    // Shares are fractions of the full text width. Every table in this file passes shares summing
    // to 1.0, e.g. 0.4 + 0.6.
    for (double s : shares) widths.push_back((right_ - left_) * s);
    // A row is as tall as its tallest wrapped cell plus padding above and below. Cells beyond the
    // column count are ignored.
    auto rowHeight = [&](const QStringList& cells, const QFont& font) {
      double h = 0;
      for (int c = 0; c < cells.size() && c < static_cast<int>(widths.size()); ++c)
        h = std::max(h, TextHeight(font, widths[c] - 2 * pad, cells[c]));
      return h + 2 * pad;
    };
    auto drawRow = [&](const QStringList& cells, const QFont& font, double h, bool heading,
                       std::size_t index) {
      if (p_) {
        // Heading rows get the blue-grey fill. Body rows at odd indexes get light shading, counted
        // over the whole table, so the stripes continue across a page break.
        if (heading)
          p_->fillRect(QRectF(left_, y_, right_ - left_, h), QColor(221, 230, 240));
        else if (index % 2 == 1)
          p_->fillRect(QRectF(left_, y_, right_ - left_, h), QColor(246, 246, 246));
        double x = left_;
        p_->setFont(font);
        for (int c = 0; c < cells.size() && c < static_cast<int>(widths.size()); ++c) {
          QColor ink = Qt::black;
          // The colour callback is asked only for body cells. An invalid QColor keeps black ink.
          if (!heading && colour) {
            const QColor wanted = colour(index, c);
            if (wanted.isValid()) ink = wanted;
          }
          p_->setPen(ink);
          p_->drawText(QRectF(x + pad, y_ + pad, widths[c] - 2 * pad, h - 2 * pad),
                       Qt::TextWordWrap, cells[c]);
          x += widths[c];
        }
        p_->setPen(QPen(QColor(170, 170, 170), Mm(0.15)));
        p_->drawLine(QPointF(left_, y_ + h), QPointF(right_, y_ + h));
      }
      y_ += h;
    };
    const double headHeight = rowHeight(headers, head);
    // Keeps the heading together with at least the first row. With no rows, the heading cells are
    // measured in the body font instead.
    Room(headHeight + rowHeight(rows.empty() ? headers : rows.front(), body));
    drawRow(headers, head, headHeight, true, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double h = rowHeight(rows[i], body);
      // Each row that overflows starts a new page and repeats the heading there. This check has no
      // empty-page guard like Room, so a row taller than a page is drawn overflowing.
      if (y_ + h > bottom_) {
        NewPage();
        drawRow(headers, head, headHeight, true, 0);
      }
      drawRow(rows[i], body, h, false, i);
    }
  }

  // A framed verdict: PASS in green, FAIL in red.
  void Verdict(const QString& label, bool pass) {
    const QFont font = Font(15, true);
    // The label's wrapped height plus 4 mm of framing room.
    const double h = TextHeight(font, right_ - left_, label) + Mm(4);
    Room(h);
    if (p_) {
      const QColor colour = pass ? QColor(0, 128, 0) : QColor(192, 0, 0);
      p_->setPen(QPen(colour, Mm(0.6)));
      p_->setBrush(Qt::NoBrush);
      const QRectF box(left_, y_, right_ - left_, h);
      p_->drawRect(box);
      p_->setFont(font);
      p_->drawText(box, Qt::AlignCenter, label);
    }
    y_ += h;
  }

  void SignatureLines() {
    // Reserves 22 mm: a 12 mm gap to the lines, the labels 4 mm below them, and a closing 6 mm
    // gap.
    Room(Mm(22));
    Gap(12);
    if (p_) {
      const double half = (right_ - left_) / 2;
      p_->setPen(QPen(Qt::black, Mm(0.2)));
      // The left line stops 8 mm short of the middle so the two lines stay apart.
      p_->drawLine(QPointF(left_, y_), QPointF(left_ + half - Mm(8), y_));
      p_->drawLine(QPointF(left_ + half, y_), QPointF(right_, y_));
      p_->setFont(Font(8.5));
      p_->drawText(QPointF(left_, y_ + Mm(4)), T("strRptSignature", "Technician's signature"));
      p_->drawText(QPointF(left_ + half, y_ + Mm(4)), T("strRptSignDate", "Date"));
    }
    Gap(6);
  }

  // Needed for the last page's footer, since NewPage only writes footers for pages it leaves.
  void Finish() { Footer(); }

  // Set by Lay before any page is finished; drawn at the left of every footer.
  QString footerLeft;

 private:
  // Does nothing in the counting pass. In the drawing pass the footer sits 4 mm below bottom_,
  // inside the reserved 10 mm.
  void Footer() {
    if (!p_) return;
    p_->setFont(Font(7.5));
    p_->setPen(QColor(90, 90, 90));
    const double y = bottom_ + Mm(4);
    const QRectF line(left_, y, right_ - left_, Mm(5));
    p_->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, footerLeft);
    p_->drawText(line, Qt::AlignRight | Qt::AlignVCenter,
                 T("strRptPage", "Page %1 of %2", QString::number(page_), QString::number(total_)));
  }

  QPdfWriter& writer_;
  QPainter* p_;
  // The page count from the counting pass, shown as "of %2".
  int total_;
  QFont base_;
  int page_ = 1;
  double left_, right_, top_, bottom_, y_;
};

// Lists every non-configuration field in ConfigFields order that Listed allows for this device,
// then a grey line with the read time and the place it was read through.
void Identity(CLayout& l, const ReportData& d) {
  const DeviceConfiguration& c = d.config;
  l.Heading(T("strRptIdentity", "Identity"));
  std::vector<QStringList> rows;
  for (const FieldInfo& f : ConfigFields()) {
    // Configuration fields are left to the Configuration section; fields the device lacks are
    // dropped.
    if (f.kind == FieldKind::kConfiguration || !Listed(c, f.field)) continue;
    rows.push_back({FieldLabel(QLatin1String(f.key)), ValueWords(c, f.field)});
  }
  l.Table({T("strCfgColField", "Field"), T("strRptColValue", "Value")}, {0.4, 0.6}, rows);
  l.Gap(1.5);
  l.Text(T("strRptReadAt", "Read from the device at %1 through %2.", LocalTime(d.readAt), d.place),
         l.Font(8.5), QColor(70, 70, 70));
}

// Same selection as Identity but for configuration fields only, in ConfigFields order.
void Configuration(CLayout& l, const ReportData& d) {
  l.Heading(T("strRptConfig", "Configuration"));
  std::vector<QStringList> rows;
  for (const FieldInfo& f : ConfigFields()) {
    if (f.kind != FieldKind::kConfiguration || !Listed(d.config, f.field)) continue;
    rows.push_back({FieldLabel(QLatin1String(f.key)), ValueWords(d.config, f.field)});
  }
  l.Table({T("strCfgColField", "Field"), T("strRptColValue", "Value")}, {0.4, 0.6}, rows);
}

void CheckTable(CLayout& l, const records::CheckRecord& c) {
  // A loop-current check compares set against measured current and gains a percent-of-span column.
  // Any other kind compares a reference against the device PV.
  const bool loop = c.kind == records::CheckKind::kLoopCurrent;
  const QString stage = c.stage == records::CheckStage::kAsFound ? T("strRptAsFound", "As found")
                                                                 : T("strRptAsLeft", "As left");
  l.Gap(2);
  l.Text(stage, l.Font(10.5, true));
  // Computer and place are appended with commas only when present.
  l.Text(T("strRptCheckedBy", "Checked %1 by %2", LocalTime(c.origin.time), c.origin.user) +
             (c.origin.computer.isEmpty() ? QString() : QStringLiteral(", ") + c.origin.computer) +
             (c.origin.place.isEmpty() ? QString() : QStringLiteral(", ") + c.origin.place),
         l.Font(8.5), QColor(70, 70, 70));
  l.Text(T("strRptTolerance", "Tolerance: %1 (%2)", c.toleranceText,
           Number(c.tolerance, 4) + QLatin1Char(' ') + SwapCelsius(c.unit)),
         l.Font(8.5), QColor(70, 70, 70));
  // The warning shows for loop checks with a non-empty note. The note's own text is not printed.
  if (!c.note.isEmpty() && loop)
    l.Text(T("strRptNotReleased", "The loop current was not released after the check."),
           l.Font(8.5, true), QColor(192, 0, 0));
  l.Gap(1);
  const QString unit = SwapCelsius(c.unit);
  QStringList headers = {
      T("strRptColPoint", "Point"),
      loop ? T("strRptColSet", "Set (%1)", unit) : T("strRptColReference", "Reference (%1)", unit),
      loop ? T("strRptColMeasured", "Measured (%1)", unit)
           : T("strRptColPv", "Device PV (%1)", unit),
      T("strRptColError", "Error (%1)", unit)};
  // Without the loop column the widths are 0.1 + 0.2 + 0.22 + 0.2 + 0.28. With it, the error and
  // span columns take 0.16 each and the result 0.16, so both layouts sum to 1.0.
  std::vector<double> shares = {0.1, 0.2, 0.22, 0.2};
  if (loop) {
    headers << T("strRptColSpan", "Error (% of span)");
    shares.push_back(0.16);
    shares[3] = 0.16;
  }
  headers << T("strRptColResult", "Result");
  shares.push_back(loop ? 0.16 : 0.28);
  std::vector<QStringList> rows;
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const records::CheckPoint& p = c.points[i];
    QStringList row = {QString::number(i + 1), Number(p.nominal, 3), Number(p.measured, 3),
                       Signed(p.error, 3)};
    // The error as a percentage of kLoopSpanMilliamps, with a sign.
    if (loop) row << Signed(p.error / loopcheck::kLoopSpanMilliamps * 100.0, 3);
    row << (p.passed ? T("strRptPass", "PASS") : T("strRptFail", "FAIL"));
    rows.push_back(row);
  }
  // The result is always the last column, five or six columns in.
  const int resultColumn = static_cast<int>(headers.size()) - 1;
  l.Table(headers, shares, rows, [&c, resultColumn](std::size_t row, int column) {
    // Rows are built one per point in order, so the row index is the point index.
    if (column != resultColumn || row >= c.points.size()) return QColor();
    return c.points[row].passed ? QColor(0, 128, 0) : QColor(192, 0, 0);
  });
  l.Gap(2);
  // The framed verdict uses the record's overall passed flag, not a tally of the points.
  l.Verdict(
      stage + QStringLiteral(": ") + (c.passed ? T("strRptPass", "PASS") : T("strRptFail", "FAIL")),
      c.passed);
}

// The certificate has a title, device and range lines, then whichever checks exist, and always
// ends in signature lines.
void Certificate(CLayout& l, const ReportData& d) {
  const DeviceConfiguration& c = d.config;
  l.Text(T("strRptCertificate", "Loop Check Certificate"), l.Font(17, true), QColor(0, 51, 102));
  l.Gap(2);
  l.Text(T("strRptCertDevice", "Device %1, tag %2", DeviceIdText(c.identity.deviceId),
           QString::fromStdString(c.tag)),
         l.Font(10));
  l.Text(T("strRptCertRange", "Output range %1 to %2 = 4 to 20 mA",
           QString::fromStdString(FieldText(c, ConfigField::kLowerRange)),
           QString::fromStdString(FieldText(c, ConfigField::kUpperRange)) + QLatin1Char(' ') +
               SwapCelsius(QString::fromStdString(FieldText(c, ConfigField::kUnit)))),
         l.Font(10));
  // Only when neither an as-found nor an as-left check exists; a sensor check alone still gets
  // this line.
  if (!d.checks.asFound && !d.checks.asLeft) {
    l.Gap(4);
    l.Text(T("strRptNoCheck", "No loop check has been recorded for this device."), l.Font(10));
  }
  // Goes through the two checks in fixed order, as found before as left, skipping any that is
  // absent.
  for (const auto* check : {&d.checks.asFound, &d.checks.asLeft}) {
    if (*check) CheckTable(l, **check);
  }
  if (d.checks.sensor) {
    l.Heading(T("strRptSensorCheck", "Sensor Check"));
    CheckTable(l, *d.checks.sensor);
  }
  l.SignatureLines();
}

// A history read problem is shown in red instead of any rows. An empty history gets its own
// sentence instead of an empty table.
void History(CLayout& l, const ReportData& d) {
  l.Heading(T("strRptHistory", "Recent Changes"));
  if (!d.historyProblem.isEmpty()) {
    l.Text(T("strRptHistoryFail", "The device history cannot be read: %1", d.historyProblem),
           l.Font(9.5), QColor(192, 0, 0));
    return;
  }
  if (d.history.empty()) {
    l.Text(T("strRptNoHistory", "No change of this device has been recorded."), l.Font(9.5));
    return;
  }
  std::vector<QStringList> rows;
  // At most kReportHistoryRows rows. The history is oldest first, so rows are taken from its end
  // to list the newest first.
  const std::size_t count = std::min<std::size_t>(d.history.size(), kReportHistoryRows);
  for (std::size_t i = 0; i < count; ++i) {
    const records::ChangeRecord& r = d.history[d.history.size() - 1 - i];  // newest first
    // An unknown old value shows as "?". Both values go through HistoryValueWords so alarm and
    // display codes read as in the window.
    rows.push_back({LocalTime(r.origin.time), r.origin.user, FieldLabel(r.field),
                    r.oldKnown ? HistoryValueWords(r.field, r.oldValue) : QStringLiteral("?"),
                    HistoryValueWords(r.field, r.newValue), HistoryOutcomeLabel(r.outcome)});
  }
  l.Table({T("strRptColTime", "Time"), T("strRptColUser", "User"), T("strCfgColField", "Field"),
           T("strRptColOld", "Before"), T("strRptColNew", "After"), T("strRptColResult", "Result")},
          {0.18, 0.12, 0.2, 0.18, 0.18, 0.14}, rows, [&d, count](std::size_t row, int column) {
            // Only the Result column (index 5) is coloured: red for refused or unanswered writes,
            // default ink otherwise.
            if (column != 5 || row >= count) return QColor();
            const auto o = d.history[d.history.size() - 1 - row].outcome;
            return o == records::ChangeOutcome::kRefused || o == records::ChangeOutcome::kNoAnswer
                       ? QColor(192, 0, 0)
                       : QColor();
          });
  // LoadReportHistory loads one change more than is listed, so this note appears exactly when
  // older changes exist. With 61 loaded it reports 1.
  if (d.history.size() > count)
    l.Text(T("strRptHistoryMore", "%1 older changes are not listed.",
             QString::number(d.history.size() - count)),
           l.Font(8.5), QColor(70, 70, 70));
}

// Runs in both passes, so it must make the same layout calls each time for the page count to hold.
void Lay(CLayout& l, const ReportData& d) {
  const QDateTime created = d.created.isValid() ? d.created : QDateTime::currentDateTimeUtc();
  QStringList who;
  // User and computer are joined with " @ ", and an empty one is left out along with its
  // separator.
  for (const QString& part : {d.user, d.computer})
    if (!part.isEmpty()) who << part;
  l.footerLeft = T("strRptFooter", "Quillon device report, %1 %2", LocalTime(created),
                   who.join(QStringLiteral(" @ ")));
  l.Text(T("strRptTitle", "Device Report"), l.Font(18, true), QColor(0, 51, 102));
  l.Text(QString::fromStdString(d.config.tag) + QStringLiteral("  ") +
             QString::fromStdString(d.config.descriptor),
         l.Font(11));
  Identity(l, d);
  Configuration(l, d);
  // The certificate and the history each start a page of their own, so every report has at least
  // three pages.
  l.NewPage();
  Certificate(l, d);
  l.NewPage();
  History(l, d);
  l.Finish();
}

}  // namespace

// A value outside the four cases gives an empty label.
QString HistoryOutcomeLabel(records::ChangeOutcome o) {
  switch (o) {
    case records::ChangeOutcome::kWritten:
      return T("strRptWritten", "written");
    case records::ChangeOutcome::kWarning:
      return T("strRptWarning", "written, warning");
    case records::ChangeOutcome::kRefused:
      return T("strRptRefused", "refused");
    case records::ChangeOutcome::kNoAnswer:
      return T("strRptNoAnswer", "no answer");
  }
  return {};
}

void LoadReportHistory(records::CDeviceHistory& history, const records::DeviceKey& device,
                       ReportData& data) {
  // One query serves both reads: the changes with a limit of one past the listed rows, then the
  // checks with the limit reset to 0.
  records::HistoryQuery query;
  query.device = device;
  query.limit = kReportHistoryRows + 1;  // one more tells that older ones exist
  auto changes = history.Changes(query);
  query.limit = 0;
  auto checks = history.Checks(query);
  // A failed change read is reported in preference to a failed check read. Both values are still
  // stored whatever their status.
  if (!changes.ok())
    data.historyProblem = changes.status.error;
  else if (!checks.ok())
    data.historyProblem = checks.status.error;
  data.history = std::move(changes.value);
  // SelectCertificateChecks picks from the loaded checks the ones the certificate shows.
  data.checks = loopcheck::SelectCertificateChecks(checks.value);
}

QString HistoryFieldLabel(const QString& field) {
  // Tries "strHvField_" then "strCfg_", e.g. "damping" looks up "strHvField_damping", then
  // "strCfg_damping".
  for (const char* prefix : {"strHvField_", "strCfg_"}) {
    const QByteArray key = prefix + field.toLatin1();
    const QString text = LangText(key.constData());
    if (!text.isEmpty()) return text;
  }
  // A write of a device-specific command the history names by its number.
  static const QLatin1String kSpecific("device_specific_");
  // "device_specific_130" gives the device-specific wording with "130" as its argument. A name
  // that matches nothing comes back unchanged.
  if (field.startsWith(kSpecific))
    return T("strHvFieldSpecific", "Device-specific command %1", field.mid(kSpecific.size()));
  return field;
}

bool WriteReportPdf(const QString& path, const ReportData& data, QString& error, int* pages) {
  // The target path is touched only by Commit. Every failure after Open either cancels or never
  // commits, so a partial report never replaces an existing file.
  outfile::COutFile file(path);
  if (!file.Open()) {
    error = file.error();
    return false;
  }
  // Resolution, page layout and metadata are set before either pass, because the counting pass
  // measures against this writer's page rect.
  QPdfWriter writer(&file.device());
  writer.setResolution(kDpi);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                   QPageLayout::Millimeter));
  writer.setTitle(T("strRptTitle", "Device Report") + QStringLiteral(" ") +
                  QString::fromStdString(data.config.tag));
  writer.setCreator(QStringLiteral("Quillon"));
  // The first pass counts the pages for the footers of the second.
  CLayout count(writer, nullptr, 0);
  Lay(count, data);
  QPainter painter;
  // The painter starts only after counting, so the drawing pass gets the full total for its
  // footers.
  if (!painter.begin(&writer)) {
    error = QStringLiteral("cannot draw on the PDF writer");
    file.Cancel();
    return false;
  }
  // The drawing pass gets the count from the first pass.
  CLayout draw(writer, &painter, count.page());
  Lay(draw, data);
  painter.end();
  if (!file.Commit()) {
    error = file.error();
    return false;
  }
  // The page count is reported only after a successful commit.
  if (pages) *pages = count.page();
  return true;
}
