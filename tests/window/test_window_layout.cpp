// What the window looks like where a technician would see it go wrong: the shut family
// page, the status bar of a maximized window during a loop check, and the communication
// log's window. With QUILLON_SHOT_DIR set the tests leave their pictures there.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "CommLogWindow.h"
#include "FileDialog.h"
#include "Language.h"
#include "LoopCheckDialog.h"
#include "ReportActions.h"
#include "StatusPane.h"
#include "WindowFixture.h"

namespace {

constexpr int kUniversalTab = 5;

class WindowLayout : public WindowTest {
 protected:
  void TearDown() override {
    g_fileDialogHook = nullptr;
    WindowTest::TearDown();
  }
  static quillonsim::DeviceConfig Other() {
    quillonsim::DeviceConfig c = Steady();
    c.kind = quillonsim::DeviceKind::kUniversal7;
    return c;
  }
  static QString Suffix(const QString& language) {
    return language == QStringLiteral("English") ? QStringLiteral("en") : QStringLiteral("zh");
  }
  // The universal tab's Read, and the family pages as the page's watch then sets them.
  void ReadUniversal() {
    auto* page = qobject_cast<CUniversalPage*>(window->tabs()->widget(kUniversalTab));
    window->tabs()->setCurrentIndex(kUniversalTab);
    Click(page, universal_page::kRead);
    ASSERT_TRUE(Finish());
    QApplication::processEvents();  // the rest of the read follows command 0's answer
    ASSERT_TRUE(Finish());
    page->UpdateFamilyPages();
  }
  // `picture` as NAME.png in QUILLON_SHOT_DIR, when it is set.
  static void Keep(const QPixmap& picture, const QString& name) {
    const QString dir = qEnvironmentVariable("QUILLON_SHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    picture.save(QDir(dir).filePath(name + QStringLiteral(".png")));
  }
  // The window with `dialog` drawn over it where it stands.
  QPixmap WindowWith(QWidget* dialog) {
    QApplication::processEvents();
    QPixmap picture = window->grab();
    if (dialog) {
      QPainter painter(&picture);
      painter.drawPixmap(dialog->geometry().topLeft() - window->geometry().topLeft(),
                         dialog->grab());
    }
    return picture;
  }
};

// The banner of a family page shut for another maker's device covers no field, and
// the page's "Read first" line is gone while there is no Read to press.
TEST_F(WindowLayout, TheShutFamilyPageKeepsItsFieldsInSight) {
  for (const QString language : {QStringLiteral("English"), QStringLiteral("Simple Chinese")}) {
    SCOPED_TRACE(language.toStdString());
    MakeWindow({Other()}, {}, language);
    QWidget* page = window->sensorPage();
    auto* note = Item<QLabel>(page, sensor_page::kUnreadNote);
    EXPECT_TRUE(note->isVisibleTo(page)) << "nothing read yet";
    ReadUniversal();
    window->tabs()->setCurrentIndex(kSensorTab);
    QApplication::processEvents();

    auto* banner = Item<QLabel>(page, universal_page::kFamilyReason);
    ASSERT_TRUE(banner->isVisibleTo(page));
    EXPECT_FALSE(page->isEnabled());
    EXPECT_FALSE(note->isVisibleTo(page)) << "no Read to press on a shut page";
    EXPECT_TRUE(page->rect().contains(banner->geometry())) << "whole on the page";
    // Neither the Work Mode box (its title and radios) nor any other field is under it.
    for (QWidget* child : page->findChildren<QWidget*>()) {
      if (child == banner || child == note || !child->isVisibleTo(page)) continue;
      const QRect at(child->mapTo(page, QPoint(0, 0)), child->size());
      EXPECT_FALSE(banner->geometry().intersects(at))
          << child->objectName().toStdString() << " " << GetItemText(child).toStdString();
    }
    Keep(WindowWith(nullptr), QStringLiteral("family-page-shut-") + Suffix(language));

    // The family's own device opens the page again, with its note.
    MakeLine({Steady()});
    ReadUniversal();
    EXPECT_TRUE(page->isEnabled());
    EXPECT_FALSE(banner->isVisibleTo(page));
    EXPECT_TRUE(note->isVisibleTo(page));
    window.reset();
  }
}

// A larger window (maximized on a large screen) grows nothing of the status bar: the
// red "loop current fixed" pane of a running loop check stays one line.
TEST_F(WindowLayout, TheLoopCheckInAMaximizedWindowKeepsTheStatusBarOneLine) {
  for (const QString language : {QStringLiteral("English"), QStringLiteral("Simple Chinese")}) {
    SCOPED_TRACE(language.toStdString());
    MakeWindow({Steady()}, {}, language);
    // As maximized on a screen larger than the window.
    const QSize normal = window->size();
    const QSize room = window->screen()->availableGeometry().size();
    window->resize(std::max(normal.width(), room.width()), std::max(normal.height(), room.height()));
    QApplication::processEvents();
    ASSERT_GE(window->height(), normal.height() + 100);

    window->commandAction(kCmdLoopCheck)->trigger();
    CLoopCheckDialog* check = CReportActions::Of(window.get())->loopCheckDialog();
    ASSERT_TRUE(check);
    boxes.answers = {MsgResult::Yes};
    Click(check, kLcStart);
    ASSERT_TRUE(Finish());
    ASSERT_TRUE(line->Device(0).InFixedCurrent());
    QApplication::processEvents();

    CDeviceStatusPane* pane = window->deviceStatusPane();
    ASSERT_TRUE(pane->loopFixedShown());
    ASSERT_TRUE(pane->isVisible());
    const int lineHeight = pane->fontMetrics().height();
    EXPECT_LE(pane->height(), 2 * lineHeight + 8) << "a red block " << pane->height() << " px tall";
    EXPECT_GE(pane->mapTo(window.get(), QPoint(0, pane->height())).y(), window->height() - 8)
        << "the status bar stays at the bottom";
    check->move(window->geometry().center() - check->rect().center());
    Keep(WindowWith(check), QStringLiteral("loop-check-maximized-") + Suffix(language));

    Click(check, kLcCancel);
    ASSERT_TRUE(Finish());
    QApplication::processEvents();
    window.reset();
  }
}

// The log opens whole on the screen, Escape closes it, and a name typed without an
// extension is saved as text with ".txt".
TEST_F(WindowLayout, TheCommunicationLogOpensOnScreenClosesOnEscapeAndSavesAsTxt) {
  MakeWindow();
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  const QRect room = window->screen()->availableGeometry();
  window->move(room.right() - window->width() / 2, room.bottom() - window->height() / 2);
  window->OnCommand(kCmdCommLog);
  CCommLogWindow* log = nullptr;  // a plain widget class: found by its C++ type
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = dynamic_cast<CCommLogWindow*>(w); found && found->isVisible()) log = found;
  ASSERT_TRUE(log);
  QApplication::processEvents();
  EXPECT_TRUE(room.contains(log->frameGeometry()))
      << log->frameGeometry().x() << "," << log->frameGeometry().y() << " "
      << log->frameGeometry().width() << "x" << log->frameGeometry().height() << " on "
      << room.width() << "x" << room.height();

  QTemporaryDir dir;
  g_fileDialogHook = [&](const FileDialogRequest&) { return dir.filePath(QStringLiteral("commlog")); };
  QTest::mouseClick(log->saveTextButton(), Qt::LeftButton);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("commlog.txt"))));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("commlog"))));
  g_fileDialogHook = [&](const FileDialogRequest&) { return dir.filePath(QStringLiteral("a.log")); };
  QTest::mouseClick(log->saveTextButton(), Qt::LeftButton);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("a.log")))) << "a name's own extension";

  QPointer<CCommLogWindow> alive(log);
  log->activateWindow();
  QTest::keyClick(log->list(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(!alive || !alive->isVisible());
  EXPECT_TRUE(window->isVisible()) << "the main window stays";
}

}  // namespace
