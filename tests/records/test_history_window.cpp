// The window keeps its writes in the device history and chooses the database in
// Environment > Device History Database...; a database that cannot keep a record
// leaves the write done and says so without holding the window.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QElapsedTimer>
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
#include "PgCluster.h"
#include "TcpProxy.h"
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
  EXPECT_EQ(CHistoryChoice::Of(window.get())->recorder().Settle(10000).waiting, 0);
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

// Times what recording takes of the window's thread.
struct TimedObserver : hart::IWriteObserver {
  hart::IWriteObserver* inner = nullptr;
  qint64 longestMs = 0;
  int writes = 0;
  void OnWrite(const hart::WriteReport& report) override {
    QElapsedTimer t;
    t.start();
    inner->OnWrite(report);
    longestMs = std::max(longestMs, t.elapsed());
    ++writes;
  }
};

// Runs the window's event loop until `done` (or `ms` passed); the longest the loop went
// without turning, in milliseconds.
template <class Done>
qint64 LongestStall(Done done, int ms) {
  QElapsedTimer clock, since;
  clock.start();
  since.start();
  qint64 longest = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, since.restart());
  });
  tick.start();
  while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  longest = std::max(longest, since.elapsed());
  return longest;
}

TEST_F(HistoryWindow, AServerThatStallsHoldsNeitherTheWriteNorTheWindow) {
  recordstest::PgCluster server;
  server.UsePort(recordstest::PgCluster::kPort + 1);  // beside the records suite's own
  QString error;
  ASSERT_TRUE(server.Start(error)) << error.toStdString();
  const DatabaseLocator direct = server.NewDatabase(QStringLiteral("windowstall"), error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  recordstest::TcpProxy proxy(
      server.socketPath().toStdString());
  DatabaseLocator viaProxy = direct;
  viaProxy.host = QStringLiteral("127.0.0.1");
  viaProxy.port = proxy.port();
  StoreSetting("Database", viaProxy.Text());
  MakeWindow();
  CHistoryChoice* choice = CHistoryChoice::Of(window.get());
  ASSERT_TRUE(choice);
  WriteTag(QStringLiteral("TT701"));
  ASSERT_EQ(choice->recorder().Settle(15000).waiting, 0) << choice->recorder().WaitingText().toStdString();

  proxy.Stall(true);
  TimedObserver timed;
  timed.inner = &choice->recorder();
  choice->watch().SetObserver(&timed);
  WriteTag(QStringLiteral("TT702"));
  EXPECT_FALSE(Busy());
  EXPECT_EQ(timed.writes, 1);
  EXPECT_LT(timed.longestMs, 100);
  // The status pane says that the change waits, and where; the loop never stalls.
  auto says = [&](const char* words) {
    return [this, words] { return window->statusText(0).contains(QLatin1String(words)); };
  };
  EXPECT_LT(LongestStall(says("waits for the device history"), 15000), 100);
  EXPECT_TRUE(window->statusText(0).contains(QLatin1String("1 record waits")))
      << window->statusText(0).toStdString();
  EXPECT_FALSE(window->findChild<QMessageBox*>(QStringLiteral("historyFailBox")));

  proxy.Stall(false);
  EXPECT_LT(LongestStall(says("in the device history now"), 15000), 100);
  EXPECT_TRUE(choice->waitingShown().isEmpty()) << window->statusText(0).toStdString();
  choice->watch().SetObserver(&choice->recorder());
  {
    CDeviceHistory h;
    ASSERT_TRUE(h.Open(direct));
    std::vector<QString> tags;
    for (const ChangeRecord& c : h.Changes({}).value) tags.push_back(c.newValue);
    EXPECT_EQ(tags, (std::vector<QString>{"TT701", "TT702"}));
  }
  window.reset();
  server.Stop();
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
