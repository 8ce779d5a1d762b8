/*
 * Checks the main window against a simulated device line through the WindowTest fixture. Each test
 * builds the line with MakeLine and opens the window with Open, or rebuilds the line under a
 * window that is already open. It then drives the window by clicks or OnCommand and lets the
 * virtual clock run with Finish or AdvanceBy. Last, it checks labels, status panes, the progress
 * bar, message boxes and stored settings. TakeBoxes drains the recorded message boxes, so each
 * check sees only the boxes shown since the previous drain. A final suite builds the about dialog
 * twice and checks its texts against the software information file.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include "AboutDlg.h"
#include "Pages.h"
#include "Profile.h"
#include "TrendPage.h"
#include "WindowFixture.h"

namespace {

using quillonsim::DeviceConfig;

class MainWindow : public WindowTest {
 protected:
  // The boxes shown since the last call, as (text, icon).
  std::vector<std::pair<QString, MsgIcon>> TakeBoxes() {
    // Copying and then clearing makes calls return disjoint sets;
    // NoOpenablePortAtStartAndOnEveryCommand relies on this to tell the start-up box from the box
    // of a later command.
    std::vector<std::pair<QString, MsgIcon>> out;
    for (const auto& b : boxes.shown) out.emplace_back(b.text, b.icon);
    boxes.shown.clear();
    return out;
  }
};

TEST_F(MainWindow, GetFillsTheValuePanelAndCountsTheBatchOnTheProgressBar) {
  DeviceConfig device = Steady();
  device.processCelsius = 12.3456;
  MakeLine({device});
  CMainDlg& w = Open();
  // Before any Get, the PV label holds the zero placeholder with the Celsius unit.
  EXPECT_EQ(Text(kPvLabel), QStringLiteral("0.0  °C"));
  std::vector<std::pair<int, int>> progress;
  // The previous write hook is kept so the wrapper can pass every write on; without the call to
  // feed, the simulated line would get no bytes and nothing would be answered.
  auto feed = log.onWrite;
  // Looked at once the command has been handed to the engine and the runner has shown it.
  log.onWrite = [&](const std::vector<std::uint8_t>& bytes) {
    loop.StartTimer(0,
                    [&] { progress.emplace_back(w.progress()->value(), w.progress()->maximum()); });
    feed(bytes);
  };
  QTest::mouseClick(GetDlgItem(&w, kGetButton), Qt::LeftButton);
  EXPECT_EQ(w.statusText(0), LangText("strCommunication"));
  ASSERT_TRUE(Finish());
  // The maximum of 4 for a three-command batch means each of the three writes sees the bar one
  // step further, and the fourth step comes only when the batch ends, as the next check shows.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}}));
  EXPECT_EQ(w.progress()->value(), 4);
  EXPECT_EQ(Text(kPvLabel), FormatFloat(hart.record.pv, 3) + QStringLiteral("  °C"));
  // The exact text follows the record, so this check also ties it to the configured 12.3456 and
  // guards against a record left at zero.
  EXPECT_TRUE(Text(kPvLabel).startsWith(QStringLiteral("12.34")));
  EXPECT_EQ(Text(kCurrentLabel), FormatFloat(hart.record.loopCurrent, 3));
  EXPECT_EQ(Text(kPercentLabel), FormatFloat(hart.record.percentOfRange, 3));
  // section('.', 1) takes the part after the first dot; a size of 3 means exactly three decimals
  // are shown.
  EXPECT_EQ(Text(kCurrentLabel).section('.', 1).size(), 3);
  EXPECT_EQ(w.statusText(0), LangText("strOpOK"));
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(MainWindow, SecondActionWhileBusyIsRefusedAndChangesNothing) {
  MakeLine();
  CMainDlg& w = Open();
  w.OnCommand(kCmdGet);
  // The batch is copied while the Get is running, so the refused Reset can be shown to have left
  // it untouched.
  const CommandBatch before = Batch();
  w.OnCommand(kCmdReset);
  const auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, LangText("strBusy"));
  EXPECT_FALSE(shown[0].first.isEmpty());
  EXPECT_EQ(shown[0].second, MsgIcon::Information);
  EXPECT_EQ(Batch().count, before.count);
  // The batch's second command is still command 1 of the Get, not a command of the Reset.
  EXPECT_EQ(Batch().commands[1], 1);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(w.lastAction(), kCmdGet);
}

TEST_F(MainWindow, NoOpenablePortAtStartAndOnEveryCommand) {
  MakeLine();
  // No COM port opens, so the probe at start finds none.
  log.portOpens = [](int) { return false; };
  CMainDlg& w = Open();
  auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, LangText("strPortFail"));
  EXPECT_EQ(shown[0].second, MsgIcon::Information);
  EXPECT_TRUE(w.portNames().isEmpty());
  EXPECT_EQ(hart.portNumber, 0);
  w.OnCommand(kCmdGet);
  shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, LangText("strPortFail"));
  // The same text as at start, but a command raises it with the Error icon, and the window does
  // not stay busy.
  EXPECT_EQ(shown[0].second, MsgIcon::Error);
  EXPECT_FALSE(Busy());
}

TEST_F(MainWindow, FailingCommandEndsTheBatchWithTheFailureBox) {
  quillonsim::LineFaults faults;
  // kAll silences every request, so the device never answers.
  faults.silent.kind = quillonsim::FaultWhen::Kind::kAll;
  MakeLine({Steady()}, faults);
  CMainDlg& w = Open();
  w.OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  const auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, LangText("strCommFail"));
  EXPECT_EQ(shown[0].second, MsgIcon::Information);
  EXPECT_EQ(w.statusText(0), LangText("strOpFail"));
  // Even on failure the bar is driven to its maximum.
  EXPECT_EQ(w.progress()->value(), w.progress()->maximum());
  EXPECT_EQ(log.writes.size(), 6u) << "command 0 six times; 1 and 2 never sent";
  // No answer reached the record, so the current label keeps its placeholder.
  EXPECT_EQ(Text(kCurrentLabel), QStringLiteral("0.0"));
}

TEST_F(MainWindow, SearchListsTheAnsweringAddresses) {
  DeviceConfig first = Steady();
  DeviceConfig second = Steady();
  // A second device at polling address 3 with its own id, so the search can find two addresses.
  second.pollingAddress = 3;
  second.deviceId = 0x5A0002;
  MakeLine({first, second});
  CMainDlg& w = Open();
  w.OnCommand(kCmdSearch);
  EXPECT_EQ(w.lastAction(), kCmdSearch);
  // A search needs far more virtual time than a Get, so a larger limit is passed to Finish.
  ASSERT_TRUE(Finish(120000));
  const auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  // The answering addresses follow the text, comma separated, lowest first here.
  EXPECT_EQ(shown[0].first, LangText("strFindMeter") + QStringLiteral(" 0, 3"));
  QComboBox* box = w.infoPage()->AddressBox();
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(1), QStringLiteral("3"));
  // The search fills the address box but leaves the selection, and the runner's target, at address
  // 0.
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(session.runner().target().pollingAddress, 0);
  EXPECT_EQ(w.progress()->value(), w.progress()->maximum());
}

TEST_F(MainWindow, SearchThatFindsNothingLeavesAddressZero) {
  quillonsim::LineFaults faults;
  faults.silent.kind = quillonsim::FaultWhen::Kind::kAll;
  MakeLine({Steady()}, faults);
  CMainDlg& w = Open();
  w.OnCommand(kCmdSearch);
  // With every address silent, the search needs still more virtual time.
  ASSERT_TRUE(Finish(200000));
  const auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  // With nothing found, the box has the bare text and no address list.
  EXPECT_EQ(shown[0].first, LangText("strFindMeter"));
  EXPECT_EQ(w.infoPage()->AddressBox()->currentText(), QStringLiteral("0"));
  EXPECT_EQ(session.runner().target().pollingAddress, 0);
}

TEST_F(MainWindow, StopDuringGetBreaksAndTheLateAnswerChangesNothing) {
  MakeLine();
  CMainDlg& w = Open();
  w.OnCommand(kCmdGet);
  loop.AdvanceBy(700 + 300);  // command 0 answered, command 1 in its response window
  w.OnCommand(kCmdStop);
  EXPECT_FALSE(Busy());
  EXPECT_EQ(w.statusText(0), LangText("strBreak"));
  const int position = w.progress()->value();
  // Ten virtual seconds give the late answer to command 1 time to arrive; it must reach no label,
  // no progress, no status and no box.
  loop.AdvanceBy(10000);
  EXPECT_EQ(Text(kPvLabel), QStringLiteral("0.0  °C"));
  EXPECT_EQ(w.progress()->value(), position);
  EXPECT_EQ(w.statusText(0), LangText("strBreak"));
  EXPECT_TRUE(TakeBoxes().empty());
  // The next action runs normally.
  w.OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_NE(Text(kPvLabel), QStringLiteral("0.0  °C"));
}

TEST_F(MainWindow, VersionBoxAndItsFailure) {
  MakeLine();
  CMainDlg& w = Open();
  w.OnCommand(kCmdVersion);
  ASSERT_TRUE(Finish());
  auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  // The box starts with the version label and the version the simulated device reports.
  EXPECT_TRUE(shown[0].first.startsWith(LangText("strVersion") + QStringLiteral("V2.15")));
  EXPECT_EQ(shown[0].second, MsgIcon::Information);
  EXPECT_EQ(w.statusText(0), LangText("strOpOK"));

  // A device that answers 0 but not 162.
  quillonsim::LineFaults faults;
  faults.silent.kind = quillonsim::FaultWhen::Kind::kAll;
  faults.silent.command = 162;
  // The line is rebuilt with these faults while the same window stays open.
  MakeLine({Steady()}, faults);
  w.OnCommand(kCmdVersion);
  ASSERT_TRUE(Finish());
  shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, LangText("strCommFail"));
  EXPECT_EQ(w.statusText(0), LangText("strOpFail"));
}

TEST_F(MainWindow, TabChangesStopAndShowTheTrendToolsOnlyOnTheTrendTab) {
  MakeLine();
  CMainDlg& w = Open();
  QAction* open = w.commandAction(kCmdTrendOpen);
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->isVisible());
  w.OnCommand(kCmdGet);
  // Index 4 is the trend tab; leaving the Get's tab mid-batch stops the runner and sets the break
  // status.
  w.tabs()->setCurrentIndex(4);
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(session.runner().stopped());
  EXPECT_EQ(w.statusText(0), LangText("strBreak"));
  EXPECT_TRUE(open->isVisible());
  EXPECT_TRUE(w.commandAction(kCmdTrendPercent)->isEnabled());
  QCoreApplication::processEvents();  // the toolbar lays out its widgets when it runs
  EXPECT_TRUE(w.periodBox()->isVisible());
  w.tabs()->setCurrentIndex(1);
  QCoreApplication::processEvents();
  EXPECT_FALSE(open->isVisible());
  EXPECT_FALSE(w.periodBox()->isVisible());
  EXPECT_EQ(hart.isOpen, 0) << "a tab change with nothing running closes the port";

  // The trend page's period follows the box even while its tab is not shown: index 8 gives 1800
  // and index 3 gives 30.
  w.periodBox()->setCurrentIndex(8);
  EXPECT_EQ(w.trendPage()->m_period, 1800);
  w.periodBox()->setCurrentIndex(3);
  EXPECT_EQ(w.trendPage()->m_period, 30);
}

// The record keeps one spelling of degrees Celsius; the Chinese window shows its own.
TEST_F(MainWindow, ChineseWindowShowsItsCelsiusAfterAGet) {
  // The language is stored before Open, so the window starts in Chinese.
  StoreSetting("Language", QStringLiteral("Simple Chinese"));
  DeviceConfig device = Steady();
  device.processCelsius = 12.3456;
  MakeLine({device});
  CMainDlg& w = Open();
  ASSERT_EQ(w.currentLanguage(), QStringLiteral("Simple Chinese"));
  QTest::mouseClick(GetDlgItem(&w, kGetButton), Qt::LeftButton);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(hart.record.pvUnitText, "°C");
  EXPECT_EQ(Text(kPvLabel), FormatFloat(hart.record.pv, 3) + QStringLiteral("  ℃"));
  EXPECT_TRUE(Text(kPvLabel).startsWith(QStringLiteral("12.34")));
  // The Chinese Celsius spelling is global state the window switched on; it is switched back so
  // later tests see the default.
  SetChineseCelsius(false);
}

TEST_F(MainWindow, LanguageSwitchRelabelsAndSwapsTheCelsiusText) {
  MakeLine();
  CMainDlg& w = Open();
  const int chinese =
      static_cast<int>(w.languages().names.indexOf(QStringLiteral("Simple Chinese")));
  // Language commands are kCmdFirstLanguage plus the index of the language in this list.
  const int english = static_cast<int>(w.languages().names.indexOf(QStringLiteral("English")));
  ASSERT_GE(chinese, 0);
  ASSERT_GE(english, 0);
  EXPECT_EQ(w.currentLanguage(), QStringLiteral("English")) << "the first file by name";
  const QString englishTab = w.tabs()->tabText(0);
  const QString englishFile = w.menuBar()->actions().at(0)->text();

  w.OnCommand(kCmdFirstLanguage + chinese);
  EXPECT_TRUE(ChineseCelsius());
  EXPECT_EQ(Text(kPvLabel), QStringLiteral("0.0  ℃"));
  EXPECT_NE(w.tabs()->tabText(0), englishTab);
  EXPECT_NE(w.menuBar()->actions().at(0)->text(), englishFile);
  // Control 1005 takes its text from the MainDlg section of the language file.
  EXPECT_EQ(Text(1005), LangText("MainDlg", "IDC_CMD_GETVARIN"));
  EXPECT_EQ(w.statusText(0), LangText("strReady"));
  // A language switch is stored at once.
  EXPECT_EQ(SettingsValue("Language"), QStringLiteral("Simple Chinese"));

  w.OnCommand(kCmdFirstLanguage + english);
  EXPECT_FALSE(ChineseCelsius());
  EXPECT_EQ(Text(kPvLabel), QStringLiteral("0.0  °C"));
  EXPECT_EQ(w.tabs()->tabText(0), englishTab);
}

TEST_F(MainWindow, PortsProbedChosenAndRemembered) {
  MakeLine();
  // Only COM1 and COM3 open, so the probe lists just those two.
  log.portOpens = [](int n) { return n == 1 || n == 3; };
  {
    CMainDlg& w = Open();
    EXPECT_EQ(w.portNames(), (QStringList{"COM1", "COM3"}));
    EXPECT_EQ(w.currentPort(), QStringLiteral("COM1"));
    EXPECT_EQ(w.statusText(1), QStringLiteral("COM1"));
    EXPECT_EQ(hart.portNumber, 1);
    EXPECT_TRUE(SettingsValue("Port").isEmpty()) << "nothing is written at start-up";
    // kCmdFirstPort plus 1 is the second listed port, COM3; only a choice from the menu writes the
    // Port setting.
    w.OnCommand(kCmdFirstPort + 1);
    EXPECT_EQ(hart.portNumber, 3);
    EXPECT_EQ(SettingsValue("Port"), QStringLiteral("COM3"));
    // Destroying the window makes the next Open read the settings afresh.
    window.reset();
  }
  EXPECT_EQ(Open().currentPort(), QStringLiteral("COM3"));
  window.reset();

  StoreSetting("Port", QStringLiteral("COM5"));
  EXPECT_EQ(Open().currentPort(), QStringLiteral("COM1")) << "a stored port that is gone";
  // The fallback does not overwrite the stored value.
  EXPECT_EQ(SettingsValue("Port"), QStringLiteral("COM5"));
  window.reset();

  // An overlong stored name also falls back to the first probed port.
  StoreSetting("Port", QString(300, QLatin1Char('C')));
  EXPECT_EQ(Open().currentPort(), QStringLiteral("COM1"));
}

}  // namespace

namespace {

TEST(AboutBox, ShowsTheSoftwareInformationAndDoesNotGrow) {
  const QString name = ReadProfileString(SoftInfPath(), "SoftInf", "Name");
  ASSERT_FALSE(name.isEmpty()) << "kxrfw.dat beside the program";
  // Two rounds check that building the dialog again shows the same texts, with nothing appended to
  // them.
  for (int round = 0; round < 2; ++round) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About ") + name);
    // The version line is the name, two spaces, then V2.08.
    EXPECT_EQ(GetItemText(GetDlgItem(&about, kAboutVersionLine)), name + QStringLiteral("  V2.08"));
    EXPECT_EQ(GetItemText(GetDlgItem(&about, kAboutMakerLine)),
              ReadProfileString(SoftInfPath(), "SoftInf", "Commpany"));
    EXPECT_FALSE(GetItemText(GetDlgItem(&about, 1)).isEmpty());
  }
}

}  // namespace
