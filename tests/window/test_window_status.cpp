// What the main window says about the present: values the last exchange did not confirm
// look old, every status tells what is true now and in the language now chosen, and a
// long status never widens the window.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QStatusBar>
#include <QTest>
#include <map>

#include "ColorLabel.h"
#include "Language.h"
#include "StatusPane.h"
#include "WindowFixture.h"

namespace {

using quillonsim::DeviceConfig;
using quillonsim::FaultWhen;
using quillonsim::LineFaults;

// Fixture with helpers for the status tests: value labels looked up by id, a fault set for a
// transmitter that stops answering, and language choice through the menu command.
class WindowStatus : public WindowTest {
 protected:
  // qobject_cast gives null when the item is not a CColorLabel, so every id passed here must name
  // a colour label before the result is dereferenced.
  CColorLabel* Label(int id) { return qobject_cast<CColorLabel*>(GetDlgItem(window.get(), id)); }
  static LineFaults Silent() {
    LineFaults faults;
    faults.silent.kind = FaultWhen::Kind::kAll;
    return faults;
  }
  // The language commands are taken to run consecutively from kCmdFirstLanguage in the order of
  // the names list, so the list index is the command offset.
  void ChooseLanguage(const QString& name) {
    const int index = window->languages().names.indexOf(name);
    ASSERT_GE(index, 0) << name.toStdString();
    window->OnCommand(kCmdFirstLanguage + index);
  }
};

TEST_F(WindowStatus, AFailedGetGreysTheValuesAndTellsTheLastGoodReading) {
  MakeWindow();
  EXPECT_TRUE(window->valuesStale()) << "nothing read yet";
  EXPECT_EQ(Label(kPvLabel)->toolTip(), LangText("strValueNone"));
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(window->valuesStale());
  const QString pv = Text(kPvLabel);
  const QColor fresh = Label(kPvLabel)->foreColor();
  // Takes the tooltip's last space-separated word minus its final character; the size check of 8
  // expects this to leave the HH:MM:SS time of the good reading.
  const QString at = Label(kPvLabel)->toolTip().section(' ', -1).chopped(1);  // "HH:MM:SS"
  EXPECT_EQ(at.size(), 8) << Label(kPvLabel)->toolTip().toStdString();
  // While values are fresh the group caption holds no time, so the later contains check shows that
  // the failure is what added it.
  EXPECT_FALSE(Text(kValueGroup).contains(at));

  MakeLine({Steady()}, Silent());  // the transmitter stops answering
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  boxes.shown.clear();
  EXPECT_TRUE(window->valuesStale());
  EXPECT_EQ(Text(kPvLabel), pv) << "the old value stays, marked as old";
  // All three value labels must lose the fresh colour and name the same last good time.
  for (int id : {kPvLabel, kCurrentLabel, kPercentLabel}) {
    EXPECT_NE(Label(id)->foreColor(), fresh) << id;
    EXPECT_EQ(Label(id)->toolTip(), LangTextOr("strValueStale", "", at)) << id;
  }
  EXPECT_TRUE(Text(kValueGroup).contains(at)) << Text(kValueGroup).toStdString();

  // A default line answers again, so the next Get clears staleness and the caption returns to its
  // plain language text.
  MakeLine();
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(window->valuesStale());
  EXPECT_EQ(Label(kPvLabel)->foreColor(), fresh);
  EXPECT_EQ(Text(kValueGroup), LangText("MainDlg", "IDC_STA_INF1"));
}

TEST_F(WindowStatus, StopWhileACommandIsOnTheLineMarksTheValuesOld) {
  MakeWindow();
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  window->OnCommand(kCmdGet);
  // After 1000 ms of virtual time the second Get is still on the line, so Stop interrupts an
  // exchange rather than finding the window idle.
  loop.AdvanceBy(1000);  // command 1 on the line
  window->OnCommand(kCmdStop);
  EXPECT_TRUE(window->valuesStale());
}

// The progress bar of a search goes with the addresses asked: a sixteenth further at
// each, never stuck halfway.
TEST_F(WindowStatus, SearchProgressFollowsTheAddressAsked) {
  MakeWindow();
  // Keyed by address, so each address keeps only the last progress seen while it was being polled.
  std::map<int, std::pair<int, int>> atAddress;  // address -> (value, maximum) while asked
  window->OnCommand(kCmdSearch);
  // The predicate runs as virtual time advances, for up to 200000 ms; it samples the bar while
  // busy and returns true once the search ends.
  ASSERT_TRUE(loop.AdvanceUntil(
      [&] {
        if (!Busy()) return true;
        const QProgressBar* bar = window->progress();
        atAddress[session.runner().target().pollingAddress] = {bar->value(), bar->maximum()};
        return false;
      },
      200000));
  // Sixteen distinct addresses must be seen, each showing its own number over 16: address 0 shows
  // 0/16 and address 15 shows 15/16.
  ASSERT_EQ(atAddress.size(), 16u);
  for (const auto& [address, progress] : atAddress) {
    SCOPED_TRACE(address);
    EXPECT_EQ(progress.second, 16);
    EXPECT_EQ(progress.first, address);
  }
  EXPECT_EQ(window->progress()->value(), window->progress()->maximum()) << "done";
}

TEST_F(WindowStatus, SearchEndsSayingWhatItFoundNotTheLastAddressAsked) {
  DeviceConfig second = Steady();
  second.pollingAddress = 3;
  second.deviceId = 0x5A0002;
  MakeWindow({Steady(), second});
  QStringList seen;
  // Wraps the existing write hook to record the status text at each write, then forwards the bytes
  // so the line still receives them.
  auto feed = log.onWrite;
  log.onWrite = [&](const std::vector<std::uint8_t>& bytes) {
    seen << window->statusText(0);
    feed(bytes);
  };
  window->OnCommand(kCmdSearch);
  ASSERT_TRUE(Finish(120000));
  // While it runs: the addresses that answered, never a number that reads as a count.
  EXPECT_TRUE(seen.contains(LangTextOr("strSearchAt", "", "1", "0")))
      << seen.join('\n').toStdString();
  // By the time address 5 is asked, both the default device and the one at address 3 have
  // answered.
  EXPECT_TRUE(seen.contains(LangTextOr("strSearchAt", "", "5", "0, 3")));
  EXPECT_EQ(window->statusText(0), LangTextOr("strSearchDone", "", "0, 3"));
  EXPECT_TRUE(window->valuesStale());

  MakeLine({Steady()}, Silent());
  seen.clear();
  // Installs the recording wrapper again over the hook in place after MakeLine.
  feed = log.onWrite;
  log.onWrite = [&](const std::vector<std::uint8_t>& bytes) {
    seen << window->statusText(0);
    feed(bytes);
  };
  window->OnCommand(kCmdSearch);
  ASSERT_TRUE(Finish(200000));
  // When no device has answered, the found list is shown as the strSearchNone text.
  EXPECT_TRUE(seen.contains(LangTextOr("strSearchAt", "", "1", LangText("strSearchNone"))));
  EXPECT_EQ(window->statusText(0), LangText("strSearchDoneNone"));
}

TEST_F(WindowStatus, APortThatCannotBeOpenedIsNotDone) {
  MakeWindow();
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  ASSERT_EQ(window->statusText(0), LangText("strOpOK"));
  // Stopping while idle closes the port, so the next Get must reopen it and meets the refusing
  // portOpens hook.
  window->OnCommand(kCmdStop);  // idle: the port is closed
  log.portOpens = [](int) { return false; };
  window->OnCommand(kCmdGet);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(window->statusText(0), LangText("strNoPort"));
  EXPECT_FALSE(LangText("strNoPort").isEmpty());
  EXPECT_TRUE(window->valuesStale());
}

TEST_F(WindowStatus, ALanguageChangeSaysTheStatusAgainAtOnce) {
  MakeWindow({Steady()}, {}, QStringLiteral("English"));
  // The first answer reports the cold start, so a second Get is needed to reach the plain OK
  // status.
  for (int i = 0; i < 2; ++i) {  // the first answer after power-up reports the cold start
    window->OnCommand(kCmdGet);
    ASSERT_TRUE(Finish());
  }
  EXPECT_EQ(window->statusText(0), QStringLiteral("Done."));
  EXPECT_EQ(window->deviceStatusPane()->text(), QStringLiteral("Device status OK"));
  ChooseLanguage(QStringLiteral("Simple Chinese"));
  EXPECT_EQ(window->statusText(0), QStringLiteral("操作成功。"));
  EXPECT_EQ(window->deviceStatusPane()->text(), QStringLiteral("仪表状态正常"));
  EXPECT_TRUE(Label(kPvLabel)->toolTip().startsWith(QStringLiteral("于 ")))
      << Label(kPvLabel)->toolTip().toStdString();
}

TEST_F(WindowStatus, ALongStatusIsCutNotWidened) {
  LineFaults faults;
  // A warning on every command: the status carries three sentences of it.
  faults.responseCodes.push_back({8, FaultWhen{FaultWhen::Kind::kAll, 0, -1}});
  MakeWindow({Steady()}, faults);
  const int width = window->width();
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  // Lets pending layout and elision run before the widths are measured.
  QApplication::processEvents();
  const QString whole = window->statusText(0);
  ASSERT_TRUE(whole.startsWith(LangText("strOpOK")));
  CElidedLabel* pane = window->messagePane();
  // The whole text is wider than the window in the pane's font, so keeping the window width
  // requires the pane to elide it.
  ASSERT_GT(pane->fontMetrics().horizontalAdvance(whole), width) << "long enough to matter";
  EXPECT_EQ(window->width(), width);
  EXPECT_LE(pane->geometry().right(), window->width());
  EXPECT_TRUE(pane->elided());
  EXPECT_EQ(pane->toolTip(), whole);
}

}  // namespace
