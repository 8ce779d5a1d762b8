// The real main window driving the real engine against the simulated transmitter on
// virtual time: settings in a test directory, message boxes recorded and answered,
// the language files where the program finds them. The pages are driven by real mouse
// and key events on their controls.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "../app/AppTestSupport.h"
#include "../sim/SimEngineFixture.h"
#include "CommandRunner.h"
#include "DeviceAnswers.h"
#include "DialogItems.h"
#include "MainDlg.h"
#include "Pages.h"
#include "Settings.h"

class WindowTest : public SimEngineTest {
 protected:
  void SetUp() override {
    SimEngineTest::SetUp();
    ASSERT_TRUE(settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
  }
  void TearDown() override { window.reset(); }

  // Opens the main window as the program does at start-up.
  CMainDlg& Open() {
    window = std::make_unique<CMainDlg>(session);
    window->show();
    return *window;
  }

  // Lets the engine run until the running batch has ended (or `limitMs` passed).
  bool Finish(std::uint64_t limitMs = 60000) {
    return loop.AdvanceUntil([this] { return !Busy(); }, limitMs);
  }

  // A batch of the window runs or is held.
  bool Busy() const { return window->runner().busy(); }
  // The batch the window's runner holds.
  const CommandBatch& Batch() const { return window->runner().batch(); }

  QString Text(int id) const { return GetItemText(GetDlgItem(window.get(), id)); }

  QString SettingsValue(const char* name) const {
    QSettings settings(QStringLiteral("Orlenby"), QStringLiteral("Quillon"));
    return settings.value(QLatin1String(name)).toString();
  }
  void StoreSetting(const char* name, const QString& value) {
    QSettings settings(QStringLiteral("Orlenby"), QStringLiteral("Quillon"));
    settings.setValue(QLatin1String(name), value);
  }

  // ---- Pages ---------------------------------------------------------------------

  // Tab positions of the pages.
  enum Tab { kSensorTab = 0, kInfoTab = 1, kCurrentTab = 2, kCalibTab = 3, kTrendTab = 4 };

  // The line with `devices`, then the window, active, with `language` as the stored
  // choice when given; no box of the start is kept.
  void MakeWindow(std::vector<quillonsim::DeviceConfig> devices = {Steady()},
                  quillonsim::LineFaults faults = {}, const QString& language = {}) {
    if (!language.isEmpty()) StoreSetting("Language", language);
    MakeLine(std::move(devices), faults);
    Open();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    boxes.shown.clear();
  }

  void SelectTab(Tab tab) {
    QTabBar* bar = window->tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    ASSERT_EQ(window->tabs()->currentIndex(), tab);
  }

  template <class T = QWidget>
  T* Item(QWidget* page, int id) {
    auto* item = qobject_cast<T*>(GetDlgItem(page, id));
    EXPECT_NE(item, nullptr) << "control " << id;
    return item;
  }

  QString Text(QWidget* page, int id) { return GetItemText(Item(page, id)); }

  void Click(QWidget* page, int id) {
    QWidget* control = Item(page, id);
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->isVisible() && control->isEnabled()) << "control " << id;
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2));
  }

  // Replaces the text of an edit (or of an editable list) by typing.
  void Type(QWidget* page, int id, const QString& text) {
    QWidget* control = Item(page, id);
    ASSERT_TRUE(control);
    auto* edit = qobject_cast<QLineEdit*>(control);
    if (auto* box = qobject_cast<QComboBox*>(control)) edit = box->lineEdit();
    ASSERT_TRUE(edit) << "control " << id << " takes no typing";
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }

  // Opens a list and takes the item at `index`, as a technician chooses.
  void Choose(QWidget* page, int id, int index) {
    auto* box = Item<QComboBox>(page, id);
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isEnabled()) << "list " << id;
    // On the arrow, which opens an editable list too.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 8, box->height() / 2));
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(view->isVisible()) << "list " << id << " did not open";
    // The popup takes no click this soon after opening; the keyboard picks the item.
    view->setCurrentIndex(view->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_FALSE(view->isVisible()) << "list " << id << " stayed open";
  }
  void Choose(QWidget* page, int id, const QString& text) {
    auto* box = Item<QComboBox>(page, id);
    ASSERT_TRUE(box);
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString() << " is not in list " << id;
    Choose(page, id, index);
  }

  // Asks the simulated device directly, past the program, with a long-frame request.
  std::vector<std::uint8_t> AskDevice(std::uint8_t command, std::size_t device = 0) {
    quillonsim::CSimDevice& d = line->Device(device);
    hartframe::Request request;
    request.longFrame = true;
    request.address = d.LongAddress();
    request.command = command;
    const auto reply = d.Handle(request, Seconds());
    EXPECT_TRUE(reply.has_value());
    return reply ? reply->data : std::vector<std::uint8_t>{};
  }

  // The command numbers of the requests written since the last call.
  std::vector<int> SentCommands() {
    std::vector<int> commands;
    for (const auto& request : RequestsSinceSeen()) commands.push_back(request.command);
    seenWrites_ = log.writes.size();
    return commands;
  }
  // The polling addresses of the command-0 requests written since the last SentCommands.
  std::vector<int> PolledAddresses() const {
    std::vector<int> addresses;
    for (const auto& request : RequestsSinceSeen()) {
      if (!request.longFrame) addresses.push_back(request.address[0] & 0x0F);
    }
    return addresses;
  }

  QTemporaryDir settingsDir;
  MessageRecorder boxes;
  LanguageGuard language;
  std::unique_ptr<CMainDlg> window;

 private:
  std::vector<hartframe::Request> RequestsSinceSeen() const {
    std::vector<hartframe::Request> requests;
    for (std::size_t i = seenWrites_; i < log.writes.size(); ++i) {
      hartframe::Request request;
      std::size_t consumed = 0;
      const auto& bytes = log.writes[i].bytes;
      if (hartframe::FindRequest(bytes.data(), bytes.size(), request, consumed) ==
          hartframe::ScanResult::kFound)
        requests.push_back(request);
    }
    return requests;
  }

  std::size_t seenWrites_ = 0;
};
