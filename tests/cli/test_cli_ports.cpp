// Several --port in one quillon-cli run: every device read at once, each answer under
// its own port, one failing port beside answering ones, one trend file a device, and
// a command that changes a device refused before any port opens.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "CliProcess.h"

namespace {

using clitest::Child;
using clitest::Cli;
using clitest::Outcome;
using clitest::ReadFile;
using clitest::Sim;
using clitest::TempDir;
using clitest::WriteFile;

// Prints both streams of the run when the status differs; every use in this file passes a stored
// Outcome.
#define EXPECT_STATUS(run, expected) \
  EXPECT_EQ((run).status, expected) << "stdout: " << (run).out << "\nstderr: " << (run).err

// The answer of a run with several ports: one object a port, in the order given.
QJsonArray List(const Outcome& r) {
  // With several ports, standard output is one JSON array; anything else fails here with both
  // streams, and array() then gives an empty array, so the callers' size checks fail too.
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
  EXPECT_TRUE(doc.isArray()) << "stdout: " << r.out << "\nstderr: " << r.err;
  return doc.array();
}

std::string Text(const QJsonValue& o, const char* key) {
  return o.toObject().value(QLatin1String(key)).toString().toStdString();
}

double Number(const QJsonValue& o, const char* key) {
  EXPECT_TRUE(o.toObject().value(QLatin1String(key)).isDouble()) << key;
  return o.toObject().value(QLatin1String(key)).toDouble();
}

// A transmitter of its own on a pseudo-terminal: identity and temperature.
Sim Transmitter(const char* id, const char* celsius, std::vector<std::string> more = {}) {
  // Extras go after the fixed flags, e.g. {"--silent"} with "0x222222" and "80" runs the simulator
  // with --no-delay --steady --device-id=0x222222 --temperature=80 --silent.
  std::vector<std::string> args{"--no-delay", "--steady", std::string("--device-id=") + id,
                                std::string("--temperature=") + celsius};
  args.insert(args.end(), more.begin(), more.end());
  return Sim(args);
}

// quillon-sim serving HART-IP on a free loopback port.
std::unique_ptr<Child> IpTransmitter(std::string& url) {
  // --hart-ip=0 leaves the port number to the simulator, so the address is only known from the
  // child: Line(1) supplies it, and it reaches the caller through url.
  auto child = std::make_unique<Child>(
      QUILLON_SIM_PATH,
      std::vector<std::string>{"--exit-on-eof", "--no-delay", "--steady", "--hart-ip=0",
                               "--device-id=0x333333", "--temperature=20"},
      std::vector<std::string>{}, true);
  url = child->Line(1);
  return child;
}

TEST(CliSeveralPorts, TwoSimulatorsAndAGatewayAreReadByOneProcess) {
  Sim a = Transmitter("0x111111", "45");
  Sim b = Transmitter("0x222222", "80");
  std::string url;
  const auto gateway = IpTransmitter(url);
  ASSERT_FALSE(a.path().empty());
  ASSERT_FALSE(b.path().empty());
  // rfind from position 0 can only match at the start, so this checks the URL's prefix.
  ASSERT_EQ(url.rfind("hartip://127.0.0.1:", 0), 0u) << url;
  Cli cli;

  const Outcome get =
      cli({"--json", "--port", a.path(), "--port", b.path(), "--port", url, "get"});
  EXPECT_STATUS(get, 0);
  const QJsonArray values = List(get);
  ASSERT_EQ(values.size(), 3);
  // The current follows 4 + 0.16 × PV: 45 gives 11.2, 80 gives 16.8 and 20 gives 7.2.
  const std::pair<std::string, double> expected[] = {{a.path(), 45}, {b.path(), 80}, {url, 20}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(Text(values[i], "port"), expected[i].first);
    EXPECT_NEAR(Number(values[i], "pv"), expected[i].second, 0.01);
    EXPECT_NEAR(Number(values[i], "current"), 4.0 + 0.16 * expected[i].second, 0.01);
    EXPECT_FALSE(values[i].toObject().contains(QStringLiteral("error")));
  }

  // The ports are given in reverse order, and b's answer must still come first: the list follows
  // the command line.
  const QJsonArray who = List(cli({"--json", "--port", b.path(), "--port", a.path(), "identify"}));
  ASSERT_EQ(who.size(), 2);
  EXPECT_EQ(Text(who[0], "port"), b.path());
  // The identity set as 0x222222 is reported as six hex digits without the prefix.
  EXPECT_EQ(Text(who[0], "device_id"), "222222");
  EXPECT_EQ(Text(who[1], "device_id"), "111111");

  // Without --json each port's lines under a heading with the port.
  const Outcome lines = cli({"--port", a.path(), "--port", b.path(), "version"});
  EXPECT_STATUS(lines, 0);
  // The whole text is compared: each block opens with an == port == heading, and one blank line
  // separates the blocks, with none after the last.
  EXPECT_EQ(lines.out, "== " + a.path() + " ==\nVersion:        V2.15\nDevice status:  OK\n\n== " +
                           b.path() + " ==\nVersion:        V2.15\nDevice status:  OK\n");
}

TEST(CliSeveralPorts, AFailingPortIsReportedBesideTheOthersAndTheWorstStatusEnds) {
  Sim good = Transmitter("0x111111", "45");
  Sim silent = Transmitter("0x222222", "80", {"--silent"});
  ASSERT_FALSE(good.path().empty());
  ASSERT_FALSE(silent.path().empty());
  Cli cli;
  TempDir dir;
  // This path is never created inside the fresh temporary directory, so opening it fails.
  const std::string missing = dir / "no-such-tty";

  const Outcome two = cli({"--json", "--port", good.path(), "--port", silent.path(), "get"});
  EXPECT_STATUS(two, 1);
  QJsonArray list = List(two);
  ASSERT_EQ(list.size(), 2);
  EXPECT_NEAR(Number(list[0], "pv"), 45, 0.01);
  // A port that answered has no status key; the failed one carries status and error.
  EXPECT_FALSE(list[0].toObject().contains(QStringLiteral("status")));
  EXPECT_EQ(Text(list[1], "port"), silent.path());
  EXPECT_EQ(Number(list[1], "status"), 1);
  EXPECT_NE(Text(list[1], "error").find("The device did not answer"), std::string::npos);
  // The failure also goes to standard error as quillon-cli: <port>: <message>.
  EXPECT_NE(two.err.find("quillon-cli: " + silent.path() + ": The device did not answer"),
            std::string::npos)
      << two.err;

  // A port that does not open: status 3 is the worst of the three.
  const Outcome three = cli({"--port", silent.path(), "--port", missing, "--port", good.path(),
                             "--json", "version"});
  // Port statuses 1, 3 and 0 end the run with 3; --json placed after the ports is read the same as
  // before them.
  EXPECT_STATUS(three, 3);
  list = List(three);
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(Number(list[0], "status"), 1);
  EXPECT_EQ(Number(list[1], "status"), 3);
  EXPECT_NE(Text(list[1], "error").find("missing"), std::string::npos);
  EXPECT_EQ(Text(list[2], "version"), "V2.15");
}

TEST(CliSeveralPorts, RecordWithTwoPortsWritesOneTrendFileADevice) {
  Sim a = Transmitter("0x111111", "45");
  Sim b = Transmitter("0x222222", "80");
  ASSERT_FALSE(a.path().empty());
  ASSERT_FALSE(b.path().empty());
  Cli cli;
  TempDir dir;
  // --count 2 at --period 1 asks each device for two PV samples, and the one --out name gives a
  // file per port.
  const Outcome record = cli({"--json", "--port", a.path(), "--port", b.path(), "record",
                              "--mode", "pv", "--period", "1", "--count", "2", "--out",
                              dir / "night.tdd"});
  EXPECT_STATUS(record, 0);
  const QJsonArray list = List(record);
  ASSERT_EQ(list.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const std::string port = i == 0 ? a.path() : b.path();
    SCOPED_TRACE(port);
    // "/dev/pts/7" goes into the name as "dev-pts-7".
    std::string tag = port.substr(1);
    // Drop the leading slash, turn the other slashes into dashes, and put the result between the
    // stem and the extension of --out.
    std::replace(tag.begin(), tag.end(), '/', '-');
    const std::string file = dir / ("night-" + tag + ".tdd");
    EXPECT_EQ(Text(list[i], "file"), file);
    EXPECT_EQ(list[i].toObject().value("samples").toObject().value("pv").toInt(), 2);
    // The CSV export checks that the samples belong to the right device: a pv row ending in 45 or
    // 80 and °C.
    const Outcome csv = cli({"tdd", "export", file});
    EXPECT_STATUS(csv, 0);
    const std::string pv = i == 0 ? "45" : "80";
    EXPECT_NE(csv.out.find("\npv,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("," + pv + ",°C\n"), std::string::npos) << csv.out;
  }
  // With several ports, the --out name itself is never written.
  EXPECT_FALSE(std::filesystem::exists(dir / "night.tdd"));
}

TEST(CliSeveralPorts, CtrlCKeepsEveryRecording) {
  Sim a = Transmitter("0x111111", "45");
  Sim b = Transmitter("0x222222", "80");
  ASSERT_FALSE(a.path().empty());
  ASSERT_FALSE(b.path().empty());
  Cli cli;
  TempDir dir;
  // Start leaves quillon-cli running; --count 1000 at one sample a second keeps it going until the
  // signal.
  auto child = cli.Start({"--json", "--port", a.path(), "--port", b.path(), "record", "--mode",
                          "pv", "--period", "1", "--count", "1000", "--out", dir / "cut.tdd"});
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // a sample a second
  ::kill(child->pid(), SIGINT);
  EXPECT_EQ(child->Wait(), 0) << child->err();
  const QJsonArray list =
      QJsonDocument::fromJson(QByteArray::fromStdString(child->out())).array();
  ASSERT_EQ(list.size(), 2) << child->out();
  for (const QJsonValue& one : list) {
    SCOPED_TRACE(Text(one, "port"));
    EXPECT_TRUE(one.toObject().value("interrupted").toBool());
    const int pv = one.toObject().value("samples").toObject().value("pv").toInt();
    EXPECT_GE(pv, 1);
    const Outcome csv = cli({"tdd", "export", Text(one, "file")});
    EXPECT_STATUS(csv, 0);
    // Each export has two lines more than the sample count, e.g. 3 samples give 5 newlines, so
    // every sample taken before the signal reached the file.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2 + pv);
  }
}

// Refused before any port opens: none of these ports exists, so a status other than 2
// would show that something was opened first.
TEST(CliSeveralPorts, ACommandThatChangesADeviceTakesOnePortOnly) {
  Cli cli;
  TempDir dir;
  WriteFile(dir / "cfg.json", "{}");
  // Neither port exists in the temporary directory, so opening one would end with status 3 instead
  // of 2.
  const std::vector<std::string> two{"--port", dir / "a", "--port", dir / "b"};
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"reset"}, "'reset' changes the device"},
      {{"write-info", "--tag", "TT1"}, "'write-info' changes the device"},
      {{"write-final-assembly", "1"}, "changes the device"},
      {{"set-address", "3"}, "changes the device"},
      {{"configure", "--alarm", "low"}, "changes the device"},
      {{"restore", dir / "cfg.json"}, "changes the device"},
      {{"loop-test", "12"}, "changes the device"},
      {{"loop-exit"}, "changes the device"},
      {{"trim", "--zero", "4", "--gain", "20"}, "changes the device"},
      {{"rerange", "lower"}, "changes the device"},
      {{"loop-check", "--measured", "4,12,20"}, "changes the device"},
      {{"sensor-check", "--reference", "20"}, "asks for the readings of one device"},
      {{"report", "--out", dir / "r.pdf"}, "the report of one device"},
      {{"--trace", "get"}, "--trace and --trace-file follow one port"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = two;
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    const Outcome r = cli(args);
    // Status 2, the reason, the one-port hint and an empty standard output together show that the
    // refusal came before any work.
    EXPECT_STATUS(r, 2);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("give one --port"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }

  // One port given twice, and two ports whose files would be one.
  const Outcome twice = cli({"--port", "COM3", "--port", "com3", "get"});
  EXPECT_STATUS(twice, 2);
  EXPECT_NE(twice.err.find("--port com3 is given twice"), std::string::npos) << twice.err;
  // /x/a loses its leading slash and becomes x-a, and x-a stays x-a, so both would write
  // run-x-a.tdd.
  const Outcome clash = cli({"--port", "/x/a", "--port", "x-a", "record", "--count", "1",
                             "--out", dir / "run.tdd"});
  EXPECT_STATUS(clash, 2);
  EXPECT_NE(clash.err.find("would write the same file " + dir / "run-x-a.tdd"), std::string::npos)
      << clash.err;
}

}  // namespace
