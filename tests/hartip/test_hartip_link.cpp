// The engine on a HART-IP link against the simulator's HART-IP server over loopback.
// The engine's timers run on virtual time; the sockets are real, so the helpers below
// pump the loop in real time without moving the virtual clock until a test wants a
// timeout or an idle interval to pass.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Batches.h"
#include "HartIpLink.h"
#include "HartProtocol.h"
#include "SimHartIp.h"
#include "SimOptions.h"
#include "VirtualEventLoop.h"

namespace {

using namespace std::chrono_literals;

class HartIpLinkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(quillonsim::ParseOptions({"--hart-ip=0", "--steady"}, options, error)) << error;
  }

  void StartServer(quillonsim::HartIpFaults faults = {}) {
    options.hartIp.faults = faults;
    server = std::make_unique<quillonsim::CSimHartIp>(options);
    std::string error;
    ASSERT_TRUE(server->Open(error)) << error;
    server->Start();
    HartIpTarget target;
    target.host = "127.0.0.1";
    target.port = server->port();
    target.tcp = GetParam();
    links.SetTarget(target);
    links.SetTiming(timing);
  }

  // Pumps posted work and due timers for up to `realMs` of real time, the virtual
  // clock standing still; true once `done` holds.
  template <class Pred>
  bool Pump(Pred done, int realMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
      loop.AdvanceBy(0);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  static void Record(void* context, int ok, std::uint8_t) {
    static_cast<HartIpLinkTest*>(context)->completions.push_back(ok);
  }

  // Starts `command` and waits for its answer without letting any timeout pass.
  int RunAtOnce(int command) {
    const auto before = completions.size();
    hart.StartCommand(target, this, &HartIpLinkTest::Record, command);
    EXPECT_TRUE(Pump([&] { return completions.size() > before; })) << "command " << command;
    hart::TakeIdentity(target, hart.lastReply());
    return completions.size() > before ? completions.back() : -1;
  }

  // The batch of a Get: identity, then the process values.
  bool Get() {
    for (int c : batches::kGet)
      if (RunAtOnce(c) != 1) return false;
    return true;
  }

  quillonsim::SimOptions options;
  std::unique_ptr<quillonsim::CSimHartIp> server;
  CVirtualEventLoop loop;
  HartIpTiming timing;
  CHartIpLinkFactory links{&loop};
  hart::Target target;  // whom the commands go to
  CHartProtocol hart{loop, &links};
  std::vector<int> completions;
};

TEST_P(HartIpLinkTest, SessionOpensAGetRunsAndCloseEndsIt) {
  StartServer();
  ASSERT_EQ(hart.OpenPort(1), 1) << HartIpErrorText(links.target(), links.lastOpen());
  EXPECT_TRUE(Pump([&] { return server->OpenSessions() == 1; }));
  ASSERT_TRUE(Get());
  EXPECT_EQ(hart.lastOutcome().transmissions, 1);
  EXPECT_EQ(hart.record.longAddress[0] & 0x3F, 0x26);
  // No window was waited out: the answers ended their commands at once.
  EXPECT_EQ(loop.NowMs(), 0u);
  hart.ClosePort();
  EXPECT_TRUE(Pump([&] { return server->OpenSessions() == 0; }));
}

TEST_P(HartIpLinkTest, KeepAliveHoldsAnIdleSessionOpen) {
  quillonsim::HartIpFaults faults;
  faults.idleCloseMs = 600;  // the server ends sessions silent this long (real time)
  timing.keepAliveMs = 150;
  StartServer(faults);
  ASSERT_EQ(hart.OpenPort(1), 1);
  // Idle for about 1.5 s of real time, the engine's clock moving with it.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(50ms);
    loop.AdvanceBy(50);
  }
  EXPECT_GE(server->KeepAlives(), 5);
  EXPECT_EQ(server->SessionsClosedByServer(), 0);
  EXPECT_TRUE(Get());
}

TEST_P(HartIpLinkTest, ServerClosingAnIdleSessionIsReportedAndReopeningWorks) {
  quillonsim::HartIpFaults faults;
  faults.idleCloseMs = 100;
  timing.keepAliveMs = 0;  // nothing keeps it open
  StartServer(faults);
  ASSERT_EQ(hart.OpenPort(1), 1);
  EXPECT_TRUE(Pump([&] { return server->SessionsClosedByServer() == 1; }));
  // TCP: the connection ends; UDP: the server refuses the pass-through.
  hart.StartCommand(target, this, &HartIpLinkTest::Record, 0);
  ASSERT_TRUE(Pump([&] { return !completions.empty(); }));
  EXPECT_EQ(completions.back(), 0);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kPortLost);
  hart.ClosePort();
  ASSERT_EQ(hart.OpenPort(1), 1);
  EXPECT_EQ(RunAtOnce(0), 1);
}

TEST_P(HartIpLinkTest, RefusedSessionNamesItsStatus) {
  quillonsim::HartIpFaults faults;
  faults.refuse = true;
  faults.refuseStatus = 15;
  StartServer(faults);
  EXPECT_EQ(hart.OpenPort(1), 0);
  EXPECT_EQ(links.lastOpen().error, HartIpError::kSessionRefused);
  EXPECT_EQ(links.lastOpen().status, 15);
  EXPECT_NE(HartIpErrorText(links.target(), links.lastOpen())
                .find("session refused with status 15 (all available sessions in use)"),
            std::string::npos);
  EXPECT_EQ(hart.isOpen, 0);
}

// The opening on a thread of its own while the caller waits: a wait that sees it end
// gets an open session; one that gives up leaves nothing open anywhere, since the
// session the opening initiated after all is closed unseen.
TEST_P(HartIpLinkTest, OpeningOnItsOwnThreadAndGivenUp) {
  StartServer();
  int waits = 0;
  links.SetOpenWait([&](const HartIpTarget& target, const std::function<bool()>& done) {
    ++waits;
    EXPECT_EQ(target.port, server->port());
    while (!done()) std::this_thread::sleep_for(1ms);
    return true;
  });
  ASSERT_EQ(hart.OpenPort(1), 1) << HartIpErrorText(links.target(), links.lastOpen());
  EXPECT_EQ(waits, 1);
  ASSERT_TRUE(Get());
  hart.ClosePort();
  EXPECT_TRUE(Pump([&] { return server->OpenSessions() == 0; }));

  links.SetOpenWait([](const HartIpTarget&, const std::function<bool()>&) { return false; });
  EXPECT_EQ(hart.OpenPort(1), 0);
  EXPECT_EQ(links.lastOpen().error, HartIpError::kGivenUp);
  EXPECT_EQ(hart.isOpen, 0);
  EXPECT_TRUE(Pump([&] { return server->SessionsInitiated() == 2; }));
  EXPECT_TRUE(Pump([&] { return server->OpenSessions() == 0; }));
  EXPECT_EQ(server->PassThroughs(), 3) << "nothing went through the session given up";
}

TEST_P(HartIpLinkTest, LateAnswerIsTakenWithinTheTimeout) {
  quillonsim::HartIpFaults faults;
  faults.lateMs = 100;
  StartServer(faults);
  ASSERT_EQ(hart.OpenPort(1), 1);
  EXPECT_EQ(RunAtOnce(0), 1);
  EXPECT_EQ(hart.lastOutcome().transmissions, 1);
}

TEST_P(HartIpLinkTest, DroppedSessionEndsTheCommandAsLost) {
  quillonsim::HartIpFaults faults;
  faults.dropSessionAfter = 1;
  StartServer(faults);
  ASSERT_EQ(hart.OpenPort(1), 1);
  EXPECT_EQ(RunAtOnce(0), 1);
  hart.StartCommand(target, this, &HartIpLinkTest::Record, 1);
  ASSERT_TRUE(Pump([&] { return completions.size() == 2; }));
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kPortLost);
}

TEST_P(HartIpLinkTest, TcpAnswersInPiecesAreReassembled) {
  if (!GetParam()) GTEST_SKIP() << "datagrams are not split";
  quillonsim::HartIpFaults faults;
  faults.splitSize = 3;
  StartServer(faults);
  ASSERT_EQ(hart.OpenPort(1), 1);
  EXPECT_TRUE(Get());
}

TEST_P(HartIpLinkTest, LostUdpAnswerIsFetchedByTheResendWithTheSameNumber) {
  if (GetParam()) GTEST_SKIP() << "a stream does not lose answers";
  quillonsim::HartIpFaults faults;
  faults.dropUdpAnswers = 1;
  StartServer(faults);
  ASSERT_EQ(hart.OpenPort(1), 1);
  hart.StartCommand(target, this, &HartIpLinkTest::Record, 0);
  // The answer is lost: nothing completes while no time passes.
  EXPECT_FALSE(Pump([&] { return !completions.empty(); }, 200));
  EXPECT_EQ(server->PassThroughs(), 1);
  // Halfway through the wait the link sends the datagram again, under its number; the
  // engine sent the request once and waits on.
  loop.AdvanceBy(static_cast<std::uint64_t>(timing.responseTimeoutMs / 2));
  ASSERT_TRUE(Pump([&] { return !completions.empty(); }));
  EXPECT_EQ(completions.back(), 1);
  hart::TakeIdentity(target, hart.lastReply());
  EXPECT_EQ(hart.lastOutcome().transmissions, 1);
  EXPECT_EQ(server->PassThroughs(), 2);
  EXPECT_EQ(server->RepeatedSequences(), 1);
  // The next command is a new request with a number of its own.
  EXPECT_EQ(RunAtOnce(1), 1);
  EXPECT_EQ(server->RepeatedSequences(), 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, HartIpLinkTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

TEST(HartIpOpen, ErrorsNameWhatFailed) {
  CVirtualEventLoop loop;
  CHartIpLinkFactory links{&loop};
  HartIpTiming timing;
  timing.connectTimeoutMs = 300;
  links.SetTiming(timing);
  // A port nobody listens on: find one by binding and letting it go.
  quillonsim::SimOptions options;
  std::string error;
  ASSERT_TRUE(quillonsim::ParseOptions({"--hart-ip=0"}, options, error));
  std::uint16_t freePort;
  {
    quillonsim::CSimHartIp probe(options);
    ASSERT_TRUE(probe.Open(error));
    freePort = probe.port();
  }
  // A server that takes the datagrams and connections but never answers.
  const int deafUdp = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int deafTcp = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(deafUdp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(deafUdp, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t deafPort = ntohs(a.sin_port);
  ASSERT_EQ(::bind(deafTcp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(deafTcp, 4), 0);
  const struct {
    const char* what;
    HartIpTarget target;
    HartIpError error;
  } cases[] = {
      {"UDP server that never answers", {"127.0.0.1", deafPort, false}, HartIpError::kTimeOut},
      {"TCP server that never answers", {"127.0.0.1", deafPort, true}, HartIpError::kTimeOut},
      {"TCP to a closed port", {"127.0.0.1", freePort, true}, HartIpError::kConnectionRefused},
      {"UDP to a closed port", {"127.0.0.1", freePort, false}, HartIpError::kConnectionRefused},
      {"unknown name", {"no-such-host.invalid", 5094, false}, HartIpError::kNameLookup},
  };
  for (const auto& c : cases) {
    links.SetTarget(c.target);
    auto port = links.CreatePort();
    EXPECT_EQ(port->Open(1), 0) << c.what;
    EXPECT_EQ(links.lastOpen().error, c.error)
        << c.what << ": " << HartIpErrorText(c.target, links.lastOpen());
  }
  ::close(deafUdp);
  ::close(deafTcp);
}

// A TCP server that answers the session initiate with what HART-IP does not allow: the
// opening says the protocol was broken and how, not "network error".
TEST(HartIpOpen, ProtocolViolationIsSaidInWords) {
  CVirtualEventLoop loop;
  CHartIpLinkFactory links{&loop};
  HartIpTiming timing;
  timing.connectTimeoutMs = 2000;
  links.SetTiming(timing);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::thread server([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::uint8_t request[64];
    (void)::recv(fd, request, sizeof request, 0);
    const std::uint8_t answer[] = {0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D,
                                   0x01, 0x00, 0x00, 0xEA, 0x60};  // version 3
    (void)::send(fd, answer, sizeof answer, 0);
    std::uint8_t rest[64];
    (void)::recv(fd, rest, sizeof rest, 0);  // until the client lets go
    ::close(fd);
  });
  const HartIpTarget target{"127.0.0.1", ntohs(a.sin_port), true};
  links.SetTarget(target);
  auto port = links.CreatePort();
  EXPECT_EQ(port->Open(1), 0);
  port.reset();
  server.join();
  ::close(listener);
  EXPECT_EQ(links.lastOpen().error, HartIpError::kProtocol);
  const std::string text = HartIpErrorText(target, links.lastOpen());
  EXPECT_NE(text.find("broke the HART-IP protocol: a message of version 3 where 1 belongs"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("network error"), std::string::npos) << text;
}

}  // namespace
