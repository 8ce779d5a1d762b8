// The real main window with its real pages, driven by real mouse and key events,
// against the simulated transmitter: the real engine writes into the simulator's
// line on virtual time, and each answer byte reaches the engine when a 1200 baud line
// has carried it. Message boxes are recorded and answered instead of shown; settings
// live in a temporary directory; the test program sits in the program directory, so
// the shipped language files are found.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "AppTestSupport.h"
#include "CommandRunner.h"
#include "DialogItems.h"
#include "FakeLink.h"
#include "HartProtocol.h"
#include "MainDlg.h"
#include "Pages.h"
#include "Settings.h"
#include "SimLine.h"
#include "VirtualEventLoop.h"

class WindowTest : public ::testing::Test {
 protected:
  // Tab positions of the pages.
  enum Tab { kSensorTab = 0, kInfoTab = 1, kCurrentTab = 2, kCalibTab = 3, kTrendTab = 4 };

  static quillonsim::DeviceConfig Steady() {
    quillonsim::DeviceConfig config;
    config.swingCelsius = 0;
    config.jitterCelsius = 0;
    return config;
  }

  void SetUp() override {
    ASSERT_TRUE(settingsDir_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    g_bBusy = 0;
    g_bStop = 0;
    theBatch = CommandBatch{};
  }

  void TearDown() override {
    window.reset();
    g_bBusy = 0;
    g_bStop = 0;
  }

  // Starts the window on a line with `devices`; `language` is the stored choice.
  void MakeWindow(std::vector<quillonsim::DeviceConfig> devices = {Steady()},
                  quillonsim::LineFaults faults = {}, const QString& language = {}) {
    if (!language.isEmpty()) WriteRegString(QStringLiteral("Language"), language);
    std::vector<quillonsim::CSimDevice> built;
    for (const auto& config : devices) built.emplace_back(config);
    line =
        std::make_unique<quillonsim::CSimLine>(std::move(built), quillonsim::LineTiming{}, faults);
    log.onWrite = [this](const std::vector<std::uint8_t>& bytes) {
      line->Receive(bytes.data(), bytes.size(), Seconds());
      Deliver();
    };
    window = std::make_unique<CMainDlg>();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    messages.shown.clear();
  }

  double Seconds() const { return static_cast<double>(loop.NowMs()) / 1000.0; }

  // Advances virtual time until the running batch has ended; false when it never did.
  bool WaitIdle(std::uint64_t limitMs = 120000) {
    return loop.AdvanceUntil([] { return g_bBusy == 0; }, limitMs);
  }

  void SelectTab(Tab tab) {
    QTabWidget* tabs = window->tabs();
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(tab).center());
    ASSERT_EQ(tabs->currentIndex(), tab);
  }

  template <class T = QWidget>
  T* Item(QWidget* page, int id) {
    auto* item = qobject_cast<T*>(GetDlgItem(page, id));
    EXPECT_NE(item, nullptr) << "control " << id;
    return item;
  }

  void Click(QWidget* page, int id) {
    QWidget* control = Item(page, id);
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->isVisible() && control->isEnabled()) << "control " << id;
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2));
  }

  // Replaces the text of an edit (or an editable list) by typing.
  void Type(QWidget* page, int id, const QString& text) {
    QWidget* control = Item(page, id);
    ASSERT_TRUE(control);
    QLineEdit* edit = qobject_cast<QLineEdit*>(control);
    if (!edit) {
      if (auto* box = qobject_cast<QComboBox*>(control)) edit = box->lineEdit();
    }
    ASSERT_TRUE(edit) << "control " << id << " takes no typing";
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }

  // Opens a list and clicks the item at `index`, as a technician chooses.
  void Choose(QWidget* page, int id, int index) {
    auto* box = Item<QComboBox>(page, id);
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isEnabled()) << "list " << id;
    // On the arrow, which opens an editable list too.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 8, box->height() / 2));
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(view->isVisible()) << "list " << id << " did not open";
    const QModelIndex item = view->model()->index(index, 0);
    // The popup takes no click this soon after opening; the keyboard picks the item.
    view->setCurrentIndex(item);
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

  QString Text(QWidget* page, int id) { return GetItemText(Item(page, id)); }

  // The "String" keys of the boxes shown so far are compared by text.
  std::vector<QString> Shown() const {
    std::vector<QString> texts;
    for (const auto& m : messages.shown) texts.push_back(m.text);
    return texts;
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

  // Requests that reached the line since the last call, by command number.
  std::vector<int> SentCommands() {
    std::vector<int> commands;
    for (std::size_t i = seenWrites_; i < log.writes.size(); ++i) {
      hartframe::Request request;
      std::size_t consumed = 0;
      const auto& bytes = log.writes[i].bytes;
      if (hartframe::FindRequest(bytes.data(), bytes.size(), request, consumed) ==
          hartframe::ScanResult::kFound)
        commands.push_back(request.command);
    }
    seenWrites_ = log.writes.size();
    return commands;
  }
  // The polling addresses that command-0 requests went to since the last SentCommands.
  std::vector<int> PolledAddresses() const {
    std::vector<int> addresses;
    for (std::size_t i = seenWrites_; i < log.writes.size(); ++i) {
      hartframe::Request request;
      std::size_t consumed = 0;
      const auto& bytes = log.writes[i].bytes;
      if (hartframe::FindRequest(bytes.data(), bytes.size(), request, consumed) ==
              hartframe::ScanResult::kFound &&
          !request.longFrame)
        addresses.push_back(request.address[0] & 0x0F);
    }
    return addresses;
  }

  CVirtualEventLoop loop;
  LineLog log;
  CFakeLinkFactory links{loop, log};
  CHartProtocol hart{loop, &links};
  std::unique_ptr<quillonsim::CSimLine> line;
  MessageRecorder messages;
  std::unique_ptr<CMainDlg> window;

 private:
  void Deliver() {
    const auto due = line->NextDue();
    if (!due || delivering_) return;
    delivering_ = true;
    const auto at = static_cast<std::uint64_t>(std::ceil((*due + kReadSilence) * 1000.0));
    const int ms = at > loop.NowMs() ? static_cast<int>(at - loop.NowMs()) : 0;
    loop.StartTimer(ms, [this, due = *due] {
      delivering_ = false;
      const auto bytes = line->TakeDue(due);
      hart.OnBytesReceived(bytes.data(), static_cast<unsigned>(bytes.size()));
      loop.RunPosted();
      Deliver();
    });
  }

  static constexpr double kReadSilence = 0.050;
  QTemporaryDir settingsDir_;
  bool delivering_ = false;
  std::size_t seenWrites_ = 0;
};
