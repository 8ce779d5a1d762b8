// The window's loop check dialog, device history and File > Report on the real main
// window and engine against the simulated transmitter, driven by real clicks and keys.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QTableWidget>
#include <QTimeZone>
#include <QTimer>

#include "CheckRecords.h"
#include "FileDialog.h"
#include "HistoryDialog.h"
#include "LoopCheckDialog.h"
#include "ReportActions.h"
#include "ReportHistory.h"
#include "WindowFixture.h"

namespace {

class ReportWindowTest : public WindowTest {
 protected:
  // XDG_DATA_HOME is pointed at a fresh temporary directory, so anything the window keeps in its
  // data location starts empty for each test. The previous value is saved to be restored.
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(data.isValid());
    previousData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }
  void TearDown() override {
    // The hook is cleared because test lambdas capture locals by reference that end with the test.
    // The environment is restored only after the base teardown has run.
    g_fileDialogHook = nullptr;
    WindowTest::TearDown();
    qputenv("XDG_DATA_HOME", previousData_);
  }

  // Triggers the loop check menu item and returns the dialog that the report actions keep. It
  // returns nullptr when the item is missing, so callers assert on the result.
  CLoopCheckDialog* OpenLoopCheck() {
    QAction* item = window->commandAction(kCmdLoopCheck);
    EXPECT_TRUE(item);
    if (!item) return nullptr;
    item->trigger();
    CLoopCheckDialog* dialog = CReportActions::Of(window.get())->loopCheckDialog();
    EXPECT_TRUE(dialog && dialog->isVisible());
    return dialog;
  }

  // The requests for command 40 the device answered since the last call, with the
  // current each carried (from the simulated device itself).
  int FixesSent() {
    // Counts the command-40 requests among the commands that SentCommands() returns.
    int n = 0;
    for (int command : SentCommands()) n += command == 40;
    return n;
  }

  // Four changes: three of `mine` (the last refused) and one of `other`, a minute apart.
  static void AddChanges(const records::DeviceKey& mine, const records::DeviceKey& other) {
    {
      records::CDeviceHistory history;
      ASSERT_TRUE(OpenWindowHistory(history).ok());
      // The refused descriptor value contains a comma and quotes, so the CSV export has to quote
      // it.
      const struct {
        records::DeviceKey device;
        const char* field;
        const char* before;
        const char* after;
        records::ChangeOutcome outcome;
      } rows[] = {
          {mine, "tag", "TT101", "TT-4711", records::ChangeOutcome::kWritten},
          {other, "tag", "X", "Y", records::ChangeOutcome::kWritten},
          {mine, "upper_range_value", "100", "150", records::ChangeOutcome::kWritten},
          {mine, "descriptor", "A", "FEED, \"WATER\"", records::ChangeOutcome::kRefused},
      };
      // Rows are a minute apart from 08:00, so the refused descriptor change is the newest, at
      // 08:03.
      int minute = 0;
      for (const auto& r : rows) {
        records::ChangeRecord c;
        c.origin.time = QDateTime(QDate(2026, 12, 15), QTime(8, minute++), Qt::UTC);
        c.origin.user = QStringLiteral("jmeyer");
        c.device = r.device;
        c.field = QLatin1String(r.field);
        c.oldValue = QString::fromUtf8(r.before);
        c.oldKnown = true;
        c.newValue = QString::fromUtf8(r.after);
        // Every row gets command 18, which appears in the exported row.
        c.command = 18;
        c.outcome = r.outcome;
        ASSERT_TRUE(history.RecordChange(c).ok());
      }
    }
  }

  QTemporaryDir data;

 private:
  QByteArray previousData_;
};

// The dialog walks the points: the question first (No sends nothing), then each point
// fixed before its reading is asked, pass or fail per point and for the check, and the
// loop released at the end.
TEST_F(ReportWindowTest, LoopCheckWalksThePointsAndReleasesTheLoop) {
  MakeWindow();
  CLoopCheckDialog* d = OpenLoopCheck();
  ASSERT_TRUE(d);
  Type(d, kLcPoints, QStringLiteral("4,20"));
  // The first question is answered No, so the first Start must send nothing.
  boxes.answers = {MsgResult::No};
  Click(d, kLcStart);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_TRUE(boxes.shown[0].text.contains(QLatin1String("manual")));
  EXPECT_TRUE(SentCommands().empty()) << "No sends nothing";

  Click(d, kLcStart);  // Yes this time
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(line->Device(0).InFixedCurrent());
  EXPECT_TRUE(Text(d, kLcPrompt).contains(QLatin1String("4.000 mA")))
      << Text(d, kLcPrompt).toStdString();
  // 4.003 is 0.003 off, within the 0.016 mA allowed, so this point passes.
  Type(d, kLcReading, QStringLiteral("4.003"));
  Click(d, kLcTake);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(Text(d, kLcPrompt).contains(QLatin1String("20.000 mA")));
  // Text that is not a number is rejected in the status line and does not move the check on.
  Type(d, kLcReading, QStringLiteral("abc"));
  Click(d, kLcTake);
  EXPECT_TRUE(Text(d, kLcStatus).contains(QLatin1String("number")));
  Type(d, kLcReading, QStringLiteral("19.980"));
  // Return in the reading field takes the reading just as the button does. 19.980 is 0.020 off,
  // past 0.016, so the second point fails.
  QTest::keyClick(Item(d, kLcReading), Qt::Key_Return);
  ASSERT_TRUE(Finish());

  EXPECT_EQ(d->run().state(), loopcheck::RunState::kFinished);
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  // Two fixing requests were sent, one per point, plus the release.
  EXPECT_EQ(FixesSent(), 3) << "two points and the release";
  auto* table = Item<QTableWidget>(d, kLcTable);
  ASSERT_EQ(table->rowCount(), 2);
  // Column 5 holds each point's verdict and column 3 its signed error.
  EXPECT_EQ(table->item(0, 5)->text(), "PASS");
  EXPECT_EQ(table->item(1, 5)->text(), "FAIL");
  EXPECT_EQ(table->item(1, 3)->text(), "-0.020");
  const QString status = Text(d, kLcStatus);
  // One of two points passed, so the check as a whole fails.
  EXPECT_TRUE(status.contains(QLatin1String("1 of 2 points"))) << status.toStdString();
  EXPECT_TRUE(status.contains(QLatin1String("released")));
  EXPECT_TRUE(Item(d, kLcAgain)->isVisible()) << "as left follows an as-found check";
  EXPECT_EQ(window->statusText(0), status);
  // Kept in the device history with its points and verdict.
  EXPECT_TRUE(status.contains(QLatin1String("Kept in the device history")));
  records::CDeviceHistory history;
  ASSERT_TRUE(OpenWindowHistory(history).ok());
  records::HistoryQuery query;
  // The stored check is looked up under the key of the device that answered, taken from
  // hart.record.
  query.device = loopcheck::DeviceKeyOf(hart.record);
  const auto checks = history.Checks(query);
  ASSERT_TRUE(checks.ok()) << checks.status.error.toStdString();
  ASSERT_EQ(checks.value.size(), 1u);
  EXPECT_FALSE(checks.value[0].passed);
  EXPECT_EQ(checks.value[0].stage, records::CheckStage::kAsFound);
  ASSERT_EQ(checks.value[0].points.size(), 2u);
  EXPECT_DOUBLE_EQ(checks.value[0].points[1].measured, 19.98);
  EXPECT_EQ(checks.value[0].origin.program, "window");
}

// Cancel while a point waits releases the loop; so does closing the dialog with
// Escape, which closes it once the loop is released.
TEST_F(ReportWindowTest, CancelAndEscapeReleaseTheLoop) {
  MakeWindow();
  CLoopCheckDialog* d = OpenLoopCheck();
  ASSERT_TRUE(d);
  Click(d, kLcStart);
  ASSERT_TRUE(Finish());
  ASSERT_TRUE(line->Device(0).InFixedCurrent());
  Click(d, kLcCancel);
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  EXPECT_EQ(d->run().state(), loopcheck::RunState::kCancelled);
  EXPECT_TRUE(Text(d, kLcStatus).contains(QLatin1String("cancelled")));

  Click(d, kLcStart);
  ASSERT_TRUE(Finish());
  ASSERT_TRUE(line->Device(0).InFixedCurrent());
  // A QPointer becomes null if the dialog is deleted on close, so the later checks hold whether it
  // is hidden or deleted.
  QPointer<CLoopCheckDialog> alive(d);
  // Escape while the loop is fixed starts the release but keeps the dialog open.
  QTest::keyClick(d, Qt::Key_Escape);
  EXPECT_TRUE(alive && alive->isVisible()) << "open until the loop is released";
  ASSERT_TRUE(Finish());
  // Lets the dialog's close, which waits for the release, run before the checks.
  QApplication::processEvents();
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  EXPECT_TRUE(!alive || !alive->isVisible());
}

// A device that refuses the loop test: the reason is shown, and the release still goes
// out since the fixing request did.
TEST_F(ReportWindowTest, RefusedLoopTestIsSaidInTheDialog) {
  quillonsim::LineFaults faults;
  // Response code 11 is returned to the first command-40 request only.
  faults.responseCodes.push_back({11, {quillonsim::FaultWhen::Kind::kCount, 1, 40}});
  MakeWindow({Steady()}, faults);
  CLoopCheckDialog* d = OpenLoopCheck();
  ASSERT_TRUE(d);
  Click(d, kLcStart);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(d->run().state(), loopcheck::RunState::kFailed);
  EXPECT_TRUE(Text(d, kLcStatus).contains(QLatin1String("stopped")))
      << Text(d, kLcStatus).toStdString();
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  // Start is enabled again, so the check can be run once more.
  EXPECT_TRUE(Item(d, kLcStart)->isEnabled());
}

// A sensor check asks no question (the loop is never fixed) and reads the PV against
// each reference typed in.
TEST_F(ReportWindowTest, SensorCheckReadsThePvAgainstTheReference) {
  MakeWindow();
  CLoopCheckDialog* d = OpenLoopCheck();
  ASSERT_TRUE(d);
  // Switching to the sensor check loads its own tolerance, 0.5. The points field then takes a
  // count of readings, so "2" gives the prompt "1 of 2".
  Click(d, kLcSensor);
  EXPECT_EQ(Text(d, kLcTolerance), "0.5");
  Type(d, kLcPoints, QStringLiteral("2"));
  Click(d, kLcStart);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(SentCommands().empty()) << "nothing is read before the reference is typed";
  EXPECT_TRUE(Text(d, kLcPrompt).contains(QLatin1String("1 of 2")));
  for (const char* reference : {"45.2", "46.0"}) {
    Type(d, kLcReading, QLatin1String(reference));
    Click(d, kLcTake);
    ASSERT_TRUE(Finish());
  }
  // Each reference typed in sends commands 0 and then 1.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 1, 0, 1}));
  auto* table = Item<QTableWidget>(d, kLcTable);
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 5)->text(), "PASS");
  EXPECT_EQ(table->item(1, 5)->text(), "FAIL");
  EXPECT_TRUE(table->isColumnHidden(4)) << "no per cent of span for a sensor";
  EXPECT_FALSE(Text(d, kLcStatus).contains(QLatin1String("loop current")));
}

// The question's default button is No: Enter alone starts nothing.
TEST_F(ReportWindowTest, EnterOnTheQuestionAnswersNo) {
  MakeWindow();
  // Without the hook, a real QMessageBox comes up. The zero-delay timer fires inside its modal
  // loop and presses Return there.
  g_messageHook = nullptr;
  bool sawBox = false;
  QTimer::singleShot(0, [&sawBox] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      sawBox = true;
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  EXPECT_FALSE(AskYesDefaultNo(window.get(), QStringLiteral("Start?")));
  EXPECT_TRUE(sawBox);
}

// File > Report...: the configuration read through the runner, the PDF where the
// technician chose, the status bar says where.
TEST_F(ReportWindowTest, ReportReadsTheDeviceAndWritesThePdf) {
  MakeWindow();
  QTemporaryDir out;
  const QString path = out.filePath(QStringLiteral("TT101.pdf"));
  // Replaces the save dialog, checking that it asks for a PDF save, and returns the chosen path.
  g_fileDialogHook = [&path](const FileDialogRequest& r) {
    EXPECT_EQ(r.kind, FileDialogKind::Save);
    EXPECT_TRUE(r.filter.contains(QLatin1String("*.pdf")));
    return path;
  };
  window->commandAction(kCmdReport)->trigger();
  ASSERT_TRUE(Finish());
  // The device is read through the runner in this order before the PDF is written.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 147, 146, 15, 12, 13, 16}));
  ASSERT_TRUE(QFile::exists(path));
  EXPECT_TRUE(window->statusText(0).contains(path)) << window->statusText(0).toStdString();
  QProcess text;
  text.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
  ASSERT_TRUE(text.waitForFinished(30000));
  const QString pdf = QString::fromUtf8(text.readAllStandardOutput());
  EXPECT_TRUE(pdf.contains(QLatin1String("TT101")));
  EXPECT_TRUE(pdf.contains(QLatin1String("Loop Check Certificate")));

  // Cancelling the file dialog reads nothing.
  g_fileDialogHook = [](const FileDialogRequest&) { return QString(); };
  window->commandAction(kCmdReport)->trigger();
  EXPECT_TRUE(SentCommands().empty());
}

// The history table shows the changes of the device that answered, newest first; the
// filter narrows it and the export writes the rows shown.
TEST_F(ReportWindowTest, HistoryTableFiltersAndExportsTheRowsShown) {
  MakeWindow();
  // Reading the device first fills hart.record, from which the history key is taken.
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  const records::DeviceKey mine = loopcheck::DeviceKeyOf(hart.record);
  records::DeviceKey other = mine;
  // Flipping the lowest bit of the device id gives the key of another device, whose change must
  // not be listed.
  other.deviceId ^= 1;
  AddChanges(mine, other);
  window->commandAction(kCmdHistory)->trigger();
  CHistoryDialog* d = CReportActions::Of(window.get())->historyDialog();
  ASSERT_TRUE(d && d->isVisible());
  auto* table = Item<QTableWidget>(d, kHvTable);
  ASSERT_EQ(table->rowCount(), 3) << "the other device's change is not shown";
  EXPECT_EQ(table->item(0, 4)->text(), "Descriptor") << "newest first";
  EXPECT_EQ(table->item(0, 8)->text(), "refused");
  EXPECT_EQ(table->item(1, 4)->text(), "Span (20 mA)");
  EXPECT_TRUE(Text(d, kHvCount).contains(QLatin1String("3 of 3")));

  // The filter ignores case: "tt-47" matches only the tag change, whose new value is TT-4711.
  Type(d, kHvFilter, QStringLiteral("tt-47"));
  EXPECT_TRUE(Text(d, kHvCount).contains(QLatin1String("1 of 3")));
  Type(d, kHvFilter, QStringLiteral("jmeyer"));
  EXPECT_TRUE(Text(d, kHvCount).contains(QLatin1String("3 of 3")));
  // Only the refused descriptor change matches "feed", so the export holds the header and that one
  // row.
  Type(d, kHvFilter, QStringLiteral("feed"));

  QTemporaryDir out;
  const QString path = out.filePath(QStringLiteral("h.csv"));
  g_fileDialogHook = [&path](const FileDialogRequest&) { return path; };
  Click(d, kHvExport);
  QFile csv(path);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QStringList lines =
      QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QLatin1String("time,user,computer,place,device,tag,field")));
  EXPECT_TRUE(lines[1].startsWith(QLatin1String("2026-12-15T08:03:00Z,jmeyer,")));
  // The value containing a comma and quotes is enclosed in quotes, with its own quotes doubled; 18
  // is the command and "refused" the outcome.
  EXPECT_TRUE(
      lines[1].contains(QLatin1String(",descriptor,A,\"FEED, \"\"WATER\"\"\",18,0,refused")))
      << lines[1].toStdString();
}

// Both dialogs speak the window's language; with QUILLON_SHOT_DIR set their pictures
// are kept there for a look.
TEST_F(ReportWindowTest, DialogsSpeakTheWindowsLanguage) {
  const struct {
    const char* language;
    const char* title;
    const char* take;
    const char* suffix;
  } cases[] = {{"English", "Loop Check", "Take Reading", "en"},
               {"Simple Chinese", "回路校验", "记录读数", "zh"}};
  const QString shots = qEnvironmentVariable("QUILLON_SHOT_DIR");
  auto shot = [&shots](QWidget* w, const QString& name) {
    if (shots.isEmpty()) return;
    QDir().mkpath(shots);
    w->grab().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // Tearing down and setting up again gives each language a fresh window and fixture.
    TearDown();
    SetUp();
    // Each language gets its own data directory, so its history starts empty.
    qputenv("XDG_DATA_HOME", data.filePath(QLatin1String(c.suffix)).toUtf8());
    MakeWindow({Steady()}, {}, QString::fromUtf8(c.language));
    CLoopCheckDialog* d = OpenLoopCheck();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(Text(d, kLcTake), QString::fromUtf8(c.take));
    Click(d, kLcStart);
    ASSERT_TRUE(Finish());
    Type(d, kLcReading, QStringLiteral("4.004"));
    Click(d, kLcTake);
    ASSERT_TRUE(Finish());
    shot(d, QStringLiteral("loop-check-waiting-") + QLatin1String(c.suffix));
    // 12.021 is 0.021 off, past 0.016, so this as-found check fails and Again is offered.
    for (const char* reading : {"12.021", "19.995"}) {
      Type(d, kLcReading, QLatin1String(reading));
      Click(d, kLcTake);
      ASSERT_TRUE(Finish());
    }
    shot(d, QStringLiteral("loop-check-done-") + QLatin1String(c.suffix));
    // Again starts the as-left check. Its readings are 0.001, 0.003 and 0.002 off, all within
    // tolerance, so it passes.
    Click(d, kLcAgain);
    ASSERT_TRUE(Finish());
    for (const char* reading : {"4.001", "12.003", "19.998"}) {
      Type(d, kLcReading, QLatin1String(reading));
      Click(d, kLcTake);
      ASSERT_TRUE(Finish());
    }
    EXPECT_TRUE(d->run().result().Pass());
    shot(d, QStringLiteral("loop-check-as-left-") + QLatin1String(c.suffix));
    Click(d, kLcClose);
    const records::DeviceKey mine = loopcheck::DeviceKeyOf(hart.record);
    records::DeviceKey other = mine;
    other.deviceId ^= 1;
    AddChanges(mine, other);
    window->commandAction(kCmdHistory)->trigger();
    CHistoryDialog* h = CReportActions::Of(window.get())->historyDialog();
    ASSERT_TRUE(h);
    shot(h, QStringLiteral("history-") + QLatin1String(c.suffix));
    h->close();
    // The report is written only when pictures are kept, and it goes into the same directory.
    if (!shots.isEmpty()) {
      g_fileDialogHook = [&shots, &c](const FileDialogRequest&) {
        return shots + QStringLiteral("/window-report-") + QLatin1String(c.suffix) +
               QStringLiteral(".pdf");
      };
      window->commandAction(kCmdReport)->trigger();
      ASSERT_TRUE(Finish());
    }
  }
}

// A field is quoted when it contains a comma, a quote or a line break, and quotes inside it are
// doubled; a plain field stays as it is.
TEST(HistoryCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  EXPECT_EQ(CsvField(QStringLiteral("TT101")), "TT101");
  EXPECT_EQ(CsvField(QStringLiteral("A,B")), "\"A,B\"");
  EXPECT_EQ(CsvField(QStringLiteral("say \"hi\"")), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField(QStringLiteral("two\nlines")), "\"two\nlines\"");
}

}  // namespace
