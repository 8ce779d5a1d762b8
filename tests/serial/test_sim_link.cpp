// The whole link on a real line: the engine with the serial port and the receive
// thread, against the quillon-sim program on its pseudo-terminal at 1200-baud timing.
// Skipped where the simulator has not been built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Batches.h"
#include "HartProtocol.h"
#include "LinkObserver.h"
#include "SerialLink.h"
#include "Session.h"
#include "StdEventLoop.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string SimProgram() {
  if (const char* path = std::getenv("QUILLON_SIM")) return path;
  return QUILLON_SIM_PROGRAM;
}

// quillon-sim as a child; it ends when we close its standard input.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = SimProgram();
    args.insert(args.begin(), {program, "--exit-on-eof"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ > 0) path_ = FirstLine();
  }
  ~Simulator() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The device side of its pseudo-terminal; empty when it did not start.
  const std::string& devicePath() const { return path_; }

 private:
  std::string FirstLine() {
    std::string line;
    const auto deadline = Clock::now() + milliseconds(5000);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd pfd{output_, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = line.find('\n');
    return end == std::string::npos ? std::string() : line.substr(0, end);
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string path_;
};

struct Completion {
  int ok;
  std::uint8_t command;
  Clock::duration took;
};

class LinkToSimulator : public ::testing::Test {
 protected:
  static constexpr int kPort = 4;

  void SetUp() override {
    if (::access(SimProgram().c_str(), X_OK) != 0)
      GTEST_SKIP() << "no simulator at " << SimProgram();
    hart.portNumber = kPort;
  }

  // Starts the simulator with `args` and points COM4 at it.
  void StartSimulator(std::vector<std::string> args) {
    sim_ = std::make_unique<Simulator>(std::move(args));
    ASSERT_FALSE(sim_->devicePath().empty()) << "the simulator did not start";
    links.SetPortNames({[path = sim_->devicePath()](const std::string& key) {
                          return key == "QUILLON_COM4" ? path : std::string();
                        },
                        {},
                        "/nonexistent"});
  }

  static void Record(void* context, int ok, std::uint8_t command) {
    auto* self = static_cast<LinkToSimulator*>(context);
    self->done.push_back({ok, command, Clock::now() - self->started_});
  }
  // Runs one command to its completion; the completion, or ok -1 after a time-out.
  Completion Run(const hart::Request& request) {
    started_ = Clock::now();
    const std::size_t before = done.size();
    hart.StartCommand(target, request,
                      [this](int ok, std::uint8_t command) { Record(this, ok, command); });
    if (!loop.RunUntil([&] { return done.size() > before; }, 10000)) return {-1, 0, {}};
    hart::TakeIdentity(target, hart.lastReply());
    return done.back();
  }

  std::unique_ptr<Simulator> sim_;
  hart::Target target;  // whom Run sends to
  CStdEventLoop loop;
  CSerialLinkFactory links;
  CHartProtocol hart{loop, &links};
  std::vector<Completion> done;
  Clock::time_point started_;
};

TEST_F(LinkToSimulator, GetBatchReturnsTheSimulatorsValues) {
  StartSimulator({"--steady", "--temperature=45"});
  ASSERT_EQ(hart.EnsureOpen(), 1);
  for (int command : {0, 1, 2}) {
    const Completion c = Run(command);
    EXPECT_EQ(c.ok, 1) << "command " << command;
    EXPECT_EQ(c.command, command);
    // Answered on the first transmission: one transmit and one response window.
    EXPECT_LT(c.took, milliseconds(2 * (hart::TxWindowMs(command) + hart::RxWindowMs(command))));
  }
  EXPECT_EQ(hart.record.longAddress[1], 8);  // device type
  EXPECT_NEAR(hart.record.pv, 45.0f, 0.01f);
  EXPECT_NEAR(hart.record.loopCurrent, 4.0f + 16.0f * 0.45f, 0.01f);
  EXPECT_NEAR(hart.record.percentOfRange, 45.0f, 0.01f);
}

TEST_F(LinkToSimulator, ChecksumErrorOnTheFirstAttemptSucceedsOnTheSecond) {
  StartSimulator({"--steady", "--bad-checksum=first@1"});
  ASSERT_EQ(hart.EnsureOpen(), 1);
  ASSERT_EQ(Run(0).ok, 1);
  const Completion c = Run(1);
  EXPECT_EQ(c.ok, 1);
  // The first window is waited out, the second answer ends the command as soon as
  // it is complete.
  EXPECT_GE(c.took, milliseconds(700 + 200));
  EXPECT_LT(c.took, milliseconds(2 * 700 + CHartProtocol::kBackoffMaxMs));
}

TEST_F(LinkToSimulator, SilentDeviceFailsAfterSixTransmissions) {
  StartSimulator({"--silent=all@1"});
  ASSERT_EQ(hart.EnsureOpen(), 1);
  ASSERT_EQ(Run(0).ok, 1);
  const Completion c = Run(1);
  EXPECT_EQ(c.ok, 0);
  EXPECT_GE(c.took, milliseconds(6 * 700 - 50));
}

TEST_F(LinkToSimulator, StopInTheResponseWindowGivesNoCallbackAndTheNextCommandWorks) {
  StartSimulator({"--steady", "--silent=first@1"});
  ASSERT_EQ(hart.EnsureOpen(), 1);
  ASSERT_EQ(Run(0).ok, 1);
  const std::size_t before = done.size();
  hart.StartCommand(target, this, &LinkToSimulator::Record, 1);
  loop.RunFor(450);  // past the 200 ms transmit window, inside the response window
  hart.Stop();
  loop.RunFor(2000);
  EXPECT_EQ(done.size(), before);
  EXPECT_EQ(Run(1).ok, 1);
}

TEST_F(LinkToSimulator, HangUpMidTransactionFailsTheCommandAndTheLinkCloses) {
  StartSimulator({"--steady", "--hang-up=1"});
  ASSERT_EQ(hart.EnsureOpen(), 1);
  ASSERT_EQ(Run(0).ok, 1);
  EXPECT_EQ(Run(1).ok, 0);
  const auto begin = Clock::now();
  hart.ClosePort();
  EXPECT_LT(Clock::now() - begin, milliseconds(500));
  EXPECT_EQ(hart.EnsureOpen(), 0);  // the simulator has gone with its line
}

// Answers as real devices and modems send them, over the pty against the simulator:
// which frames were taken, how often each command went out, and what the record
// holds afterwards.
struct LoopCase {
  const char* name;
  std::vector<std::string> sim;  // the simulator's options
  hart::Request command;         // sent after command 0
  CommandResult result;
  int transmissions;
  std::function<void(const DeviceRecord&)> check;
};

TEST_F(LinkToSimulator, AnswersAsRealLoopsSendThem) {
  const std::array<std::uint8_t, 5> simAddress = {0xA6, 0x08, 0x5A, 0x00, 0x01};
  const LoopCase cases[] = {
      {"1: manufacturer 0x66, the long address without the burst bit",
       {"--manufacturer=0x66"}, 1, CommandResult::kOk, 1,
       [&](const DeviceRecord& r) { EXPECT_EQ(r.longAddress, simAddress); }},
      {"2: two preambles on a data-less answer", {"--preambles=2"}, 42, CommandResult::kOk, 1, {}},
      {"2: 45-byte answer behind 20 preambles", {"--preambles=20"},
       hart::Request::SelectBlock(152, 0, 0), CommandResult::kOk, 1,
       {}},
      {"3: FF 86 11 ahead of the answer", {"--noise-bytes=FF8611"}, 1, CommandResult::kOk, 1,
       [](const DeviceRecord& r) { EXPECT_NEAR(r.pv, 45.0f, 0.01f); }},
      {"4: an answer from another device is no answer", {"--wrong-address=first@1"}, 1,
       CommandResult::kOk, 2, {}},
      {"4: a short frame to a long request is no answer", {"--wrong-form=first@1"}, 1,
       CommandResult::kOk, 2, {}},
      {"5: refused (write protected): sent once", {"--response-code=7:all@35"},
       hart::Request::WriteRange("", 0.0f, 0.0f),
       CommandResult::kRefused, 1,
       [](const DeviceRecord& r) { EXPECT_EQ(r.responseCode, 7); }},
      {"5: refused (applied process too high)", {"--response-code=9:all@36"}, 36,
       CommandResult::kRefused, 1, {}},
      {"5: warning: carried out once, data taken", {"--response-code=8:all@1"}, 1,
       CommandResult::kWarning, 1,
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.responseCode, 8);
         EXPECT_NEAR(r.pv, 45.0f, 0.01f);
       }},
      {"5: busy, then carried out", {"--response-code=32:first@42"}, 42, CommandResult::kOk, 2,
       {}},
      {"5: the device saw a damaged request, then carried out",
       {"--response-code=0x88:first@42"}, 42, CommandResult::kOk, 2, {}},
      {"6: field device status kept", {"--status=0x08"}, 1, CommandResult::kOk, 1,
       [](const DeviceRecord& r) { EXPECT_EQ(r.deviceStatus & 0x08, 0x08); }},
      {"8: the line hangs up: port lost at once", {"--hang-up=1"}, 1, CommandResult::kPortLost, 1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--steady", "--temperature=45"};
    args.insert(args.end(), c.sim.begin(), c.sim.end());
    StartSimulator(args);
    hart.ClosePort();
    hart.record = DeviceRecord{};
    ASSERT_EQ(hart.EnsureOpen(), 1);
    ASSERT_EQ(Run(0).ok, 1);
    EXPECT_EQ(hart.lastOutcome().transmissions, 1);
    const Completion done = Run(c.command);
    EXPECT_EQ(hart.lastOutcome().result, c.result);
    EXPECT_EQ(done.ok, c.result == CommandResult::kOk || c.result == CommandResult::kWarning);
    EXPECT_EQ(hart.lastOutcome().transmissions, c.transmissions);
    if (c.check) c.check(hart.record);
    if (c.result == CommandResult::kPortLost) {
      EXPECT_TRUE(hart.portLost());
      EXPECT_LT(done.took, milliseconds(2000));  // not six silent attempts
    }
    hart.ClosePort();
  }
}

TEST_F(LinkToSimulator, ShortIdentityIsNotTakenAsAnAddress) {
  StartSimulator({"--steady", "--short-identity"});
  ASSERT_EQ(hart.EnsureOpen(), 1);
  target.longAddress.reset();
  const Completion c = Run(0);
  EXPECT_EQ(c.ok, 0);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kNoAnswer);
  EXPECT_EQ(hart.lastOutcome().transmissions, 6);
  EXPECT_EQ(hart.record.longAddress, (std::array<std::uint8_t, 5>{}));
}


// A session as the window makes it, on the real line: a Get through its runner lands in
// its record and every frame of it in its log; a session that goes while a request is on
// the line (the receive thread still hearing the answer) ends cleanly and calls nobody.
TEST_F(LinkToSimulator, SessionRunsABatchLogsItAndGoesWithARequestOnTheLine) {
  StartSimulator({"--steady", "--temperature=45"});
  auto session = std::make_unique<hart::CSession>(loop, &links);
  session->engine().portNumber = kPort;
  ASSERT_EQ(session->engine().EnsureOpen(), 1);
  int ended = 0;
  hart::BatchHandlers handlers;
  handlers.done = [&](const hart::BatchStep&) { ended = 1; };
  handlers.failed = [&](const hart::BatchStep&) { ended = -1; };
  ASSERT_TRUE(session->runner().Start(batches::kGet, handlers));
  ASSERT_TRUE(loop.RunUntil([&] { return ended != 0; }, 20000));
  EXPECT_EQ(ended, 1);
  EXPECT_NEAR(session->record().pv, 45.0f, 0.01f);
  const std::vector<hart::LogEntry> entries = session->log().Since(0);
  std::size_t sent = 0, accepted = 0;
  for (const auto& e : entries) {
    sent += e.kind == hart::LinkEventKind::kSent;
    accepted += e.kind == hart::LinkEventKind::kAccepted;
  }
  EXPECT_EQ(sent, batches::kGet.size());
  EXPECT_EQ(accepted, batches::kGet.size());

  bool heard = false;
  hart::BatchHandlers late;
  late.step = [&](const hart::BatchStep&) {
    heard = true;
    return hart::kGoOn;
  };
  late.done = late.failed = [&](const hart::BatchStep&) { heard = true; };
  ASSERT_TRUE(session->runner().Start(batches::kGet, late));
  ASSERT_TRUE(loop.RunUntil([&] { return session->log().size() > entries.size(); }, 5000));
  session.reset();
  // The answer would have come and been handed over by now.
  loop.RunUntil([] { return false; }, 1500);
  EXPECT_FALSE(heard);
}

}  // namespace
