// Every device command of quillon-cli through a HART-IP session to the simulator's
// server on loopback, over UDP and over TCP, and what a refused session reports.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CliProcess.h"

namespace {

using clitest::Child;
using clitest::Cli;
using clitest::Outcome;
using clitest::TempDir;

// quillon-sim serving HART-IP on a free loopback port; it ends when its input closes.
class IpSim {
 public:
  explicit IpSim(std::vector<std::string> args) {
    args.insert(args.begin(), {"--exit-on-eof", "--no-delay", "--steady", "--hart-ip=0"});
    child_ = std::make_unique<Child>(QUILLON_SIM_PATH, args, std::vector<std::string>{}, true);
    url_ = child_->Line(1);
  }
  // "hartip://127.0.0.1:PORT", or the TCP form of it.
  std::string Url(bool tcp) const {
    return tcp ? "hartip+tcp://" + url_.substr(std::string("hartip://").size()) : url_;
  }
  bool ok() const { return url_.rfind("hartip://127.0.0.1:", 0) == 0; }

 private:
  std::unique_ptr<Child> child_;
  std::string url_;
};

QJsonObject Json(const Outcome& r) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

#define EXPECT_STATUS(run, expected) \
  EXPECT_EQ((run).status, expected) << "stdout: " << (run).out << "\nstderr: " << (run).err

class CliHartIp : public ::testing::TestWithParam<bool> {};

TEST_P(CliHartIp, EveryDeviceCommandWorksThroughTheSession) {
  IpSim sim({});
  ASSERT_TRUE(sim.ok());
  const std::string port = sim.Url(GetParam());
  Cli cli;
  TempDir dir;
  const std::string trend = dir.path() + "/ip.tdd";
  const std::vector<std::vector<std::string>> commands = {
      {"search", "--to", "1"},
      {"get"},
      {"version"},
      {"info"},
      {"write-info", "--tag", "NET7"},
      {"write-final-assembly", "0A0B0C"},
      {"config"},
      {"configure", "--decimals", "2"},
      {"loop-test", "12"},
      {"trim", "--zero", "4", "--gain", "20"},  // trims want the current fixed
      {"loop-exit"},
      {"rerange", "lower"},
      {"reset"},
      {"record", "--count", "2", "--period", "1", "--out", trend},
  };
  for (const auto& command : commands) {
    std::vector<std::string> args{"--json", "--port", port};
    args.insert(args.end(), command.begin(), command.end());
    const Outcome r = cli(args);
    EXPECT_STATUS(r, 0) << " command " << command[0];
  }
  EXPECT_EQ(Json(cli({"--json", "--port", port, "info"})).value("tag").toString(), "NET7");
  // A new polling address, and the device answers there.
  EXPECT_STATUS(cli({"--port", port, "set-address", "2"}), 0);
  EXPECT_STATUS(cli({"--port", port, "--address", "2", "get"}), 0);
}

TEST_P(CliHartIp, SearchBehindAMultiplexerFindsEveryPollingAddress) {
  IpSim sim({"--devices=0,3"});
  ASSERT_TRUE(sim.ok());
  const Outcome r = Cli()({"--json", "--port", sim.Url(GetParam()), "search", "--to", "4"});
  EXPECT_STATUS(r, 0);
  const QJsonArray found = Json(r).value("addresses").toArray();
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].toInt(), 0);
  EXPECT_EQ(found[1].toInt(), 3);
}

TEST_P(CliHartIp, RefusedSessionEndsWithStatus3AndTheStatus) {
  IpSim sim({"--hart-ip-fault=refuse=15"});
  ASSERT_TRUE(sim.ok());
  const Outcome r = Cli()({"--port", sim.Url(GetParam()), "get"});
  EXPECT_STATUS(r, 3);
  EXPECT_NE(r.err.find("session refused with status 15 (all available sessions in use)"),
            std::string::npos)
      << r.err;
}

// No device at the address asked: the advice is a gateway's (address, port, network, its
// HART-IP server), never a modem's and a loop's.
TEST_P(CliHartIp, NoAnswerThroughAGatewayAdvisesWhatAGatewayNeeds) {
  IpSim sim({});
  ASSERT_TRUE(sim.ok());
  const Outcome r = Cli()({"--port", sim.Url(GetParam()), "--address", "5", "get"});
  EXPECT_STATUS(r, 1);
  for (const char* text : {"HART-IP gateway", "address and port", "network",
                           "HART-IP server", "polling address 5"})
    EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
  for (const char* text : {"modem", "250 ohm", "loop wiring"})
    EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err;
}

TEST_P(CliHartIp, LostUdpAnswerIsFetchedAgain) {
  IpSim sim({"--hart-ip-fault=drop-answer=1"});
  ASSERT_TRUE(sim.ok());
  EXPECT_STATUS(Cli()({"--port", sim.Url(GetParam()), "get"}), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, CliHartIp, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

TEST(CliHartIpUsage, BadAddressesAreUsageErrors) {
  for (const char* bad : {"hartip://", "hartip://host:0", "hartip+tcp://host:99999"}) {
    const Outcome r = Cli()({"--port", bad, "get"});
    EXPECT_STATUS(r, 2) << bad;
  }
}

}  // namespace
