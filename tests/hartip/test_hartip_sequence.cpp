// Sequence numbers, segments and datagrams of the HART-IP link against a gateway laid
// out by hand (HandGateway.h), and the simulator's server with a client that reads
// nothing. The engine's timers run on virtual time; the sockets are real.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Batches.h"
#include "HandGateway.h"
#include "HartIpLink.h"
#include "HartProtocol.h"
#include "SimHartIp.h"
#include "SimOptions.h"
#include "VirtualEventLoop.h"

namespace {

using namespace std::chrono_literals;
using handgw::Bytes;

template <class Pred>
bool PumpUntil(CVirtualEventLoop& loop, Pred done, int realMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  for (;;) {
    loop.AdvanceBy(0);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
}

struct Client {
  explicit Client(std::uint16_t port, bool tcp, HartIpTiming timing = {}) {
    links.SetTarget({"127.0.0.1", port, tcp});
    links.SetTiming(timing);
  }
  // Runs `command` and waits for its end in real time, no virtual time passing.
  int Run(int command) {
    int ok = -1;
    hart.StartCommand(target, command, [&ok](int result, std::uint8_t) { ok = result; });
    PumpUntil(loop, [&] { return ok >= 0; });
    hart::TakeIdentity(target, hart.lastReply());  // as a runner does
    return ok;
  }
  hart::Target target;  // whom Run sends to
  CVirtualEventLoop loop;
  CHartIpLinkFactory links{&loop};
  CHartProtocol hart{loop, &links};
};

class HandGatewayTest : public ::testing::TestWithParam<bool> {
 protected:
  bool tcp() const { return GetParam(); }
};

// Six identical requests, as six samples of a recording: each goes under a number of
// its own, and the gateway's copy of the answer before, under that older number, which
// arrives just ahead of each new answer, is never taken for it.
TEST_P(HandGatewayTest, IdenticalRequestsGetNumbersOfTheirOwnAndOlderAnswersAreNeverTaken) {
  handgw::CHandGateway gateway(tcp(), {.lateCopies = true});
  Client c(gateway.port(), tcp());
  ASSERT_EQ(c.hart.OpenPort(1), 1) << HartIpErrorText(c.links.target(), c.links.lastOpen());
  c.target.longAddress = {{0xA6, 0x08, 0x11, 0x22, 0x33}};
  for (int sample = 0; sample < 6; ++sample) {
    ASSERT_EQ(c.Run(1), 1) << "sample " << sample;
    EXPECT_EQ(c.hart.record.pv, static_cast<float>(sample)) << "sample " << sample;
    EXPECT_EQ(c.hart.lastOutcome().transmissions, 1);
  }
  // What went to the gateway, byte by byte: the session initiate, then six pass-throughs
  // of the same frame (82, the address with the primary master bit, command 1, no data,
  // check byte), each with a greater number.
  const std::vector<Bytes> requests = gateway.Requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(Bytes(requests[0].begin(), requests[0].begin() + 4), (Bytes{0x01, 0x00, 0x00, 0x00}));
  const Bytes frame{0x82, 0xA6, 0x08, 0x11, 0x22, 0x33, 0x01, 0x00,
                    0x82 ^ 0xA6 ^ 0x08 ^ 0x11 ^ 0x22 ^ 0x33 ^ 0x01};
  int last = (requests[0][4] << 8) | requests[0][5];
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const Bytes& r = requests[i];
    ASSERT_EQ(r.size(), 8 + frame.size());
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0x01, 0x00, 0x03, 0x00})) << i;
    EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 8), (Bytes{0x00, static_cast<std::uint8_t>(r.size())}));
    EXPECT_EQ(Bytes(r.begin() + 8, r.end()), frame) << i;
    const int sequence = (r[4] << 8) | r[5];
    EXPECT_GT(sequence, last) << "request " << i << " reused a number";
    last = sequence;
  }
}

// A gateway's stream puts a keep-alive answer and the answer wanted into one segment;
// its datagrams come with empty ones in between. Neither ends the session or a command.
TEST_P(HandGatewayTest, TwoMessagesInOneSegmentAndEmptyDatagramsAreTakenInTheirStride) {
  handgw::CHandGateway gateway(tcp(), {.pairWithKeepAlive = true, .emptyDatagrams = true});
  Client c(gateway.port(), tcp());
  ASSERT_EQ(c.hart.OpenPort(1), 1) << HartIpErrorText(c.links.target(), c.links.lastOpen());
  c.target.longAddress = {{0xA6, 0x08, 0x11, 0x22, 0x33}};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(c.Run(1), 1) << i;
    EXPECT_EQ(c.hart.record.pv, static_cast<float>(i));
  }
  EXPECT_FALSE(c.hart.portLost());
}

INSTANTIATE_TEST_SUITE_P(Transports, HandGatewayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

class SimServer {
 public:
  explicit SimServer(std::vector<std::string> args = {}, quillonsim::HartIpFaults faults = {}) {
    args.insert(args.begin(), {"--hart-ip=0", "--steady"});
    std::string error;
    EXPECT_TRUE(quillonsim::ParseOptions(args, options, error)) << error;
    options.hartIp.faults = faults;
    server = std::make_unique<quillonsim::CSimHartIp>(options);
    EXPECT_TRUE(server->Open(error)) << error;
    server->Start();
  }
  quillonsim::SimOptions options;
  std::unique_ptr<quillonsim::CSimHartIp> server;
};

// A search of polling addresses 0 to 15 with one device: once the device has answered
// a poll, an empty address costs one short wait (a gateway answers a poll nobody holds
// with silence, and has made the loop's retries itself), sent once over TCP and once
// more halfway over UDP; the whole search well within three seconds of waiting.
TEST_P(HandGatewayTest, SearchOfSixteenAddressesWithOneDeviceWaitsBriefly) {
  SimServer sim;
  HartIpTiming timing;
  Client c(sim.server->port(), tcp(), timing);
  ASSERT_EQ(c.hart.OpenPort(1), 1);
  std::vector<int> found;
  for (int address = 0; address <= 15; ++address) {
    int ok = -1;
    const int before = sim.server->PassThroughs();
    c.hart.StartCommand(hart::Target::Polling(static_cast<std::uint8_t>(address)), 0,
                        [&ok](int result, std::uint8_t) { ok = result; });
    // The request reaches the server and its answer, if any, comes back.
    ASSERT_TRUE(PumpUntil(c.loop, [&] { return sim.server->PassThroughs() > before; }));
    PumpUntil(c.loop, [&] { return ok >= 0; }, address == 0 ? 1000 : 30);
    while (ok < 0) {
      c.loop.AdvanceBy(10);
      PumpUntil(c.loop, [&] { return ok >= 0; }, 5);
      ASSERT_LE(c.loop.NowMs(), 60000u);
    }
    if (ok == 1) found.push_back(address);
    EXPECT_EQ(c.hart.lastOutcome().transmissions, 1) << address;
    EXPECT_EQ(sim.server->PassThroughs() - before, ok == 1 || tcp() ? 1 : 2) << address;
  }
  EXPECT_EQ(found, std::vector<int>{0});
  // Fifteen short waits (the device answers on loopback within milliseconds), however
  // slowly a loaded machine runs the test.
  EXPECT_LE(c.loop.NowMs(), 3000u);
  EXPECT_GE(c.loop.NowMs(), 15u * static_cast<std::uint64_t>(timing.pollWaitMinMs));
}

// A poll before any device has answered one, and every other request, waits the whole
// time: the device at the address may sit behind a slow loop.
TEST_P(HandGatewayTest, UnansweredRequestEndsAfterOneWholeWaitWithoutBlindResends) {
  SimServer sim({"--devices=3"});
  HartIpTiming timing;
  Client c(sim.server->port(), tcp(), timing);
  ASSERT_EQ(c.hart.OpenPort(1), 1);
  int ok = -1;
  c.hart.StartCommand(hart::Target::Polling(1), 0,
                      [&ok](int result, std::uint8_t) { ok = result; });
  ASSERT_TRUE(PumpUntil(c.loop, [&] { return sim.server->PassThroughs() == 1; }));
  c.loop.AdvanceBy(static_cast<std::uint64_t>(timing.responseTimeoutMs) - 1);
  EXPECT_FALSE(PumpUntil(c.loop, [&] { return ok >= 0; }, 50));
  c.loop.AdvanceBy(1);
  ASSERT_TRUE(PumpUntil(c.loop, [&] { return ok >= 0; }));
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(c.hart.lastOutcome().result, CommandResult::kNoAnswer);
  EXPECT_EQ(c.hart.lastOutcome().transmissions, 1);
  EXPECT_EQ(sim.server->PassThroughs(), tcp() ? 1 : 2);
  EXPECT_FALSE(c.hart.portLost()) << "silence is no lost session";
}

// The simulator's copies: each answer comes again later under the number it answered.
TEST(SimHartIpFaults, LateCopiesComeUnderTheNumberTheyAnswered) {
  quillonsim::HartIpFaults faults;
  faults.lateCopyMs = 30;
  SimServer sim({}, faults);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(sim.server->port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto send = [&](const Bytes& m) { ::send(fd, m.data(), m.size(), 0); };
  auto receive = [&] {
    Bytes b(512);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return Bytes{};
    b.resize(static_cast<std::size_t>(::recv(fd, b.data(), b.size(), 0)));
    return b;
  };
  send(handgw::Message(0, 0, 0, 1, {0x01, 0x00, 0x00, 0xEA, 0x60}));
  ASSERT_EQ(receive().at(2), 0x00);
  const Bytes poll{0x02, 0x80, 0x00, 0x00, 0x82};
  send(handgw::Message(0, 3, 0, 7, poll));
  const Bytes answer = receive();
  const Bytes copy = receive();
  ASSERT_GE(answer.size(), 8u);
  EXPECT_EQ(copy, answer);
  EXPECT_EQ((Bytes{answer[2], answer[4], answer[5]}), (Bytes{0x03, 0x00, 0x07}));
  ::close(fd);
}

// A TCP client that sends requests and never reads the answers: the server goes on
// serving everybody else, and in the end drops the connection nobody reads.
TEST(SimHartIpServer, ClientThatDoesNotReadStallsNobody) {
  SimServer sim;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(sim.server->port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const Bytes initiate = handgw::Message(0, 0, 0, 1, {0x01, 0x00, 0x00, 0xEA, 0x60});
  ASSERT_EQ(::send(fd, initiate.data(), initiate.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(initiate.size()));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const Bytes poll{0x02, 0x80, 0x00, 0x00, 0x82};
  Bytes flood;
  for (int i = 0; i < 4000; ++i) {
    const Bytes m = handgw::Message(0, 3, 0, static_cast<std::uint16_t>(i + 2), poll);
    flood.insert(flood.end(), m.begin(), m.end());
  }
  // Far more answers than the socket buffers of both sides hold, written for as long as
  // the server keeps reading.
  std::size_t written = 0;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (sim.server->ClientsDroppedUnread() == 0 && std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::send(fd, flood.data() + written, flood.size() - written, MSG_NOSIGNAL);
    if (n > 0) written = (written + static_cast<std::size_t>(n)) % flood.size();
    if (n < 0 && errno != EAGAIN) break;
    if (n < 0) std::this_thread::sleep_for(1ms);
  }
  // Meanwhile another client opens its session and runs a Get.
  Client c(sim.server->port(), true);
  ASSERT_EQ(c.hart.OpenPort(1), 1) << HartIpErrorText(c.links.target(), c.links.lastOpen());
  for (int command : batches::kGet) EXPECT_EQ(c.Run(command), 1) << command;
  EXPECT_EQ(sim.server->ClientsDroppedUnread(), 1);
  ::close(fd);
}

}  // namespace
