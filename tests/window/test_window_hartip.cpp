// The window on a HART-IP gateway: the "HART-IP..." dialog of the port menu and its
// remembered gateways, a Get through the window against the simulator's HART-IP server
// on loopback, openings that fail or take long while the window goes on, and the way
// back to the serial line. The sockets are real, so the engine's virtual clock stands
// still while the helpers below pump in real time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

#include "HartIpChoice.h"
#include "HartIpDialog.h"
#include "SimHartIp.h"
#include "SimOptions.h"
#include "WindowFixture.h"

namespace {

// A UDP socket on loopback that takes session initiates and never answers them.
class SilentGateway {
 public:
  SilentGateway() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentGateway() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port nobody listens on (bound once for its number, then given back).
std::uint16_t DeadPort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

HartIpTarget Loopback(std::uint16_t port, bool tcp = false) {
  HartIpTarget t;
  t.host = "127.0.0.1";
  t.port = port;
  t.tcp = tcp;
  return t;
}

class HartIpWindow : public WindowTest {
 protected:
  void TearDown() override {
    WindowTest::TearDown();
    if (server) server->Stop();
  }

  void StartServer(quillonsim::HartIpFaults faults = {}) {
    std::string error;
    ASSERT_TRUE(quillonsim::ParseOptions({"--hart-ip=0", "--steady"}, options, error)) << error;
    options.hartIp.faults = faults;
    server = std::make_unique<quillonsim::CSimHartIp>(options);
    ASSERT_TRUE(server->Open(error)) << error;
    server->Start();
  }

  CHartIpChoice* Choice() const { return CHartIpChoice::Of(window.get()); }

  // The port menu's "HART-IP..." item, then `act` on the dialog while it is open.
  void WithDialog(const std::function<void(CHartIpDialog&)>& act) {
    QAction* item = window->commandAction(kCmdHartIp);
    ASSERT_TRUE(item);
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<CHartIpDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dialog) << "no HART-IP dialog";
      seen = true;
      act(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    item->trigger();
    EXPECT_TRUE(seen);
  }

  // Types the gateway into the dialog as a technician does and presses OK.
  void ChooseThroughDialog(const HartIpTarget& target) {
    WithDialog([&](CHartIpDialog& d) {
      QTest::mouseClick(d.hostEdit(), Qt::LeftButton);
      d.hostEdit()->selectAll();
      QTest::keyClick(d.hostEdit(), Qt::Key_Delete);
      QTest::keyClicks(d.hostEdit(), QString::fromStdString(target.host));
      QLineEdit* portEdit = d.portBox()->findChild<QLineEdit*>();
      portEdit->selectAll();
      QTest::keyClicks(portEdit, QString::number(target.port));
      QRadioButton* transport = target.tcp ? d.tcpButton() : d.udpButton();
      QTest::mouseClick(transport, Qt::LeftButton, {}, QPoint(4, transport->height() / 2));
      ASSERT_TRUE(d.okButton()->isEnabled());
      QTest::mouseClick(d.okButton(), Qt::LeftButton);
    });
  }

  // Lets posted work, due timers and the window's events run in real time (the
  // virtual clock standing still) until `done` holds; false after `realMs`.
  bool Pump(const std::function<bool()>& done, int realMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
      loop.AdvanceBy(0);
      QApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void ClickGet() { QTest::mouseClick(GetDlgItem(window.get(), 1005), Qt::LeftButton); }

  quillonsim::SimOptions options;
  std::unique_ptr<quillonsim::CSimHartIp> server;
};

TEST_F(HartIpWindow, DialogRemembersRecentGatewaysAcrossARestartAndContactsNone) {
  StartServer();
  MakeWindow();
  ChooseThroughDialog(Loopback(server->port()));
  ChooseThroughDialog(Loopback(5095, true));
  ChooseThroughDialog(Loopback(server->port()));  // again: moves to the front, once
  EXPECT_EQ(window->statusText(1), QStringLiteral("HART-IP 127.0.0.1:%1").arg(server->port()));
  EXPECT_TRUE(window->commandAction(kCmdHartIp)->isChecked());
  EXPECT_EQ(SettingsValue("Port"), QStringLiteral("hartip://127.0.0.1:%1").arg(server->port()));

  // A new start reads the settings afresh: the gateway is the link again, and the
  // dialog lists the gateways most recent first.
  window.reset();
  Open();
  boxes.shown.clear();
  EXPECT_EQ(window->statusText(1), QStringLiteral("HART-IP 127.0.0.1:%1").arg(server->port()));
  EXPECT_EQ(hart.links(), &Choice()->links());
  WithDialog([&](CHartIpDialog& d) {
    ASSERT_EQ(d.recentList()->count(), 2);
    EXPECT_EQ(d.recentList()->item(0)->text(),
              QStringLiteral("127.0.0.1:%1  UDP").arg(server->port()));
    EXPECT_EQ(d.recentList()->item(1)->text(), QStringLiteral("127.0.0.1:5095  TCP"));
    EXPECT_EQ(d.hostEdit()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(d.portBox()->value(), server->port());
    // One click on a remembered gateway takes it into the fields.
    QListWidget* list = d.recentList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(d.portBox()->value(), 5095);
    EXPECT_TRUE(d.tcpButton()->isChecked());
    // No host, no OK.
    d.hostEdit()->clear();
    EXPECT_FALSE(d.okButton()->isEnabled());
    QTest::keyClicks(d.hostEdit(), QStringLiteral("10.0.0.5/24"));
    EXPECT_FALSE(d.okButton()->isEnabled());
  });
  // Cancelled: the gateway stays the link, and the menu still says so.
  EXPECT_TRUE(window->commandAction(kCmdHartIp)->isChecked());
  EXPECT_EQ(hart.links(), &Choice()->links());
  // Choosing, restarting and the dialog sent nothing anywhere.
  EXPECT_EQ(server->SessionsInitiated(), 0);
  EXPECT_TRUE(boxes.shown.empty());

  // The list keeps the latest eight.
  for (int i = 0; i < 10; ++i) RememberHartIp(Loopback(static_cast<std::uint16_t>(6000 + i)));
  const QStringList recent = ReadRecentHartIp();
  ASSERT_EQ(recent.size(), kRecentHartIpMax);
  EXPECT_EQ(recent.first(), QStringLiteral("hartip://127.0.0.1:6009"));
  EXPECT_EQ(recent.last(), QStringLiteral("hartip://127.0.0.1:6002"));
}

TEST_F(HartIpWindow, GetThroughTheWindowOverHartIpThenBackToTheSerialPort) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "UDP");
    StartServer();
    MakeWindow();
    const QString serialPort = window->statusText(1);
    ASSERT_FALSE(serialPort.isEmpty());
    ChooseThroughDialog(Loopback(server->port(), tcp));
    EXPECT_EQ(window->statusText(1), CHartIpChoice::PaneText(Loopback(server->port(), tcp)));

    ClickGet();
    ASSERT_TRUE(Pump([this] { return !Busy(); }));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
    EXPECT_EQ(window->statusText(0), LangText("strOpOK"));
    EXPECT_EQ(Text(1004), FormatFloat(hart.record.pv, 3) + QStringLiteral("  ") +
                              QString::fromStdString(hart.record.pvUnitText));
    EXPECT_NE(Text(1004), QStringLiteral("0.0  °C"));
    EXPECT_EQ(server->SessionsInitiated(), 1);
    EXPECT_GE(server->PassThroughs(), 3);
    // Nothing went to the simulated serial line.
    EXPECT_TRUE(SentCommands().empty());

    // A serial port from the menu: the session ends and the line is the link again.
    window->commandAction(kCmdFirstPort)->trigger();
    EXPECT_EQ(window->statusText(1), serialPort);
    EXPECT_FALSE(window->commandAction(kCmdHartIp)->isChecked());
    EXPECT_EQ(hart.links(), &links);
    EXPECT_TRUE(Pump([&] { return server->OpenSessions() == 0; }));
    EXPECT_EQ(SettingsValue("Port"), serialPort);
    ClickGet();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(SentCommands(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(window->statusText(0), LangText("strOpOK"));
    EXPECT_EQ(server->SessionsInitiated(), 1);
    window.reset();
    server->Stop();
    server.reset();
  }
}

// A desk with no modem at all: the stored gateway is the link, and the start does not
// complain about serial ports it no longer needs.
TEST_F(HartIpWindow, StoredGatewayNeedsNoSerialPortAtStart) {
  StartServer();
  MakeLine();
  log.portOpens = [](int) { return false; };
  StoreSetting("Port", QStringLiteral("hartip+tcp://127.0.0.1:%1").arg(server->port()));
  Open();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(window->portNames().isEmpty());
  EXPECT_EQ(window->statusText(1), QStringLiteral("HART-IP 127.0.0.1:%1 TCP").arg(server->port()));
  EXPECT_TRUE(window->commandAction(kCmdHartIp)->isChecked());
  EXPECT_EQ(server->SessionsInitiated(), 0) << "nothing is sent at start";
  ClickGet();
  ASSERT_TRUE(Pump([this] { return !Busy(); }));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(window->statusText(0), LangText("strOpOK"));
  EXPECT_EQ(server->SessionsInitiated(), 1);
}

// The gateway ends the session under a Get: the box names the session, not a modem,
// and the next Get opens a new one.
TEST_F(HartIpWindow, SessionLostUnderAGetIsSaidSoAndTheNextGetReopens) {
  StartServer({.dropSessionAfter = 1});
  MakeWindow();
  ChooseThroughDialog(Loopback(server->port(), true));
  ClickGet();
  ASSERT_TRUE(Pump([this] { return !Busy(); }));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            LangText("strHipLost").replace(QStringLiteral("%1"),
                                           QStringLiteral("127.0.0.1:%1").arg(server->port())));
  EXPECT_EQ(window->statusText(0), LangText("strOpFail"));
  boxes.shown.clear();
  server->SetFaults({});
  ClickGet();
  ASSERT_TRUE(Pump([this] { return !Busy(); }));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(window->statusText(0), LangText("strOpOK"));
  EXPECT_EQ(server->SessionsInitiated(), 2);
}

// A gateway that cannot be reached: one box that names what failed, no hang.
TEST_F(HartIpWindow, FailedOpeningsSayWhatFailed) {
  StartServer({.refuse = true, .refuseStatus = 15});
  SilentGateway silent;
  const struct {
    const char* what;
    HartIpTarget target;
    const char* says;
  } kCases[] = {
      {"session refused", Loopback(server->port()), "session refused with status 15"},
      {"session refused over TCP", Loopback(server->port(), true), "session refused with status 15"},
      {"nothing listens (UDP)", Loopback(DeadPort(SOCK_DGRAM)), "connection refused"},
      {"nothing listens (TCP)", Loopback(DeadPort(SOCK_STREAM), true), "connection refused"},
      {"no answer", Loopback(silent.port()), "time-out"},
      {"no such host", {"no-such-gateway.invalid", 5094, false}, "name lookup failed for"},
  };
  MakeWindow();
  HartIpTiming timing;
  timing.connectTimeoutMs = 600;
  Choice()->links().SetTiming(timing);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ChooseThroughDialog(c.target);
    boxes.shown.clear();
    QElapsedTimer clock;
    clock.start();
    ClickGet();
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const QString text = boxes.shown[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("The HART-IP session cannot be opened: ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.says))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(c.target.host))) << text.toStdString();
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_FALSE(Busy());
    EXPECT_EQ(hart.isOpen, 0);
  }
  EXPECT_EQ(server->OpenSessions(), 0);
}

// A gateway slow to answer: the window goes on painting and running its timers, a box
// says what it waits for, and the user may give the opening up.
TEST_F(HartIpWindow, SlowOpeningKeepsTheWindowAliveAndCanBeGivenUp) {
  SilentGateway silent;
  MakeWindow();
  HartIpTiming timing;
  timing.connectTimeoutMs = 900;
  Choice()->links().SetTiming(timing);
  ChooseThroughDialog(Loopback(silent.port()));
  boxes.shown.clear();

  // Left to end by itself: the window's timers ran all the while, the box showed.
  int ticks = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
  heartbeat.start(20);
  QString waitingText;
  QTimer::singleShot(500, [&] {
    if (auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
      waitingText = box->labelText();
  });
  ClickGet();
  heartbeat.stop();
  EXPECT_GE(ticks, 20) << "the window stood still while the session was opened";
  EXPECT_EQ(waitingText, QStringLiteral("Opening the HART-IP session with 127.0.0.1:%1...")
                             .arg(silent.port()));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("time-out")));
  boxes.shown.clear();

  // Given up from the box: no error box, the status says so, the next try starts anew.
  timing.connectTimeoutMs = 5000;
  Choice()->links().SetTiming(timing);
  bool cancelled = false;
  QTimer::singleShot(500, [&] {
    auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box) << "no box while waiting";
    QPushButton* cancel = box->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    cancelled = true;
  });
  QElapsedTimer clock;
  clock.start();
  ClickGet();
  EXPECT_TRUE(cancelled);
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(window->statusText(0), LangText("strBreak"));
  EXPECT_EQ(hart.isOpen, 0);
  EXPECT_FALSE(Busy());
}

class HartIpWindowLanguage : public HartIpWindow,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  static void Shoot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("QUILLON_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QApplication::processEvents();
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
  }
};

TEST_P(HartIpWindowLanguage, DialogAndPaneTakeTheirTextsFromTheLanguageFile) {
  const QString language = QString::fromUtf8(GetParam());
  const QString suffix =
      language == QStringLiteral("English") ? QStringLiteral("english") : QStringLiteral("chinese");
  StartServer();
  MakeWindow({Steady()}, {}, language);
  ASSERT_EQ(window->currentLanguage(), language);
  EXPECT_EQ(window->commandAction(kCmdHartIp)->text(), LangText("Menu", "IDM_PORT_HARTIP"));
  RememberHartIp(Loopback(5094, true));
  RememberHartIp({"gw-unit3.plant.example", 5094, false});
  ChooseThroughDialog(Loopback(server->port()));
  WithDialog([&](CHartIpDialog& d) {
    EXPECT_EQ(d.windowTitle(), LangText("strHipTitle"));
    EXPECT_EQ(d.okButton()->text(), LangText("btnOk"));
    EXPECT_EQ(d.recentList()->count(), 3);
    Shoot(&d, QStringLiteral("hartip-dialog-") + suffix);
  });
  ClickGet();
  ASSERT_TRUE(Pump([this] { return !Busy(); }));
  EXPECT_EQ(window->statusText(0), LangText("strOpOK"));
  Shoot(window.get(), QStringLiteral("hartip-window-") + suffix);
  EXPECT_TRUE(window->commandAction(kCmdHartIp)->isChecked());
  QMenu* portMenu = qobject_cast<QMenu*>(window->commandAction(kCmdHartIp)->parent());
  ASSERT_TRUE(portMenu);
  portMenu->popup(window->mapToGlobal(QPoint(40, 40)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(portMenu));
  Shoot(portMenu, QStringLiteral("hartip-menu-") + suffix);
  portMenu->hide();

  // A refused session in this language's words.
  server->SetFaults({.refuse = true, .refuseStatus = 15});
  window->OnCommand(kCmdStop);  // ends the session; the next command opens anew
  ClickGet();
  ASSERT_EQ(boxes.shown.size(), 1u);
  const QString where =
      LangText("strHipWhere").replace(QStringLiteral("%1"), QStringLiteral("127.0.0.1"))
          .replace(QStringLiteral("%2"), QString::number(server->port()));
  EXPECT_TRUE(boxes.shown[0].text.contains(where)) << boxes.shown[0].text.toStdString();
  EXPECT_TRUE(boxes.shown[0].text.startsWith(LangText("strHipFail").section(QStringLiteral("%1"), 0, 0)))
      << boxes.shown[0].text.toStdString();
}

TEST_P(HartIpWindowLanguage, WaitingBoxSpeaksTheLanguageInUse) {
  const QString language = QString::fromUtf8(GetParam());
  const QString suffix =
      language == QStringLiteral("English") ? QStringLiteral("english") : QStringLiteral("chinese");
  SilentGateway silent;
  MakeWindow({Steady()}, {}, language);
  ChooseThroughDialog(Loopback(silent.port()));
  QString label;
  QString button;
  QTimer::singleShot(500, [&] {
    auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box);
    label = box->labelText();
    QPushButton* cancel = box->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    button = cancel->text();
    Shoot(box, QStringLiteral("hartip-waiting-") + suffix);
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  ClickGet();
  EXPECT_EQ(label, LangText("strHipOpening")
                       .replace(QStringLiteral("%1"), QStringLiteral("127.0.0.1:%1").arg(silent.port())));
  EXPECT_EQ(button, LangText("btnCancel"));
  EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, HartIpWindowLanguage,
                         ::testing::Values("English", "Simple Chinese"));

}  // namespace
