// What the main window says in its status bar: a long status never widens the window.
#include <gtest/gtest.h>

#include <QStatusBar>
#include <QTest>

#include "ColorLabel.h"
#include "Language.h"
#include "StatusPane.h"
#include "WindowFixture.h"

namespace {

using quillonsim::DeviceConfig;
using quillonsim::FaultWhen;
using quillonsim::LineFaults;

class WindowStatus : public WindowTest {
 protected:
  CColorLabel* Label(int id) { return qobject_cast<CColorLabel*>(GetDlgItem(window.get(), id)); }
  static LineFaults Silent() {
    LineFaults faults;
    faults.silent.kind = FaultWhen::Kind::kAll;
    return faults;
  }
  void ChooseLanguage(const QString& name) {
    const int index = window->languages().names.indexOf(name);
    ASSERT_GE(index, 0) << name.toStdString();
    window->OnCommand(kCmdFirstLanguage + index);
  }
};

TEST_F(WindowStatus, ALongStatusIsCutNotWidened) {
  LineFaults faults;
  // A warning on every command: the status carries three sentences of it.
  faults.responseCodes.push_back({8, FaultWhen{FaultWhen::Kind::kAll, 0, -1}});
  MakeWindow({Steady()}, faults);
  const int width = window->width();
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  QApplication::processEvents();
  const QString whole = window->statusText(0);
  ASSERT_TRUE(whole.startsWith(LangText("strOpOK")));
  CElidedLabel* pane = window->messagePane();
  ASSERT_GT(pane->fontMetrics().horizontalAdvance(whole), width) << "long enough to matter";
  EXPECT_EQ(window->width(), width);
  EXPECT_LE(pane->geometry().right(), window->width());
  EXPECT_TRUE(pane->elided());
  EXPECT_EQ(pane->toolTip(), whole);
}

}  // namespace
