// The window keeps its writes in the device history and chooses the database in
// Environment > Device History Database...; a database that cannot keep a record
// leaves the write done and says so without holding the window.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "DeviceHistory.h"
#include "HistoryChoice.h"
#include "HistoryDbDialog.h"
#include "WindowFixture.h"

using namespace records;

namespace {

class HistoryWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(data.isValid());
    previousData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  }
  void TearDown() override {
    WindowTest::TearDown();
    qputenv("XDG_DATA_HOME", previousData_);
  }
  QByteArray previousData_;

  // Reads the identification, then writes `tag` from the Device Info page.
  void WriteTag(const QString& tag) {
    SelectTab(kInfoTab);
    QWidget* page = window->infoPage();
    Click(page, info_page::kReadInfo);
    ASSERT_TRUE(Finish());
    Type(page, info_page::kTag, tag);
    Click(page, info_page::kUpdateInfo);
    ASSERT_TRUE(Finish());
  }

  QTemporaryDir data;
};

TEST_F(HistoryWindow, AWriteOfTheWindowIsKept) {
  MakeWindow();
  WriteTag(QStringLiteral("TT505"));
  CDeviceHistory h;
  ASSERT_TRUE(h.Open(DatabaseLocator::Default()));
  EXPECT_TRUE(h.description().startsWith(data.path()));
  const auto changes = h.Changes({});
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes.value.size(), 1u);
  EXPECT_EQ(changes.value[0].field, "tag");
  EXPECT_EQ(changes.value[0].oldValue, "TT101");
  EXPECT_EQ(changes.value[0].newValue, "TT505");
  EXPECT_EQ(changes.value[0].origin.program, "window");
  EXPECT_EQ(changes.value[0].origin.place, window->statusText(1));
  EXPECT_FALSE(window->findChild<QMessageBox*>(QStringLiteral("historyFailBox")));
}

TEST_F(HistoryWindow, ADatabaseThatCannotKeepIsSaidAndTheWriteStands) {
  QFile blocker(data.filePath(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  StoreSetting("Database", data.filePath(QStringLiteral("blocker/history.sqlite")));
  MakeWindow();
  WriteTag(QStringLiteral("TT606"));
  EXPECT_FALSE(Busy());
  // The device has the new tag.
  QWidget* page = window->infoPage();
  Type(page, info_page::kTag, QString());
  Click(page, info_page::kReadInfo);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(Text(page, info_page::kTag), "TT606");
  EXPECT_EQ(CHistoryChoice::Of(window.get())->recorder().failedCount(), 1);
  auto* box = window->findChild<QMessageBox*>(QStringLiteral("historyFailBox"));
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(box->isModal());
  EXPECT_TRUE(box->text().contains(QLatin1String("blocker"))) << box->text().toStdString();
  box->close();
}

TEST_F(HistoryWindow, TheDialogKeepsAServerAddressButNeverAPassword) {
  MakeWindow();
  CHistoryChoice* choice = CHistoryChoice::Of(window.get());
  ASSERT_TRUE(choice);
  CHistoryDbDialog dialog(window.get(), choice->recorder().locator());
  auto* server = dialog.findChild<QRadioButton*>(QStringLiteral("historyServer"));
  auto* address = dialog.findChild<QLineEdit*>(QStringLiteral("historyAddress"));
  auto* result = dialog.findChild<QLabel*>(QStringLiteral("historyResult"));
  ASSERT_TRUE(server && address && result);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_FALSE(address->isEnabled());
  QTest::mouseClick(server, Qt::LeftButton, {}, QPoint(6, server->height() / 2));
  EXPECT_TRUE(address->isEnabled());
  address->setText(QStringLiteral("postgresql://anna:secret@db.plant.local/quillon"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);  // still open: it is refused
  EXPECT_TRUE(result->text().contains(QLatin1String("password"))) << result->text().toStdString();
  address->setText(QStringLiteral("postgresql://anna@db.plant.local:5433/quillon"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.chosen().host, "db.plant.local");

  // Through the menu: the choice is stored and used from the next record on.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<CHistoryDbDialog*>(w)) {
        d->findChild<QRadioButton*>(QStringLiteral("historyServer"))->setChecked(true);
        d->findChild<QLineEdit*>(QStringLiteral("historyAddress"))
            ->setText(QStringLiteral("postgresql://anna@db.plant.local:5433/quillon"));
        d->accept();
      }
  });
  choice->Choose();
  EXPECT_EQ(SettingsValue("Database"), "postgresql://anna@db.plant.local:5433/quillon");
  EXPECT_EQ(choice->recorder().locator().port, 5433);
}

}  // namespace
