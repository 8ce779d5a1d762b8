// What the main window must never do behind the technician's back: close on Enter or
// Escape, press a button for a key typed in a box, drop an unsaved recording on closing,
// reset the device on one click, search in silence, or leave a fixed loop current
// unnoticed. All against the simulated transmitter on virtual time, with real events.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>
#include <string_view>

#include "DeviceAnswers.h"
#include "DeviceStatus.h"
#include "Encodings.h"
#include "FileDialog.h"
#include "HistoryFile.h"
#include "MessageBox.h"
#include "StatusPane.h"
#include "TrendPage.h"
#include "WindowFixture.h"

namespace {

using quillonsim::DeviceConfig;

class Safeguards : public WindowTest {
 protected:
  QString StatusPaneText() { return window->deviceStatusPane()->text(); }

  // Records all values for `samples` batches on the trend tab, and leaves it running.
  CTrendPage& Record(std::size_t samples) {
    SelectTab(kTrendTab);
    CTrendPage& page = *window->trendPage();
    window->OnCommand(kCmdTrendAll);
    EXPECT_TRUE(loop.AdvanceUntil([&] { return page.percentSeries().size() >= samples; }, 60000));
    return page;
  }

  // Fixes the device's loop current past the program, as another master would.
  void FixLoopPastTheProgram(float mA) {
    quillonsim::CSimDevice& d = line->Device(0);
    hartframe::Request request;
    request.longFrame = true;
    request.address = d.LongAddress();
    request.command = 40;
    const auto bytes = FloatToWire(mA);
    request.data.assign(bytes.begin(), bytes.end());
    ASSERT_TRUE(d.Handle(request, Seconds()).has_value());
    ASSERT_TRUE(d.InFixedCurrent());
  }
};

// ---- Enter and Escape -------------------------------------------------------------

TEST_F(Safeguards, EnterAndEscapeInTheWindowNeitherCloseItNorSendAnything) {
  MakeWindow();
  SentCommands();
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    QTest::keyClick(window.get(), key);
    QTest::keyClick(window->tabs()->tabBar(), key);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->result(), 0);
  }
  loop.AdvanceBy(5000);
  EXPECT_TRUE(SentCommands().empty());
  EXPECT_TRUE(boxes.shown.empty());
}

// A button pressed last becomes the window's default one; Enter in a box must still not
// press it (here: writing the identification again, or the new polling address).
TEST_F(Safeguards, EnterAndEscapeInTextBoxesKeepTheTextAndPressNoButton) {
  MakeWindow();
  SelectTab(kInfoTab);
  QWidget* page = window->infoPage();
  Click(page, info_page::kReadInfo);
  ASSERT_TRUE(Finish());
  Click(page, info_page::kUpdateInfo);  // Update information
  ASSERT_TRUE(Finish());
  Type(page, info_page::kNewAddress, QStringLiteral("0"));
  Click(page, info_page::kChangeAddress);  // Update the polling address (to 0)
  ASSERT_TRUE(Finish());
  SentCommands();
  boxes.shown.clear();
  for (const int box : {info_page::kTag, info_page::kDescriptor, info_page::kMessage,
                        info_page::kNewAddress, info_page::kFinalAssembly}) {
    SCOPED_TRACE(box);
    Type(page, box, QStringLiteral("5"));
    auto* edit = Item<QLineEdit>(page, box);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QTest::keyClick(edit, key);
      EXPECT_TRUE(window->isVisible());
      EXPECT_EQ(edit->text(), QStringLiteral("5"));
      EXPECT_EQ(QApplication::focusWidget(), edit);
    }
  }
  loop.AdvanceBy(5000);
  EXPECT_TRUE(SentCommands().empty());
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Safeguards, EscapeInAnOpenListClosesTheListOnly) {
  MakeWindow();
  QWidget* page = window->sensorPage();
  auto* list = Item<QComboBox>(page, sensor_page::kSensor1Type);
  const int chosen = list->currentIndex();
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(list->width() - 8, list->height() / 2));
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(view->isVisible());
  view->setCurrentIndex(view->model()->index(5, 0));
  QTest::keyClick(view, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(view->isVisible());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(list->currentIndex(), chosen) << "Escape gives the choice up";
}

// ---- Closing ----------------------------------------------------------------------

struct CloseCase {
  const char* name;
  MsgResult answer;
  bool byExit;  // Exit in the File menu; otherwise the close box
  bool closes;
  bool saved;
};

class ClosingWithUnsavedSamples : public Safeguards,
                                  public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingWithUnsavedSamples, AsksAndDoesWhatTheAnswerSays) {
  const CloseCase& c = GetParam();
  QTemporaryDir files;
  FileDialogRequest asked;
  const QString path = files.filePath(QStringLiteral("kept.tdd"));
  g_fileDialogHook = [&](const FileDialogRequest& r) {
    asked = r;
    return path;
  };
  MakeWindow();
  CTrendPage& page = Record(3);
  const std::size_t samples =
      page.pvSeries().size() + page.currentSeries().size() + page.percentSeries().size();
  bool busyWhenAsked = false;
  boxes.onShow = [&](const MessageRequest&) { busyWhenAsked = Busy(); };
  boxes.answers = {c.answer};
  if (c.byExit)
    window->OnCommand(kCmdExit);
  else
    window->close();
  g_fileDialogHook = nullptr;

  ASSERT_EQ(boxes.shown.size(), 1u);
  const MessageRequest& q = boxes.shown[0];
  EXPECT_EQ(q.buttons, MsgButtons::SaveDiscardCancel);
  EXPECT_EQ(q.icon, MsgIcon::Question);
  EXPECT_TRUE(q.text.startsWith(LangText("strSaveSamplesOf").section(QStringLiteral("%1"), 0, 0)))
      << q.text.toStdString();
  EXPECT_TRUE(busyWhenAsked) << "asked before anything is stopped";
  EXPECT_EQ(window->isVisible(), !c.closes);
  EXPECT_EQ(QFileInfo::exists(path), c.saved);
  if (c.saved) {
    TrendHistory read;
    ASSERT_EQ(LoadHistoryFile(path, read), HistoryFileResult::kOk);
    EXPECT_EQ(read.pv.size() + read.current.size() + read.percent.size(), samples);
  }
  if (!c.closes) {
    // Cancel changes nothing: the recording goes on and keeps every sample.
    EXPECT_TRUE(Busy());
    EXPECT_TRUE(page.HasUnsavedSamples());
    const std::size_t before = page.percentSeries().size();
    EXPECT_TRUE(loop.AdvanceUntil([&] { return page.percentSeries().size() > before; }, 60000));
    window->OnCommand(kCmdStop);
  }
  // The stopped run sends nothing more, whether the window is still there or not.
  SentCommands();
  loop.AdvanceBy(20000);
  EXPECT_TRUE(SentCommands().empty());
  EXPECT_FALSE(Busy());
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, ClosingWithUnsavedSamples,
    ::testing::Values(CloseCase{"SaveByExit", MsgResult::Save, true, true, true},
                      CloseCase{"DiscardByCloseBox", MsgResult::Discard, false, true, false},
                      CloseCase{"CancelByCloseBox", MsgResult::Cancel, false, false, false},
                      CloseCase{"CancelByExit", MsgResult::Cancel, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The close question counts what would be lost as the charts count it, one sample a
// period whatever variables it read, and names the charts, in either language.
TEST_F(Safeguards, TheCloseQuestionCountsTheSamplesAsTheChartsShowThem) {
  struct Case {
    const char* language;
    int mode;  // the trend tool that records
    std::vector<const char*> charts;
  };
  const Case cases[] = {
      {"English", kCmdTrendAll, {"strPVCurve", "strCurrentCurve", "strPercentCurve"}},
      {"Simple Chinese", kCmdTrendAll, {"strPVCurve", "strCurrentCurve", "strPercentCurve"}},
      {"English", kCmdTrendPv, {"strPVCurve"}},
  };
  for (const Case& c : cases) {
    const QString language = QString::fromLatin1(c.language);
    SCOPED_TRACE(language.toStdString() + " " + std::to_string(c.mode));
    MakeWindow({Steady()}, {}, language);
    SelectTab(kTrendTab);
    CTrendPage& page = *window->trendPage();
    window->OnCommand(c.mode);
    const TrendSeries& pv = page.pvSeries();
    ASSERT_TRUE(loop.AdvanceUntil([&] { return pv.size() >= 6; }, 120000));
    window->OnCommand(kCmdStop);
    loop.AdvanceBy(3000);
    std::size_t shown = 0;  // the points of the longest chart
    std::size_t values = 0;
    for (const TrendSeries* s : {&pv, &page.currentSeries(), &page.percentSeries()}) {
      shown = std::max(shown, s->size());
      values += s->size();
    }

    boxes.answers = {MsgResult::Cancel};
    window->close();
    ASSERT_EQ(boxes.shown.size(), 1u);
    const QString question = boxes.shown[0].text;
    EXPECT_TRUE(question.contains(QStringLiteral(" ") + QString::number(shown) + QStringLiteral(" ")))
        << question.toStdString();
    if (values != shown) EXPECT_FALSE(question.contains(QString::number(values)));
    for (const char* chart : {"strPVCurve", "strCurrentCurve", "strPercentCurve"}) {
      const bool named = std::find(c.charts.begin(), c.charts.end(), std::string_view(chart)) !=
                         c.charts.end();
      EXPECT_EQ(question.contains(LangText("KxView4", chart)), named) << chart;
    }
    EXPECT_TRUE(window->isVisible()) << "Cancel keeps the window";

    // The question as the technician sees it, over the window.
    if (const QString dir = qEnvironmentVariable("QUILLON_SHOT_DIR");
        !dir.isEmpty() && c.mode == kCmdTrendAll) {
      const MessageHook hook = g_messageHook;
      g_messageHook = nullptr;
      QTimer::singleShot(100, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_TRUE(box);
        QPixmap picture = window->grab();
        QPainter painter(&picture);
        painter.drawPixmap(window->rect().center() - box->rect().center(), box->grab());
        painter.end();
        QDir().mkpath(dir);
        picture.save(QDir(dir).filePath(QStringLiteral("close-question-") +
                                        (c.language[0] == 'E' ? "en" : "zh") +
                                        QStringLiteral(".png")));
        QTest::keyClick(box, Qt::Key_Escape);
      });
      ShowMessage(window.get(), boxes.shown[0].title, question, boxes.shown[0].icon,
                  boxes.shown[0].buttons);
      g_messageHook = hook;
    }
    boxes.shown.clear();
    boxes.answers = {MsgResult::Discard};
    window.reset();
  }
}

TEST_F(Safeguards, SaveCancelledInTheFileDialogKeepsTheWindow) {
  MakeWindow();
  CTrendPage& page = Record(2);
  g_fileDialogHook = [](const FileDialogRequest&) { return QString(); };
  boxes.answers = {MsgResult::Save};
  window->close();
  g_fileDialogHook = nullptr;
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(page.HasUnsavedSamples());
}

TEST_F(Safeguards, ClosingWithNothingUnsavedAsksNothingAndStopsTheRunningBatch) {
  MakeWindow();
  window->OnCommand(kCmdGet);
  loop.AdvanceBy(300);
  ASSERT_TRUE(Busy());
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(session.runner().stopped()) << "no answer reaches the closed window";
  SentCommands();
  loop.AdvanceBy(20000);
  EXPECT_TRUE(SentCommands().empty());
  EXPECT_EQ(Text(kPvLabel), QStringLiteral("0.0  °C"));
}

// ---- Reset ------------------------------------------------------------------------

TEST_F(Safeguards, ResetAsksFirstAndNoSendsNothing) {
  MakeWindow();
  SentCommands();
  boxes.answers = {MsgResult::No};
  window->OnCommand(kCmdReset);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, LangText("strResetAsk"));
  EXPECT_FALSE(boxes.shown[0].text.isEmpty());
  EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Question);
  EXPECT_FALSE(Busy());
  loop.AdvanceBy(5000);
  EXPECT_TRUE(SentCommands().empty());
  EXPECT_EQ(window->statusText(0), LangText("strReady"));

  boxes.answers = {MsgResult::Yes};
  window->OnCommand(kCmdReset);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 42}));

  // Busy: the busy box, and no question.
  boxes.shown.clear();
  window->OnCommand(kCmdGet);
  window->OnCommand(kCmdReset);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, LangText("strBusy"));
  ASSERT_TRUE(Finish());
}

// ---- Search -----------------------------------------------------------------------

TEST_F(Safeguards, SearchStatusNamesTheAddressAskedAndWhatWasFound) {
  DeviceConfig first = Steady();
  DeviceConfig second = Steady();
  second.pollingAddress = 3;
  second.deviceId = 0x5A0002;
  MakeWindow({first, second});
  // The status pane as each command 0 goes out, by the address it asks.
  std::map<int, QString> shown;
  auto feed = log.onWrite;
  log.onWrite = [&](const std::vector<std::uint8_t>& bytes) {
    loop.StartTimer(0, [&] { shown[hart.target().pollingAddress] = window->statusText(0); });
    feed(bytes);
  };
  window->OnCommand(kCmdSearch);
  ASSERT_TRUE(Finish(200000));
  auto expected = [](int address, const QString& found) {
    return LangText("strSearchAt").replace("%1", QString::number(address)).replace("%2", found);
  };
  ASSERT_EQ(shown.size(), 16u);
  EXPECT_EQ(shown[0], expected(0, LangText("strSearchNone")));
  EXPECT_EQ(shown[3], expected(3, QStringLiteral("0")));
  EXPECT_EQ(shown[4], expected(4, QStringLiteral("0, 3")));
  EXPECT_EQ(shown[15], expected(15, QStringLiteral("0, 3")));
  EXPECT_TRUE(shown[7].contains(QStringLiteral("7")));
  EXPECT_EQ(boxes.shown.size(), 1u) << "the result box, as before";
}

// ---- Device status and fixed loop current -------------------------------------------

// The words of the field device status bits as HART defines them, most significant first.
TEST_F(Safeguards, StatusWordsFollowThePublishedBits) {
  MakeWindow();  // English
  DeviceAnswers answered;
  answered.accepted = 1;
  struct Case {
    std::uint8_t status;
    const char* text;
    int tipLines;
    bool fixed;
  };
  const Case cases[] = {
      {0x00, "Device status OK", 1, false},
      {0x80, "Field device malfunction", 2, false},
      {0x40, "Configuration changed", 2, false},
      {0x20, "Cold start", 2, false},
      {0x10, "More status available", 2, false},
      {0x08, "Loop current fixed", 2, true},
      {0x04, "Loop current saturated", 2, false},
      {0x02, "Non-primary variable out of limits", 2, false},
      {0x01, "Primary variable out of limits", 2, false},
      {0x61, "Configuration changed, Cold start, Primary variable out of limits", 4, false},
      {0x48, "Loop current fixed, Configuration changed", 3, true},
      {0xFF,
       "Loop current fixed, Field device malfunction, Configuration changed, Cold start, More "
       "status available, Loop current saturated, Non-primary variable out of limits, Primary "
       "variable out of limits",
       9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const StatusPaneContents shown = DeviceStatusContents(answered, c.status);
    EXPECT_EQ(shown.text, QString::fromLatin1(c.text));
    EXPECT_EQ(shown.loopFixed, c.fixed);
    const QStringList lines = shown.tip.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), c.tipLines) << shown.tip.toStdString();
    EXPECT_EQ(lines[0], QString::asprintf("Field device status 0x%02X", c.status));
  }
  // Before the first answer there is nothing to say.
  EXPECT_TRUE(DeviceStatusContents(DeviceAnswers{}, 0x08).text.isEmpty());
}

TEST_F(Safeguards, DeviceStatusShownAfterEveryBatchWithEveryBitInTheTip) {
  MakeWindow();
  CDeviceStatusPane* pane = window->deviceStatusPane();
  ASSERT_EQ(GetDlgItem(window.get(), kDeviceStatusPane), pane);
  EXPECT_FALSE(pane->isVisible()) << "no answer yet";
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(pane->isVisible());
  // The simulator reports its cold start once, in the answer to command 0: the pane
  // shows it with the status of the batch's last answer.
  EXPECT_EQ(hart.record.deviceStatus & 0x20, 0);
  EXPECT_TRUE(StatusPaneText().contains(LangText("stsColdStart")))
      << StatusPaneText().toStdString();
  for (const auto& t : hart::DeviceStatusTexts(hart.record.deviceStatus | 0x20))
    EXPECT_TRUE(pane->toolTip().contains(LangText(t.key))) << t.key;
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(hart.record.deviceStatus & 0x20, 0);
  EXPECT_FALSE(StatusPaneText().contains(LangText("stsColdStart")));

  // A failed batch leaves the last answer's status.
  const QString before = StatusPaneText();
  quillonsim::LineFaults silent;
  silent.silent.kind = quillonsim::FaultWhen::Kind::kAll;
  MakeLine({Steady()}, silent);
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(StatusPaneText(), before);
}

TEST_F(Safeguards, FixedLoopCurrentShownPlainlyUntilItEnds) {
  MakeWindow();
  CDeviceStatusPane* pane = window->deviceStatusPane();
  SelectTab(kCurrentTab);
  QWidget* page = window->currentPage();
  Click(page, current_page::kPreset12mA);  // 12.0 mA
  Click(page, current_page::kSendFixed);
  ASSERT_TRUE(Finish());
  ASSERT_TRUE(line->Device(0).InFixedCurrent());
  EXPECT_TRUE(pane->loopFixedShown());
  EXPECT_TRUE(pane->isVisible());
  EXPECT_TRUE(
      StatusPaneText().startsWith(LangText("stsCurrentFixed") + QStringLiteral(" (12.000 mA)")))
      << StatusPaneText().toStdString();
  // Still fixed on every other page, after any other batch.
  SelectTab(kSensorTab);
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(pane->loopFixedShown());
  EXPECT_TRUE(pane->isVisible());
  SelectTab(kCurrentTab);
  Click(page, current_page::kExitFixed);  // End the loop test
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(pane->loopFixedShown());
  EXPECT_FALSE(StatusPaneText().contains(LangText("stsCurrentFixed")));

  // Fixed by another master: the status byte alone tells.
  FixLoopPastTheProgram(8.0f);
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(pane->loopFixedShown());
  EXPECT_TRUE(StatusPaneText().startsWith(LangText("stsCurrentFixed")));
  EXPECT_FALSE(StatusPaneText().contains(QStringLiteral("mA")));

  // A reset ends fixed-current mode: the answers after it say so.
  window->OnCommand(kCmdReset);
  ASSERT_TRUE(Finish());
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(pane->loopFixedShown());
}

}  // namespace
