// The device report as written to disk and read back with poppler's tools: its page
// count, the text on its pages in both languages, and the fonts it carries.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "Encodings.h"
#include "Language.h"
#include "ReportPdf.h"

namespace {

// Runs one of poppler's command-line tools and returns its standard output decoded as UTF-8. A run
// longer than 30 seconds or a non-zero exit is recorded as a test failure, with the tool's
// standard error attached, but whatever output was read is still returned.
QString Tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                             << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Takes the page count from the "Pages:" line that pdfinfo prints. It returns -1 when no such line
// is found, so any expected count then fails.
int Pages(const QString& pdf) {
  const QString info = Tool(QStringLiteral("pdfinfo"), {pdf});
  for (const QString& line : info.split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
  }
  return -1;
}

// Extracts exactly one page by setting both the first and last page to `page`. The -layout option
// keeps table columns on their lines, so tests can compare the order in which texts appear; "-"
// sends the text to standard output.
QString PageText(const QString& pdf, int page) {
  return Tool(QStringLiteral("pdftotext"),
              {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
               QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
}

// Builds a loop-current check over the set points 4, 12 and 20 mA with a tolerance of 0.016 mA,
// the absolute value of the "0.1%" text the report prints. `measured` may hold at most three
// readings, one per set point.
records::CheckRecord Check(records::CheckStage stage, std::vector<double> measured,
                           int minutesAgo) {
  records::CheckRecord c;
  c.kind = records::CheckKind::kLoopCurrent;
  c.stage = stage;
  c.unit = QStringLiteral("mA");
  c.tolerance = 0.016;
  c.toleranceText = QStringLiteral("0.1%");
  c.origin.time = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
  c.origin.user = QStringLiteral("jmeyer");
  c.origin.computer = QStringLiteral("bench-3");
  c.origin.place = QStringLiteral("COM5 (/dev/ttyUSB0)");
  const double set[] = {4, 12, 20};
  c.passed = true;
  for (std::size_t i = 0; i < measured.size(); ++i) {
    records::CheckPoint p;
    p.nominal = p.expected = set[i];
    p.measured = measured[i];
    p.error = measured[i] - set[i];
    // The 1e-9 slack keeps a reading that sits exactly at the limit inside, since 4.016 − 4 can
    // come out a hair above 0.016 in binary.
    p.passed = std::fabs(p.error) <= c.tolerance + 1e-9;
    // The check passes only when every point does; with no readings it stays passed.
    c.passed = c.passed && p.passed;
    c.points.push_back(p);
  }
  return c;
}

// Builds a sample device with `changes` history entries an hour apart, oldest first, plus one
// as-found and one as-left loop check.
ReportData Sample(int changes) {
  ReportData d;
  DeviceConfiguration& c = d.config;
  c.identity = {0x26, 8, 0x5A0001, 0, 5, 1, 2, 1};
  c.tag = "TT-4711";
  c.descriptor = "FEED WATER";
  c.message = "LINE 3 HEADER";
  c.year = 2026, c.month = 12, c.day = 15;
  c.finalAssembly = "01AB0C";
  c.sensor1Type = "PT100";
  c.sensor1Wires = 1;
  c.unitCode = 32;  // degrees Celsius
  c.lowerRange = 0;
  c.upperRange = 150;
  c.damping = 1;
  c.displayMode = 0;
  c.decimals = 1;
  c.alarm = 1;
  d.readAt = QDateTime::currentDateTimeUtc();
  d.place = QStringLiteral("COM5 (/dev/ttyUSB0)");
  d.user = QStringLiteral("jmeyer");
  d.computer = QStringLiteral("bench-3");
  for (int i = 0; i < changes; ++i) {
    records::ChangeRecord r;
    // Entry i is dated changes − i hours back. With three changes, NEW0 is three hours old and
    // NEW2 is one hour old, the newest.
    r.origin.time = QDateTime::currentDateTimeUtc().addSecs(-3600 * (changes - i));
    r.origin.user = QStringLiteral("jmeyer");
    // Odd entries change the upper range through command 35, even ones the tag through command 18.
    r.field = i % 2 ? QStringLiteral("upper_range") : QStringLiteral("tag");
    r.oldValue = QStringLiteral("OLD%1").arg(i);
    r.oldKnown = true;
    r.newValue = QStringLiteral("NEW%1").arg(i);
    r.command = i % 2 ? 35 : 18;
    // Only the newest entry is refused, so the changes page has exactly one refusal to show.
    r.outcome =
        i == changes - 1 ? records::ChangeOutcome::kRefused : records::ChangeOutcome::kWritten;
    d.history.push_back(r);
  }
  // The as-found errors are +0.001, +0.030 and −0.010 mA; the 12 mA point is 0.030 off against
  // 0.016 allowed, so the as-found check fails. The as-left errors of +0.002, +0.004 and −0.004
  // all pass.
  d.checks = loopcheck::SelectCertificateChecks(
      {Check(records::CheckStage::kAsFound, {4.001, 12.030, 19.990}, 30),
       Check(records::CheckStage::kAsLeft, {4.002, 12.004, 19.996}, 5)});
  return d;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Language files are looked up in the program directory; the tests write reports in two
    // languages, so at least two must be found.
    languages = FindLanguageFiles(QStringLiteral(QUILLON_PROGRAM_DIR));
    ASSERT_GE(languages.names.size(), 2);
  }
  void TearDown() override {
    // The selected language file and the Celsius sign setting are global, so they are reset to
    // keep one test's language from reaching the next.
    g_langFilePath.clear();
    SetChineseCelsius(false);
  }
  // Writes `data` in `language`; keeps a copy where QUILLON_KEEP_REPORTS says, for a
  // look at the pages.
  QString Write(const ReportData& data, const QString& language, const QString& name,
                int* pages = nullptr) {
    SelectLanguageFile(languages, language);
    const QString path = dir.filePath(name);
    QString error;
    EXPECT_TRUE(WriteReportPdf(path, data, error, pages)) << error.toStdString();
    const QString keep = qEnvironmentVariable("QUILLON_KEEP_REPORTS");
    if (!keep.isEmpty()) {
      QDir().mkpath(keep);
      // QFile::copy does not overwrite an existing file, so an older copy with the same name is
      // removed first.
      QFile::remove(keep + QLatin1Char('/') + name);
      QFile::copy(path, keep + QLatin1Char('/') + name);
    }
    return path;
  }

  QTemporaryDir dir;
  LanguageFiles languages;
};

// Identity and configuration, then the certificate with the as-found failure and the
// as-left pass, then the changes, newest first, a refusal among them.
TEST_F(ReportTest, EnglishReportHasItsSectionsOnTheirPages) {
  int pages = 0;
  const QString pdf =
      Write(Sample(3), QStringLiteral("English"), QStringLiteral("report-en.pdf"), &pages);
  // The expected pages are the device page, the certificate and the changes.
  ASSERT_EQ(Pages(pdf), 3);
  EXPECT_EQ(pages, 3);
  const QString first = PageText(pdf, 1);
  for (const char* text : {"Device Report", "TT-4711", "FEED WATER", "5898241 (0x5A0001)", "PT100",
                           "150", "Page 1 of 3"})
    EXPECT_TRUE(first.contains(QLatin1String(text))) << text << "\n" << first.toStdString();
  const QString certificate = PageText(pdf, 2);
  for (const char* text : {"Loop Check Certificate", "As found: FAIL", "As left: PASS", "12.030",
                           "+0.030", "+0.18", "0.1% (0.0160 mA)", "jmeyer", "Page 2 of 3"})
    EXPECT_TRUE(certificate.contains(QLatin1String(text))) << text << "\n"
                                                           << certificate.toStdString();
  const QString changes = PageText(pdf, 3);
  EXPECT_TRUE(changes.contains(QLatin1String("Recent Changes")));
  // The -layout text keeps the table's order, so the newest change, NEW2, must come before the
  // oldest, NEW0.
  EXPECT_LT(changes.indexOf(QLatin1String("NEW2")), changes.indexOf(QLatin1String("NEW0")))
      << "newest first";
  EXPECT_TRUE(changes.contains(QLatin1String("refused")));
}

// The same report in Chinese: the texts come from the Chinese language file and are
// drawn in a CJK font that the PDF carries.
TEST_F(ReportTest, ChineseReportIsInChineseInACjkFont) {
  const QString pdf =
      Write(Sample(3), QStringLiteral("Simple Chinese"), QStringLiteral("report-zh.pdf"));
  ASSERT_EQ(Pages(pdf), 3);
  const QString certificate = PageText(pdf, 2);
  for (const char* text : {"回路校验证书", "不合格", "合格", "第 2 页，共 3 页"})
    EXPECT_TRUE(certificate.contains(QString::fromUtf8(text))) << text << "\n"
                                                               << certificate.toStdString();
  EXPECT_TRUE(PageText(pdf, 1).contains(QString::fromUtf8("仪表报告")));
  EXPECT_TRUE(Tool(QStringLiteral("pdffonts"), {pdf}).contains(QLatin1String("WenQuanYi")));
}

// A long history runs over pages, each with its table heading and the right count in
// its footer; a device without checks or history says so.
TEST_F(ReportTest, LongHistoryRunsOverPagesAndEmptyPartsSaySo) {
  int pages = 0;
  // This is one entry more than the report lists, so the oldest, NEW0, is dropped and the note
  // about older changes appears on the last page.
  ReportData data = Sample(kReportHistoryRows + 1);
  const QString pdf =
      Write(data, QStringLiteral("English"), QStringLiteral("report-long.pdf"), &pages);
  const int total = Pages(pdf);
  EXPECT_GT(total, 3);
  EXPECT_EQ(pages, total);
  const QString last = PageText(pdf, total);
  // Both placeholders take the same number, giving for example "Page 4 of 4" on the last page.
  EXPECT_TRUE(last.contains(QStringLiteral("Page %1 of %1").arg(total)));
  EXPECT_TRUE(last.contains(QLatin1String("Before"))) << "the heading is repeated";
  EXPECT_TRUE(last.contains(QLatin1String("Older changes are not listed")));
  EXPECT_FALSE(PageText(pdf, 3).contains(QLatin1String("NEW0"))) << "the oldest is left out";

  ReportData empty = Sample(0);
  // With no checks and a history that could not be read, the report still has three pages, each
  // saying why it is empty.
  empty.checks = {};
  empty.historyProblem = QStringLiteral("the server is down");
  const QString bare = Write(empty, QStringLiteral("English"), QStringLiteral("report-empty.pdf"));
  EXPECT_EQ(Pages(bare), 3);
  EXPECT_TRUE(PageText(bare, 2).contains(QLatin1String("No loop check has been recorded")));
  EXPECT_TRUE(PageText(bare, 3).contains(QLatin1String("cannot be read: the server is down")));
}

// The first page is a document a technician signs: every label and value in the words
// the window uses, in its language, and for another maker's device what it has.
TEST_F(ReportTest, FirstPageSaysEveryFieldInTheWindowsWords) {
  ReportData other = Sample(0);
  DeviceConfiguration& c = other.config;
  // This sets another maker and device type outside the family, with the sensor type cleared and
  // the list settings at -1. The first page must then leave out the fields this device has no
  // value for.
  c.identity = {0x11, 0xE0A5, 0x5A0001, 0, 7, 1, 2, 1};
  c.family = false;
  c.longTag = "TT-4711 REACTOR 2 JACKET OUTLET";
  c.sensor1Type.clear();
  c.sensor1Wires = c.displayMode = c.decimals = c.alarm = -1;
  // Each case lists texts that must appear on the first page and texts that must not. Raw field
  // keys such as "long_tag" must never reach the page in either language.
  const struct {
    const char* name;
    ReportData data;
    const char* language;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {"family-en", Sample(0), "English",
       {"Rosemount (0x0026)", "Work mode", "Single sensor", "3 Wire", "<=3.6mA", "0.0", "PV",
        "Zero (4 mA)", "°C"},
       {"long_tag", "Long tag", "work_mode", "high", "low", "pv ", "Sensor 2 type", " - "}},
      {"family-zh", Sample(0), "Simple Chinese",
       {"Rosemount (0x0026)", "单传感器", "3 线制", "℃"},
       {"long_tag", "work_mode", "high", "Single sensor", "°C"}},
      {"other-en", other, "English",
       {"Endress+Hauser (0x0011)", "Long tag", "TT-4711 REACTOR 2 JACKET OUTLET", "Span (20 mA)"},
       {"long_tag", "Sensor 1 type", "Work mode", "Display mode", "Alarm current", "?"}},
      {"other-zh", other, "Simple Chinese",
       {"Endress+Hauser (0x0011)", "长位号", "TT-4711 REACTOR 2 JACKET OUTLET"},
       {"long_tag", "Long tag"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const QString pdf = Write(t.data, QString::fromUtf8(t.language),
                              QString::fromUtf8(t.name) + QStringLiteral(".pdf"));
    const QString first = PageText(pdf, 1);
    for (const char* text : t.present)
      EXPECT_TRUE(first.contains(QString::fromUtf8(text))) << text << "\n" << first.toStdString();
    for (const char* text : t.absent)
      EXPECT_FALSE(first.contains(QString::fromUtf8(text))) << text << "\n" << first.toStdString();
  }
}

// The changes' fields and values in words too: the alarm and display lists as the
// window shows them, a device-specific command by its number.
TEST_F(ReportTest, ChangesAreListedInWords) {
  ReportData data = Sample(0);
  const struct {
    const char* field;
    const char* before;
    const char* after;
  } changes[] = {{"alarm_current", "high", "low"},
                 {"display_mode", "0", "2"},
                 {"device_specific_150", "01", "02"}};
  // These records carry raw field keys and list values. The page must show labels and list texts
  // instead, and the device-specific field by the command number taken from its key.
  for (const auto& c : changes) {
    records::ChangeRecord r;
    r.origin.time = QDateTime::currentDateTimeUtc();
    r.origin.user = QStringLiteral("jmeyer");
    r.field = QLatin1String(c.field);
    r.oldValue = QLatin1String(c.before);
    r.oldKnown = true;
    r.newValue = QLatin1String(c.after);
    data.history.push_back(r);
  }
  const QString page = PageText(Write(data, QStringLiteral("English"), QStringLiteral("changes.pdf")), 3);
  for (const char* text : {"Alarm current", ">=22mA", "<=3.6mA", "Display mode", "Percent (%)",
                           "Device-specific", "command 150"})  // the cell may wrap
    EXPECT_TRUE(page.contains(QLatin1String(text))) << text << "\n" << page.toStdString();
  for (const char* text : {"alarm_current", "high", "device_specific"})
    EXPECT_FALSE(page.contains(QLatin1String(text))) << text << "\n" << page.toStdString();
}

// A place that cannot be written is said with the reason; nothing is left behind.
TEST_F(ReportTest, UnwritablePlaceIsSaid) {
  // One path lies under directories that do not exist, and the other is the temporary directory
  // itself; both must fail with a reason.
  for (const QString& path : {dir.filePath(QStringLiteral("no/such/dir/r.pdf")), dir.path()}) {
    QString error;
    EXPECT_FALSE(WriteReportPdf(path, Sample(1), error)) << path.toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
  // No file, not even a partial one, may be left in the directory.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// Which checks a certificate shows.
TEST(CertificateChecks, NewestLoopCheckWithItsAsFoundAndTheNewestSensorCheck) {
  using records::CheckStage;
  // A loop check whose note holds its position in the list, so the test can tell which record was
  // picked.
  auto loop = [](CheckStage stage, int n) {
    records::CheckRecord c;
    c.stage = stage;
    c.note = QString::number(n);
    return c;
  };
  records::CheckRecord sensor;
  sensor.kind = records::CheckKind::kSensor;
  sensor.note = QStringLiteral("s");
  // With two rounds, the newest as-found (3) and the newest as-left (4) are picked, together with
  // the sensor check.
  auto pick = loopcheck::SelectCertificateChecks(
      {loop(CheckStage::kAsFound, 1), loop(CheckStage::kAsLeft, 2), sensor,
       loop(CheckStage::kAsFound, 3), loop(CheckStage::kAsLeft, 4)});
  ASSERT_TRUE(pick.asFound && pick.asLeft && pick.sensor);
  EXPECT_EQ(pick.asFound->note, "3");
  EXPECT_EQ(pick.asLeft->note, "4");
  // The only as-found is followed by two as-left checks, so only the newest as-left (3) is shown
  // and the as-found is left out as an earlier round's.
  pick = loopcheck::SelectCertificateChecks(
      {loop(CheckStage::kAsFound, 1), loop(CheckStage::kAsLeft, 2), loop(CheckStage::kAsLeft, 3)});
  EXPECT_FALSE(pick.asFound) << "the as-found belongs to an earlier round";
  EXPECT_EQ(pick.asLeft->note, "3");
  // An as-found newer than every as-left is shown alone, without the older as-left.
  pick = loopcheck::SelectCertificateChecks(
      {loop(CheckStage::kAsLeft, 1), loop(CheckStage::kAsFound, 2)});
  EXPECT_EQ(pick.asFound->note, "2");
  EXPECT_FALSE(pick.asLeft);
  EXPECT_FALSE(loopcheck::SelectCertificateChecks({}).any());
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform must be set before QGuiApplication is built, so the reports render with
  // no display. Google Test removes its own flags from argv before Qt sees the arguments.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
