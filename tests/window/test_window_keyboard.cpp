// The window without a mouse: the toolbar's version, web and trend tools have menu
// entries and shortcuts, and Tab leaves the sample list.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "EditListCtrl.h"
#include "Language.h"
#include "TrendPage.h"
#include "WindowFixture.h"

namespace {

class WindowKeyboard : public WindowTest {
 protected:
  // The menu entry of a command, never the toolbar's button.
  QAction* MenuEntry(int id) { return window->menuEntry(id); }
};

TEST_F(WindowKeyboard, EveryToolHasAMenuEntryWithAShortcut) {
  MakeWindow();
  // The nine tool commands. Each id is streamed into every failure message, so a failing assertion
  // names the command.
  for (int id : {kCmdVersion, kCmdWeb, kCmdTrendOpen, kCmdTrendSave, kCmdTrendList, kCmdTrendAll,
                 kCmdTrendPv, kCmdTrendCurrent, kCmdTrendPercent}) {
    QAction* entry = MenuEntry(id);
    // ASSERT stops at the first missing entry, because the next two lines dereference it.
    ASSERT_TRUE(entry) << id;
    EXPECT_FALSE(entry->shortcut().isEmpty()) << id;
    EXPECT_FALSE(entry->text().isEmpty()) << id;
  }
  // Labelled from the language file, like the rest of the menu.
  EXPECT_EQ(MenuEntry(kCmdTrendSave)->text(), LangText("Menu", "IDM_TREND_SAVE"));
}

TEST_F(WindowKeyboard, TheVersionShortcutReadsTheVersion) {
  MakeWindow();
  QTest::keyClick(window.get(), Qt::Key_I, Qt::ControlModifier);
  ASSERT_TRUE(Finish());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(boxes.shown[0].text.startsWith(LangText("strVersion")))
      << boxes.shown[0].text.toStdString();
}

TEST_F(WindowKeyboard, TrendShortcutsWorkOnTheTrendTabOnly) {
  MakeWindow();
  // Ctrl+L off the trend tab must neither show the list nor leave its entry enabled. The same key
  // after SelectTab shows it.
  QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_FALSE(window->trendPage()->listShown()) << "not on the sensor tab";
  EXPECT_FALSE(MenuEntry(kCmdTrendList)->isEnabled());
  SelectTab(kTrendTab);
  EXPECT_TRUE(MenuEntry(kCmdTrendList)->isEnabled());
  QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(window->trendPage()->listShown());
  EXPECT_TRUE(MenuEntry(kCmdTrendList)->isChecked());
  // The menu entry and the command's action must both end up checked, so the two stay in step.
  EXPECT_TRUE(window->commandAction(kCmdTrendList)->isChecked());
  QTest::keyClick(window.get(), Qt::Key_2, Qt::ControlModifier);  // record the PV
  EXPECT_TRUE(Busy());
  // Stops the PV recording started by Ctrl+2, so it does not keep running after the test.
  window->OnCommand(kCmdStop);
}

TEST_F(WindowKeyboard, TabLeavesTheSampleList) {
  MakeWindow();
  SelectTab(kTrendTab);
  window->OnCommand(kCmdTrendList);
  CEditListCtrl* list = window->trendPage()->sampleList();
  ASSERT_TRUE(list->isVisible());
  window->OnCommand(kCmdTrendAll);
  // Waits up to 60000 on the fixture's loop for three rows, then stops recording so no rows arrive
  // while focus is tested.
  ASSERT_TRUE(loop.AdvanceUntil([&] { return list->rowCount() >= 3; }, 60000));
  window->OnCommand(kCmdStop);
  list->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(list->hasFocus());
  // Sent to whichever widget holds focus, as a real keypress would be.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_FALSE(list->hasFocus()) << "Tab stayed in the list";
  // Focus goes back to the list so Shift+Tab starts from it too.
  list->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_FALSE(list->hasFocus()) << "Shift+Tab stayed in the list";
}

}  // namespace
