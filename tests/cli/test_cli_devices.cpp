// quillon-cli against the simulator as an I/O system of 2 cards of 4 channels: the
// list of what is behind the port in one pass, every sub-device reached through
// command 77 for get, info and config, a write that changes only the device it names
// (looked up in the simulator's own state), and the same over HART-IP with a device
// that leaves while the list is read.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

#include "CliProcess.h"
#include "SimIoSystem.h"
#include "SimServer.h"

namespace {

using clitest::Child;
using clitest::Cli;
using clitest::Outcome;

#define EXPECT_STATUS(run, expected) \
  EXPECT_EQ((run).status, expected) << "stdout: " << (run).out << "\nstderr: " << (run).err

QJsonArray List(const Outcome& r) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
}
QJsonObject Object(const Outcome& r) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

// The simulator in this process, so its devices' own state can be looked at.
class InProcessMux {
 public:
  InProcessMux() {
    std::string error;
    quillonsim::SimOptions options;
    ok_ = quillonsim::ParseOptions({"--io-system=2:4", "--no-delay", "--steady"}, options, error);
    server_ = std::make_unique<quillonsim::CSimServer>(options);
    ok_ = ok_ && server_->Open(error);
    if (ok_) server_->Start();
  }
  ~InProcessMux() {
    if (ok_) {
      server_->Stop();
      server_->Join();
    }
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return server_->DevicePath(); }
  quillonsim::CSimIoSystem& io() { return *server_->Line().Device(0).IoSystem(); }

 private:
  bool ok_ = false;
  std::unique_ptr<quillonsim::CSimServer> server_;
};

TEST(CliDevices, ListsEverySubDeviceAndReachesEachThroughCommand77) {
  InProcessMux mux;
  ASSERT_TRUE(mux.ok());
  Cli cli;
  const Outcome listed = cli({"--port", mux.path(), "--json", "devices"});
  EXPECT_STATUS(listed, 0);
  const QJsonArray list = List(listed);
  ASSERT_EQ(list.size(), 9) << listed.out;
  EXPECT_TRUE(list[0].toObject()["io_system"].toBool());
  EXPECT_TRUE(list[0].toObject()["card"].isNull());
  std::set<QString> ids;
  for (int i = 1; i < 9; ++i) {
    const QJsonObject d = list[i].toObject();
    const int card = (i - 1) / 4, channel = (i - 1) % 4;
    EXPECT_EQ(d["card"].toInt(), card);
    EXPECT_EQ(d["channel"].toInt(), channel);
    EXPECT_EQ(d["tag"].toString().toStdString(), mux.io().TagOf(card, channel));
    // HART 7 and HART 5 makers in turn; a HART 5 device has no long tag.
    EXPECT_EQ(d["hart_revision"].toInt(), i % 2 == 1 ? 7 : 5) << i;
    if (i % 2 == 1)
      EXPECT_EQ(d["long_tag"].toString().toStdString(), mux.io().LongTagOf(card, channel));
    for (const char* key : {"manufacturer", "device_type", "device_id"})
      EXPECT_TRUE(d[key].isDouble()) << key;
    ids.insert(d["unique_id"].toString());
  }
  EXPECT_EQ(ids.size(), 8u);

  // get, info and config reach each sub-device, named each way.
  const std::string firstId = list[1].toObject()["unique_id"].toString().toStdString();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--device", "0/1", "get"},  // the slow one: the I/O system answers delayed meanwhile
           {"--device", "0/2", "get"},  // it answers delayed itself
           {"--device", firstId, "info"},
           {"--device", "TT204", "config"},
           {"--device", "CARD 1 CHANNEL 2", "get"}}) {
    std::vector<std::string> line = {"--port", mux.path(), "--json"};
    line.insert(line.end(), args.begin(), args.end());
    const Outcome r = cli(line);
    EXPECT_STATUS(r, 0);
  }
  const Outcome info = cli({"--port", mux.path(), "--json", "--device", "TT103", "info"});
  EXPECT_STATUS(info, 0);
  EXPECT_EQ(Object(info)["tag"].toString(), "TT103") << info.out;

  // A write to one sub-device changes that one only.
  std::vector<std::string> before;
  for (int i = 0; i < 8; ++i) before.push_back(mux.io().TagOf(i / 4, i % 4));
  const Outcome wrote =
      cli({"--port", mux.path(), "--json", "--device", "1/1", "write-info", "--tag", "NEW7"});
  EXPECT_STATUS(wrote, 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(mux.io().TagOf(i / 4, i % 4), i == 5 ? "NEW7" : before[static_cast<std::size_t>(i)]);

  // A name nobody has is said before anything is written.
  const Outcome unknown = cli({"--port", mux.path(), "--device", "NOSUCH", "get"});
  EXPECT_STATUS(unknown, 2);
}

// quillon-sim serving HART-IP; the device on card 1, channel 3 leaves once the I/O
// system has listed it (after command 74 and eight commands 84).
TEST(CliDevices, OverHartIpADeviceThatLeftIsReportedGone) {
  auto sim = std::make_unique<Child>(
      QUILLON_SIM_PATH,
      std::vector<std::string>{"--exit-on-eof", "--no-delay", "--steady", "--hart-ip=0",
                               "--io-system=2:4", "--io-leave=1/3@10"},
      std::vector<std::string>{}, true);
  const std::string url = sim->Line(1);
  ASSERT_EQ(url.rfind("hartip://127.0.0.1:", 0), 0u) << url;
  Cli cli;
  const Outcome listed = cli({"--port", url, "--json", "devices"});
  EXPECT_STATUS(listed, 0);
  const QJsonArray list = List(listed);
  ASSERT_EQ(list.size(), 9) << listed.out;
  for (int i = 1; i < 9; ++i) EXPECT_EQ(list[i].toObject()["gone"].toBool(), i == 8) << listed.out;
  // The next list no longer has it.
  const Outcome again = cli({"--port", url, "--json", "devices"});
  EXPECT_STATUS(again, 0);
  EXPECT_EQ(List(again).size(), 8);
}

// A device publishing command 1 in burst mode: listen takes its values and sends
// nothing (the trace of the session holds no transmission).
TEST(CliListen, TakesBurstValuesWithoutSending) {
  clitest::Sim sim({"--steady", "--burst=300"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  clitest::TempDir dir;
  const std::string trace = dir / "trace.jsonl";
  const Outcome r =
      cli({"--port", sim.path(), "--json", "--trace-file", trace, "listen", "--count", "3"});
  EXPECT_STATUS(r, 0);
  const QJsonArray frames = Object(r)["frames"].toArray();
  ASSERT_EQ(frames.size(), 3) << r.out;
  for (const auto& f : frames) {
    EXPECT_EQ(f.toObject()["command"].toInt(), 1);
    EXPECT_NEAR(f.toObject()["pv"].toDouble(), 45.0, 0.5);
  }
  EXPECT_EQ(clitest::ReadFile(trace).find("\"direction\":\"TX\""), std::string::npos);
  // A loop where nobody bursts: said, after the time given.
  clitest::Sim quiet({"--steady"});
  const Outcome none = cli({"--port", quiet.path(), "listen", "--seconds", "1"});
  EXPECT_STATUS(none, 1);
}

}  // namespace
