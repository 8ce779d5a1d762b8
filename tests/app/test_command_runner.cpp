#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "BatchRunner.h"
#include "CommandRunner.h"
#include "DialogItems.h"
#include "FakeLink.h"
#include "Frame.h"
#include "HartProtocol.h"
#include "VirtualEventLoop.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The main window as the runner sees it: progress as "position/range" and status texts.
class FakeView : public IMainView {
 public:
  void ShowProgress(int done) override {
    const BatchProgress p = runner->ProgressOfBatch(done);
    progress.push_back(std::to_string(p.value) + "/" + std::to_string(p.maximum));
  }
  void SetStatusText(int pane, const QString& text) override {
    status.push_back({pane, text.toStdString()});
  }
  std::string LastStatus() const { return status.empty() ? "" : status.back().second; }

  CWindowRunner* runner = nullptr;
  std::vector<std::string> progress;
  std::vector<std::pair<int, std::string>> status;
};

const char kStrings[] =
    "[Lang]\nLanguage=Test\n[String]\n"
    "strBusy=busy\nstrPortFail=port fail\nstrCommunication=communicating\n"
    "strOpOK=op ok\nstrOpFail=op fail\n";

// The engine on virtual time over a recording port, a device that answers every request
// after `answerDelayMs` unless the command is in `silent`, and a caller that follows the
// batch protocol the way the pages do.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    UseStrings("strCommFail=comm fail\n");
    view.runner = &runner;
    runner.SetView(&view);
    hart.portNumber = 1;
    batches.SetTarget(hart::Target::Long(0, {0xA6, 0x08, 0x01, 0x02, 0x03}));
    log.onWrite = [this](const Bytes& request) { Answer(request); };
  }

  void UseStrings(const QByteArray& extra) {
    g_langFilePath = WriteFile(dir, "test.ini", QByteArray(kStrings) + extra);
  }

  void Answer(const Bytes& written) {
    hartframe::Request request;
    std::size_t consumed = 0;
    if (hartframe::FindRequest(written.data(), written.size(), request, consumed) !=
        hartframe::ScanResult::kFound) {
      return;
    }
    if (silent.count(request.command)) return;
    const std::uint8_t code = codes.count(request.command) ? codes.at(request.command) : 0;
    Bytes data;
    switch (request.command) {
      case 0:
        data = {0xFE, 0x26, 0x08, 5, 5, 1, 1, 0, 0, 0x01, 0x02, 0x03};
        break;
      case 1:
        data = {32, 0x41, 0xC8, 0x00, 0x00};
        break;  // 25.0 °C
      case 2:
        data = {0x41, 0x40, 0x00, 0x00, 0x42, 0x48, 0x00, 0x00};
        break;  // 12 mA, 50 %
      default:
        break;
    }
    // A refusal comes with the status bytes alone; a warning with the data.
    if (code != 0 && code != 8) data.clear();
    const Bytes answer = hartframe::BuildResponse(request.longFrame, request.address,
                                                  request.command, code, 0, data);
    loop.StartTimer(answerDelayMs, [this, answer] {
      hart.OnBytesReceived(answer.data(), static_cast<unsigned>(answer.size()));
      loop.RunPosted();
    });
  }

  // A handler: check, fill the batch, start it.
  int Start(std::initializer_list<int> commands) {
    if (!runner.CanStartCommand(nullptr)) return 0;
    // A range write carries its values.
    std::vector<hart::Request> requests;
    for (int c : commands)
      requests.push_back(c == 35 ? hart::Request::WriteRange("°C", 100.0f, 0.0f)
                                 : hart::Request(static_cast<std::uint8_t>(c)));
    EXPECT_TRUE(runner.RunCommand(requests, Handlers()));
    return 1;
  }

  // A caller that notes every answer and ends the batch as the pages do.
  hart::BatchHandlers Handlers() {
    hart::BatchHandlers handlers;
    handlers.step = [this](const hart::BatchStep& s) {
      answered.push_back(s.command);
      return hart::kGoOn;
    };
    handlers.failed = [this](const hart::BatchStep&) { runner.EndCommandFail(nullptr); };
    handlers.done = [this](const hart::BatchStep&) { runner.EndCommandOk(); };
    return handlers;
  }

  // What the main window's Stop does.
  void Stop() {
    if (batches.Stop()) {
      view.SetStatusText(0, QStringLiteral("break"));
    } else {
      hart.ClosePort();
    }
  }

  std::vector<int> SentCommands() const {
    std::vector<int> sent;
    for (const auto& w : log.writes) {
      hartframe::Request request;
      std::size_t consumed = 0;
      if (hartframe::FindRequest(w.bytes.data(), w.bytes.size(), request, consumed) ==
          hartframe::ScanResult::kFound) {
        sent.push_back(request.command);
      }
    }
    return sent;
  }

  void RunFor(std::uint64_t ms) { loop.AdvanceBy(ms); }

  QTemporaryDir dir;
  LanguageGuard language;
  MessageRecorder boxes;
  FakeView view;
  CVirtualEventLoop loop;
  LineLog log;
  CFakeLinkFactory links{loop, log};
  CHartProtocol hart{loop, &links};
  hart::CBatchRunner batches{&hart};
  CWindowRunner runner{hart, batches};
  std::set<int> silent;
  std::map<int, std::uint8_t> codes;  // response code per command (0 when absent)
  int answerDelayMs = 300;
  std::vector<int> answered;
};

TEST_F(Runner, ThreeCommandBatchShowsOneToFourQuarters) {
  ASSERT_EQ(Start({0, 1, 2}), 1);
  EXPECT_TRUE(runner.busy());
  EXPECT_EQ(view.progress, (std::vector<std::string>{"1/4"}));
  EXPECT_EQ(view.LastStatus(), "communicating");
  RunFor(5000);
  EXPECT_EQ(view.progress, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4"}));
  EXPECT_EQ(view.LastStatus(), "op ok");
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(answered, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(runner.busy());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(hart.record.pv, 25.0f);
  EXPECT_EQ(hart.record.loopCurrent, 12.0f);
  for (const auto& s : view.status) EXPECT_EQ(s.first, 0) << "messages go to pane 0";
}

TEST_F(Runner, SingleCommandBatchShowsOneHalfThenFull) {
  ASSERT_EQ(Start({0}), 1);
  RunFor(5000);
  EXPECT_EQ(view.progress, (std::vector<std::string>{"1/2", "2/2"}));
  EXPECT_EQ(view.LastStatus(), "op ok");
}

TEST_F(Runner, SecondActionWhileBusyIsRefusedAndChangesNothing) {
  ASSERT_EQ(Start({0, 1, 2}), 1);
  RunFor(400);  // command 0 answered, command 1 on its way
  const CommandBatch before = runner.batch();
  const auto progressBefore = view.progress;
  const std::size_t writesBefore = log.writes.size();

  EXPECT_EQ(Start({0, 42}), 0);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("busy"));
  EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
  EXPECT_EQ(std::memcmp(&before, &runner.batch(), sizeof before), 0);
  EXPECT_EQ(view.progress, progressBefore);
  EXPECT_EQ(log.writes.size(), writesBefore);
  EXPECT_TRUE(runner.busy());

  RunFor(5000);  // the running batch goes on undisturbed
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(view.progress.back(), "4/4");
}

TEST_F(Runner, PortThatCannotOpenRefusesWithoutTouchingAnything) {
  log.openSucceeds = false;
  EXPECT_EQ(Start({0, 1, 2}), 0);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("port fail"));
  EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
  EXPECT_FALSE(runner.busy());
  EXPECT_TRUE(view.progress.empty());
  EXPECT_TRUE(view.status.empty());
  EXPECT_TRUE(log.writes.empty());
  EXPECT_EQ(log.lastOpened, 1);
}

// A command the device never answers ends the batch: the box comes while the batch still
// counts as busy, then the bar is full and the status reads the failure. With no text for
// the box in the language file the box is still shown, empty, under its title.
TEST_F(Runner, FailingCommandEndsTheBatchWithTheCommFailBox) {
  const struct {
    QByteArray commFail;
    QString shown;
  } cases[] = {{"strCommFail=comm fail\n", QStringLiteral("comm fail")}, {"", QString()}};
  for (const auto& c : cases) {
    UseStrings(c.commFail);
    boxes.shown.clear();
    view.progress.clear();
    log.writes.clear();
    silent = {1};
    int busyDuringBox = -1;
    std::string statusDuringBox;
    boxes.onShow = [&](const MessageRequest&) {
      busyDuringBox = runner.busy() ? 1 : 0;
      statusDuringBox = view.LastStatus();
    };

    ASSERT_EQ(Start({0, 1, 2}), 1);
    RunFor(20000);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
    EXPECT_EQ(boxes.shown[0].text, c.shown);
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(busyDuringBox, 1);
    EXPECT_EQ(statusDuringBox, "communicating");
    EXPECT_FALSE(runner.busy());
    EXPECT_EQ(view.progress, (std::vector<std::string>{"1/4", "2/4", "4/4"}));
    EXPECT_EQ(view.LastStatus(), "op fail");
    const std::vector<int> sent = SentCommands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 1), 6) << "first try and five retries";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 2), 0) << "the rest is not sent";
  }
}

TEST_F(Runner, RefusalNamesTheCommandAndTheReasonAfterOneTransmission) {
  codes[35] = 9;  // lower range value too high
  ASSERT_EQ(Start({0, 35, 1}), 1);
  RunFor(20000);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
  EXPECT_EQ(boxes.shown[0].text,
            QStringLiteral("The device refused command 35 (Write range values): Lower range "
                           "value too high (response code 9)."));
  EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Warning);
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 35}));
  EXPECT_FALSE(runner.busy());
  // The device answered: the status pane says what it refused, not a failed communication.
  EXPECT_EQ(view.LastStatus(), boxes.shown[0].text.toStdString());
  EXPECT_EQ(hart.isOpen, 1);

  // The texts of the language in use, where it has them.
  UseStrings(
      "strRefused=refused %1 because %2\nrc35_9=LRV high\ncmd35=range write\n"
      "strResponseCode=%1 [%2]\n");
  boxes.shown.clear();
  ASSERT_EQ(Start({0, 35}), 1);
  RunFor(20000);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("refused 35 (range write) because LRV high [9]"));
}

TEST_F(Runner, WarningIsShownAndTheBatchGoesOn) {
  codes[1] = 8;
  ASSERT_EQ(Start({0, 1, 2}), 1);
  RunFor(20000);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(hart.record.pv, 25.0f);  // carried out: its data was taken
  const std::string warning =
      "Command 1 (Read primary variable) was carried out with a warning: Warning (response code "
      "8).";
  // While command 2 runs, and when the batch has ended.
  bool seenWhileRunning = false;
  for (const auto& [pane, text] : view.status) seenWhileRunning |= pane == 0 && text == warning;
  EXPECT_TRUE(seenWhileRunning);
  EXPECT_EQ(view.LastStatus(), "op ok " + warning);
  EXPECT_FALSE(runner.busy());

  // The next batch starts without it.
  codes.clear();
  ASSERT_EQ(Start({0, 1}), 1);
  RunFor(20000);
  EXPECT_EQ(view.LastStatus(), "op ok");
}

TEST_F(Runner, LostPortIsToldAndClosed) {
  UseStrings("strCommFail=comm fail\nstrPortLost=port lost\n");
  silent = {1};
  ASSERT_EQ(Start({0, 1, 2}), 1);
  RunFor(1000);  // command 1 under way
  hart.OnLinkLost();
  loop.RunPosted();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("port lost"));
  EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
  EXPECT_EQ(hart.isOpen, 0);
  EXPECT_FALSE(runner.busy());
  const std::vector<int> sent = SentCommands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 1), 1);
}

TEST_F(Runner, StopThenLateAnswerChangesNothingAndTheNextActionRuns) {
  answerDelayMs = 400;
  ASSERT_EQ(Start({0, 1, 2}), 1);
  RunFor(200);  // command 0 sent, its answer still on the way
  Stop();
  const auto progressAtStop = view.progress;
  const auto statusAtStop = view.status;
  RunFor(10000);
  EXPECT_TRUE(answered.empty());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0}));
  EXPECT_EQ(view.progress, progressAtStop);
  EXPECT_EQ(view.status, statusAtStop);
  EXPECT_EQ(view.LastStatus(), "break");
  EXPECT_EQ(runner.batch().index, runner.batch().count);
  EXPECT_FALSE(runner.busy());
  EXPECT_TRUE(boxes.shown.empty());

  ASSERT_EQ(Start({0, 1}), 1);
  EXPECT_FALSE(batches.stopped());
  RunFor(5000);
  EXPECT_EQ(answered, (std::vector<int>{0, 1}));
  EXPECT_EQ(view.progress.back(), "3/3");
  EXPECT_EQ(view.LastStatus(), "op ok");
}

// Stop while idle closes the port; the next action opens it again.
TEST_F(Runner, StopWhileIdleClosesThePortAndTheNextActionReopensIt) {
  ASSERT_EQ(Start({0}), 1);
  RunFor(5000);
  const int opens = log.opens;
  Stop();
  EXPECT_EQ(hart.isOpen, 0);
  ASSERT_EQ(Start({0}), 1);
  EXPECT_EQ(log.opens, opens + 1);
  RunFor(5000);
  EXPECT_EQ(view.LastStatus(), "op ok");
}

// Starting at a position past the batch's end would send a stale command byte, or read
// beyond the forty entries; nothing is started and the program does not turn busy.
TEST_F(Runner, RunCommandPastTheEndOfTheBatchStartsNothing) {
  ASSERT_EQ(hart.EnsureOpen(), 1);
  const struct {
    std::uint8_t count;
    std::uint8_t index;
  } cases[] = {{2, 2}, {0, 0}, {60, 45}, {41, 0}, {255, 255}};
  const std::vector<std::uint8_t> commands(255, 1);
  for (const auto& c : cases) {
    EXPECT_FALSE(runner.RunCommand(commands.data(), c.count, Handlers(), c.index));
    EXPECT_FALSE(runner.busy()) << int(c.count) << " " << int(c.index);
  }
  RunFor(5000);
  EXPECT_TRUE(log.writes.empty());
  EXPECT_TRUE(view.progress.empty());
}

TEST_F(Runner, WithoutMainWindowTheBatchStillRuns) {
  runner.SetView(nullptr);
  ASSERT_EQ(Start({0, 1, 2}), 1);
  RunFor(5000);
  EXPECT_EQ(answered, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(runner.busy());
  EXPECT_TRUE(view.progress.empty());
}

TEST(RunnerHelpers, FormatFloatIsPrintfInTheCLocale) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {12.3456, 3, "12.346"},
      {0.0, 1, "0.0"},
      {-0.0004, 3, "-0.000"},
      {2.5, 0, "2"},
      {1e20, 2, "100000000000000000000.00"},
      {-273.15, 2, "-273.15"},
      {1.0 / 3.0, 6, "0.333333"},
      {42.0, -1, "42.000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.value, c.decimals).toStdString(), c.text) << c.value;
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
    EXPECT_EQ(FormatFloat(c.value, c.decimals).toStdString(), expected);
  }
  EXPECT_EQ(FormatFloat(-1e308, 3).size(), 314) << "sign, 309 digits, point, 3 decimals";
}

TEST(RunnerHelpers, ItemFloatsGoThroughTheControlText) {
  QWidget page;
  MarkDialog(&page, 130);
  auto* edit = new QLineEdit(&page);
  SetItemId(edit, 1020);

  const struct {
    const char* text;
    double value;
  } cases[] = {
      // The whole text or nothing: a number followed by anything else is no number.
      {"", 0},          {"12.5 mA", 0}, {"  -3.25 ", -3.25},  {"+4", 4},
      {"1e3", 1000},    {"10abc", 0},   {"12,5", 0},          {"mA 12", 0},
      {".5", 0.5},      {"+-5", 0},     {"20.5001", 20.5001}, {"+", 0},
      {"1\xC2\xBD", 0},
  };
  for (const auto& c : cases) {
    edit->setText(QString::fromUtf8(c.text));
    EXPECT_DOUBLE_EQ(GetItemFloat(&page, 1020), c.value) << c.text;
  }
  edit->setText(QString(254, ' ') + QStringLiteral("7"));
  EXPECT_DOUBLE_EQ(GetItemFloat(&page, 1020), 7) << "255 characters are read";
  edit->setText(QString(255, ' ') + QStringLiteral("7"));
  EXPECT_DOUBLE_EQ(GetItemFloat(&page, 1020), 0) << "no further";

  SetItemFloat(&page, 1020, 4.0, 3);
  EXPECT_EQ(edit->text(), QStringLiteral("4.000"));
  EXPECT_DOUBLE_EQ(GetItemFloat(&page, 9999), 0) << "no such control";

  page.show();
  page.activateWindow();
  SetItemFocus(&page, 1020);
  EXPECT_EQ(page.focusWidget(), edit);
}

}  // namespace
