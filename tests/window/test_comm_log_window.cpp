// The communication log window on the real main window, the real engine and the
// simulated transmitter: opened from the Device menu, driven by mouse and keys.
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <QTreeWidget>

#include "CommLogWindow.h"
#include "WindowFixture.h"

namespace {

using Kind = quillonsim::FaultWhen::Kind;

class CommLogWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    session.log().Clear();
  }
  void TearDown() override {
    if (logWindow) logWindow->close();
    delete logWindow.data();
    WindowTest::TearDown();
  }

  // Device > Communication log, as the user chooses it.
  CCommLogWindow* OpenLog() {
    window->menuEntry(kCmdCommLog)->trigger();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* found = dynamic_cast<CCommLogWindow*>(w); found && found->isVisible()) logWindow = found;
    }
    if (logWindow) {
      logWindow->resize(900, 260);
      EXPECT_TRUE(QTest::qWaitForWindowExposed(logWindow.data()));
      QApplication::processEvents();
    }
    return logWindow.data();
  }

  QStringList Column(int column) const {
    QStringList out;
    QTreeWidget* list = logWindow->list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
  }

  void ClickRow(int row, Qt::KeyboardModifiers mods = {}) {
    QTreeWidget* list = logWindow->list();
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
  }

  QPointer<CCommLogWindow> logWindow;
};

TEST_F(CommLogWindowTest, ShowsGetAndFailureNewestAtTheBottomFiltersCopiesAndSaves) {
  quillonsim::LineFaults faults;
  faults.badChecksum = {Kind::kFirst, 0, 1};  // the first answer to command 1 is damaged
  MakeWindow({Steady()}, faults);
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  ASSERT_NE(OpenLog(), nullptr);
  EXPECT_FALSE(logWindow->isModal());
  // No heading is cut short by its column ("Direction" over "TX").
  const QHeaderView* header = logWindow->list()->header();
  for (int c = 0; c < 4; ++c) EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << c;
  EXPECT_EQ(Column(1), (QStringList{"TX", "RX", "TX", "RX", "TX", "RX", "TX", "RX"}));
  EXPECT_TRUE(Column(2)[2].startsWith("1 ")) << Column(2)[2].toStdString();
  // What the damaged frame said is shown beside why it was turned away.
  EXPECT_EQ(Column(3)[3], QStringLiteral("rejected: checksum (RC 0 Success; status: OK)"));
  EXPECT_EQ(Column(3)[4], QStringLiteral("attempt 2"));
  EXPECT_TRUE(Column(3)[7].startsWith("RC 0 Success")) << Column(3)[7].toStdString();
  EXPECT_TRUE(Column(4)[7].startsWith("[5 FF] 86")) << Column(4)[7].toStdString();
  // The verdict's tip, worded when the mouse rests on it: the request's windows, and
  // for an answer when it came.
  auto tipOf = [this](int row) {
    QTreeWidget* list = logWindow->list();
    const QRect cell = list->visualRect(list->model()->index(row, 3));
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->viewport(), &help);
    return QToolTip::text();
  };
  EXPECT_TRUE(tipOf(0).startsWith("tx ")) << tipOf(0).toStdString();
  EXPECT_TRUE(tipOf(1).startsWith("+")) << tipOf(1).toStdString();

  // A device that never answers: six transmissions, the newest row last.
  target.pollingAddress = 9;
  EXPECT_EQ(Run(0), 0);
  target.pollingAddress = 0;
  logWindow->Refresh();
  ASSERT_EQ(logWindow->list()->topLevelItemCount(), 14);
  EXPECT_EQ(Column(3).last(), QStringLiteral("attempt 6"));

  // Failures only: the damaged answer and every retransmission.
  QTest::mouseClick(logWindow->failuresOnly(), Qt::LeftButton, {},
                    QPoint(4, logWindow->failuresOnly()->height() / 2));
  ASSERT_TRUE(logWindow->failuresOnly()->isChecked());
  QStringList firstWords;
  for (const QString& r : Column(3)) firstWords << r.section(QLatin1Char(' '), 0, 1);
  EXPECT_EQ(firstWords, (QStringList{"rejected: checksum", "attempt 2", "attempt 2", "attempt 3",
                                    "attempt 4", "attempt 5", "attempt 6"}));
  QTest::mouseClick(logWindow->failuresOnly(), Qt::LeftButton, {},
                    QPoint(4, logWindow->failuresOnly()->height() / 2));

  // Command 1 alone: "All commands", then 0, 1, 2 in the filter.
  logWindow->commandFilter()->setFocus();
  QTest::keyClick(logWindow->commandFilter(), Qt::Key_Down);
  QTest::keyClick(logWindow->commandFilter(), Qt::Key_Down);
  EXPECT_EQ(Column(1), (QStringList{"TX", "RX", "TX", "RX"}));
  for (const QString& c : Column(2)) EXPECT_TRUE(c.startsWith("1 ")) << c.toStdString();

  // Copy the two answers.
  ClickRow(1);
  ClickRow(3, Qt::ControlModifier);
  QTest::mouseClick(logWindow->copyButton(), Qt::LeftButton);
  const QStringList copied = QApplication::clipboard()->text().split('\n');
  ASSERT_EQ(copied.size(), 2);
  EXPECT_TRUE(copied[0].contains("rejected: checksum"));
  EXPECT_TRUE(copied[1].contains("RC 0 Success"));

  // Saved as the filter shows them, as text lines and as CSV with its header.
  const QString text = settingsDir.filePath("log.txt");
  const QString csv = settingsDir.filePath("log.csv");
  ASSERT_TRUE(logWindow->SaveText(text));
  ASSERT_TRUE(logWindow->SaveCsv(csv));
  QFile t(text), c(csv);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  ASSERT_TRUE(c.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(t.readAll()).split('\n', Qt::SkipEmptyParts);
  const QStringList rows = QString::fromUtf8(c.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[1].contains(" RX 1 ") && lines[1].contains("rejected: checksum"));
  ASSERT_EQ(rows.size(), 5);
  EXPECT_TRUE(rows[0].startsWith("wall_time,monotonic_ms,direction,command"));
  EXPECT_TRUE(rows[2].contains(",RX,1,") && rows[2].contains(",rejected,checksum,"));
}

// A Read cut short by an unplugged line: the request on the line gets its outcome, and
// "Failures only" shows it.
TEST_F(CommLogWindowTest, ARequestCutShortByALostPortEndsAsPortLost) {
  quillonsim::LineFaults faults;
  faults.silent = quillonsim::FaultWhen{Kind::kAll, 0, 1};  // command 1 waits for its answer
  MakeWindow({Steady()}, faults);
  ASSERT_TRUE(OpenLog());
  window->OnCommand(kCmdGet);  // reads the live values
  loop.AdvanceBy(1200);       // command 1 under way
  hart.OnLinkLost();
  ASSERT_TRUE(Finish());
  logWindow->Refresh();
  const QStringList results = Column(3);
  const QStringList directions = Column(1);
  ASSERT_GE(results.size(), 3);
  const QString lost = LangText("strLogPortLost");
  ASSERT_FALSE(lost.isEmpty());
  EXPECT_EQ(results.back(), lost) << results.join('\n').toStdString();
  EXPECT_EQ(directions.back(), QStringLiteral("--"));
  EXPECT_TRUE(Column(2).back().startsWith(QStringLiteral("1 "))) << "the command that was cut short";
  EXPECT_EQ(results.count(lost), 1) << "once, for the request on the line";

  QTest::mouseClick(logWindow->failuresOnly(), Qt::LeftButton);
  ASSERT_TRUE(logWindow->failuresOnly()->isChecked());
  EXPECT_EQ(Column(3), QStringList{lost});
}

TEST_F(CommLogWindowTest, FollowsTheNewestUnlessScrolledUp) {
  MakeWindow();
  for (int i = 0; i < 4; ++i) {
    window->OnCommand(kCmdGet);
    ASSERT_TRUE(Finish());
  }
  ASSERT_NE(OpenLog(), nullptr);
  logWindow->Rebuild();  // laid out at its size now
  QApplication::processEvents();
  QScrollBar* bar = logWindow->list()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "too few rows to scroll";
  EXPECT_EQ(bar->value(), bar->maximum());

  QTest::keyClick(bar, Qt::Key_Home);  // the user scrolls to the top
  ASSERT_EQ(bar->value(), 0);
  ASSERT_EQ(Run(0), 1);  // a new entry: command 0 finds the device this fixture asks
  logWindow->Refresh();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);  // the user is reading: the list stays put

  QTest::keyClick(bar, Qt::Key_End);
  ASSERT_EQ(bar->value(), bar->maximum());
  const int before = bar->maximum();
  ASSERT_EQ(Run(2), 1);
  logWindow->Refresh();
  QApplication::processEvents();
  EXPECT_GT(bar->maximum(), before);
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
