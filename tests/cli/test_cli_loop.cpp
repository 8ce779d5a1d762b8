// The command line on a loop as HART has it, at 1200 baud: a device that answers
// with delayed responses, a burst-mode device and a handheld sharing the loop, a slow
// device with twenty preambles, and a search that gives empty addresses up soon.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>

#include "CliProcess.h"

namespace {

using clitest::Cli;
using clitest::Outcome;
using clitest::Sim;

QJsonObject Json(const Outcome& r) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

TEST(CliLoop, DelayedResponsesCarryTheWriteOutAndADroppedOneIsSaidSo) {
  {
    Sim sim({"--steady", "--delayed=3:all@18"});
    ASSERT_FALSE(sim.path().empty());
    Cli cli;
    const Outcome write = cli({"--port", sim.path(), "write-info", "--tag", "TT-4711"});
    EXPECT_EQ(write.status, 0) << write.err;
    const Outcome info = cli({"--json", "--port", sim.path(), "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(Json(info).value("tag").toString().toStdString(), "TT-4711");
  }
  Sim sim({"--steady", "--delayed=1", "--delayed-dead"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const Outcome r = cli({"--port", sim.path(), "get"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("dropped"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
}

TEST(CliLoop, SharedLoopsAndSlowDevicesAnswerEveryTime) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    const char* command;
  };
  const Case cases[] = {
      {"burst-mode device, 8 preambles", {"--burst=300", "--preambles=8"}, "get"},
      {"handheld on the loop", {"--handheld=400"}, "info"},
      {"slave time-out and twenty preambles", {"--turnaround=256", "--preambles=20"}, "info"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.sim;
    args.push_back("--steady");
    Sim sim(args);
    ASSERT_FALSE(sim.path().empty()) << c.name;
    Cli cli;
    for (int i = 0; i < 4; ++i) {
      const Outcome r = cli({"--port", sim.path(), c.command});
      EXPECT_EQ(r.status, 0) << c.name << " run " << i << ": " << r.err;
    }
  }
}

TEST(CliLoop, SearchGivesEmptyAddressesUpSoonAndFindsASpoiledFirstAnswer) {
  Sim sim({"--steady", "--devices=2", "--bad-checksum=first@0"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const auto start = std::chrono::steady_clock::now();
  const Outcome r = cli({"--json", "--port", sim.path(), "search"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  const QJsonArray found = Json(r).value("addresses").toArray();
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].toInt(), 2);
  // Sixteen addresses at 1200 baud; the goal lives in the benchmark, this only
  // catches a search that waits out six attempts an address again.
  EXPECT_LT(took, std::chrono::seconds(40));
}

TEST(CliLoop, SecondaryMasterTalksAsTheSecondary) {
  Sim sim({"--steady", "--log"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const Outcome r = cli({"--json", "--trace", "--secondary", "--port", sim.path(), "get"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Command 1's request in the long frame: the first address byte without bit 7.
  EXPECT_NE(r.err.find("82 26"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("82 A6"), std::string::npos) << r.err;
}

}  // namespace
