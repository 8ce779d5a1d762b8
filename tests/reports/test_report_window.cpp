// The window's loop check dialog, device history and File > Report on the real main
// window and engine against the simulated transmitter, driven by real clicks and keys.
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTableWidget>
#include <QTimer>

#include "FileDialog.h"
#include "HistoryDialog.h"
#include "LoopCheckDialog.h"
#include "ReportActions.h"
#include "WindowFixture.h"

namespace {

class ReportWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(data.isValid());
    previousData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }
  void TearDown() override {
    g_fileDialogHook = nullptr;
    WindowTest::TearDown();
    qputenv("XDG_DATA_HOME", previousData_);
  }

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
    int n = 0;
    for (int command : SentCommands()) n += command == 40;
    return n;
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
  Type(d, kLcReading, QStringLiteral("4.003"));
  Click(d, kLcTake);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(Text(d, kLcPrompt).contains(QLatin1String("20.000 mA")));
  Type(d, kLcReading, QStringLiteral("abc"));
  Click(d, kLcTake);
  EXPECT_TRUE(Text(d, kLcStatus).contains(QLatin1String("number")));
  Type(d, kLcReading, QStringLiteral("19.980"));
  QTest::keyClick(Item(d, kLcReading), Qt::Key_Return);
  ASSERT_TRUE(Finish());

  EXPECT_EQ(d->run().state(), loopcheck::RunState::kFinished);
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  EXPECT_EQ(FixesSent(), 3) << "two points and the release";
  auto* table = Item<QTableWidget>(d, kLcTable);
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 5)->text(), "PASS");
  EXPECT_EQ(table->item(1, 5)->text(), "FAIL");
  EXPECT_EQ(table->item(1, 3)->text(), "-0.020");
  const QString status = Text(d, kLcStatus);
  EXPECT_TRUE(status.contains(QLatin1String("1 of 2 points"))) << status.toStdString();
  EXPECT_TRUE(status.contains(QLatin1String("released")));
  EXPECT_TRUE(Item(d, kLcAgain)->isVisible()) << "as left follows an as-found check";
  EXPECT_EQ(window->statusText(0), status);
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
  QPointer<CLoopCheckDialog> alive(d);
  QTest::keyClick(d, Qt::Key_Escape);
  EXPECT_TRUE(alive && alive->isVisible()) << "open until the loop is released";
  ASSERT_TRUE(Finish());
  QApplication::processEvents();
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  EXPECT_TRUE(!alive || !alive->isVisible());
}

// A device that refuses the loop test: the reason is shown, and the release still goes
// out since the fixing request did.
TEST_F(ReportWindowTest, RefusedLoopTestIsSaidInTheDialog) {
  quillonsim::LineFaults faults;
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
  EXPECT_TRUE(Item(d, kLcStart)->isEnabled());
}

// The question's default button is No: Enter alone starts nothing.
TEST_F(ReportWindowTest, EnterOnTheQuestionAnswersNo) {
  MakeWindow();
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
  g_fileDialogHook = [&path](const FileDialogRequest& r) {
    EXPECT_EQ(r.kind, FileDialogKind::Save);
    EXPECT_TRUE(r.filter.contains(QLatin1String("*.pdf")));
    return path;
  };
  window->commandAction(kCmdReport)->trigger();
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 15, 147, 146, 12, 13, 16}));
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

TEST(HistoryCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  EXPECT_EQ(CsvField(QStringLiteral("TT101")), "TT101");
  EXPECT_EQ(CsvField(QStringLiteral("A,B")), "\"A,B\"");
  EXPECT_EQ(CsvField(QStringLiteral("say \"hi\"")), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField(QStringLiteral("two\nlines")), "\"two\nlines\"");
}

}  // namespace
