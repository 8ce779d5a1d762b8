// quillon-cli loop-check and sensor-check as a technician runs them, against
// quillon-sim on a pseudo-terminal; what the transmitter heard is read from the
// simulator's own communication log.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>

#include "CliProcess.h"

namespace {

using clitest::Child;
using clitest::Outcome;

// quillon-cli with its own settings and its own device history.
class Cli {
 public:
  Outcome operator()(const std::vector<std::string>& args) const {
    return cli_(args, {"XDG_DATA_HOME=" + data_.path()});
  }
  const std::string& data() const { return data_.path(); }

 private:
  clitest::Cli cli_;
  clitest::TempDir data_;
};

// The simulated transmitter with its log on standard error.
class LoggedSim {
 public:
  LoggedSim()
      : child_(QUILLON_SIM_PATH,
               {"--exit-on-eof", "--no-delay", "--steady", "--temperature=45", "--log"}, {}, true),
        path_(child_.FirstLine()) {}
  const std::string& path() const { return path_; }
  // Ends the simulator and returns what it logged: one line per request heard ("RX")
  // and answer given ("TX").
  std::vector<std::string> Log() {
    ::kill(child_.pid(), SIGTERM);
    child_.Wait(10000);
    std::vector<std::string> lines;
    std::size_t from = 0;
    const std::string& err = child_.err();
    while (from < err.size()) {
      const std::size_t end = err.find('\n', from);
      lines.push_back(err.substr(from, end - from));
      if (end == std::string::npos) break;
      from = end + 1;
    }
    return lines;
  }

 private:
  Child child_;
  std::string path_;
};

// Requests for command 40 the device heard, and whether its last answer to one still
// had the loop fixed.
struct FixCount {
  int heard = 0;
  bool leftFixed = false;
};
FixCount CountFixes(const std::vector<std::string>& log) {
  FixCount c;
  for (const std::string& line : log) {
    if (line.find(" RX 40 ") != std::string::npos) ++c.heard;
    if (line.find(" TX 40 ") != std::string::npos)
      c.leftFixed = line.find("Loop current fixed") != std::string::npos;
  }
  return c;
}

QJsonObject Json(const Outcome& r) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
  EXPECT_TRUE(doc.isObject()) << "stdout: " << r.out << "\nstderr: " << r.err;
  return doc.object();
}

#define EXPECT_STATUS(run, expected) \
  EXPECT_EQ((run).status, expected) << "stdout: " << (run).out << "\nstderr: " << (run).err

TEST(CliLoopCheck, ReadingsGivenAreJudgedAndTheLoopReleased) {
  const struct {
    const char* measured;
    const char* tolerance;
    int status;
    std::vector<bool> passes;
  } cases[] = {
      {"4.001,12.004,19.996", "0.1%", 0, {true, true, true}},
      {"4.001,12.030,19.984", "0.1%", 1, {true, false, true}},
      {"4.001,12.030,19.984", "0.03", 0, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.measured + std::string(" ") + c.tolerance);
    LoggedSim sim;
    ASSERT_FALSE(sim.path().empty());
    Cli cli;
    const Outcome r = cli({"--json", "--port", sim.path(), "loop-check", "--points", "4,12,20",
                           "--measured", c.measured, "--tolerance", c.tolerance});
    EXPECT_STATUS(r, c.status);
    const QJsonObject o = Json(r);
    EXPECT_EQ(o.value("check").toString(), "loop");
    EXPECT_EQ(o.value("phase").toString(), "as_found");
    EXPECT_EQ(o.value("pass").toBool(), c.status == 0);
    EXPECT_TRUE(o.value("released").toBool());
    const QJsonArray points = o.value("points").toArray();
    ASSERT_EQ(points.size(), 3);
    for (int i = 0; i < 3; ++i) {
      const QJsonObject p = points[i].toObject();
      EXPECT_EQ(p.value("pass").toBool(), c.passes[i]) << i;
      EXPECT_NEAR(p.value("error").toDouble(),
                  p.value("measured").toDouble() - p.value("set").toDouble(), 1e-9);
    }
    EXPECT_DOUBLE_EQ(points[1].toObject().value("set").toDouble(), 12.0);
    const FixCount fixes = CountFixes(sim.Log());
    EXPECT_EQ(fixes.heard, 4) << "three points and the release";
    EXPECT_FALSE(fixes.leftFixed);
  }
}

// Readings typed one at a time after each point is fixed; an empty line cancels and
// the loop is released all the same.
TEST(CliLoopCheck, ReadingsAskedOnStandardInputAndAnEmptyLineCancels) {
  const struct {
    const char* typed;
    int status;
    int points;
    int fixesHeard;
  } cases[] = {
      {"4.002\\nx\\n12.001\\n", 0, 2, 3},
      {"4.002\\n\\n", 1, 1, 3},
      {"", 1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    LoggedSim sim;
    clitest::TempDir settings;
    Child cli("/bin/sh",
              {"-c",
               std::string("printf '") + c.typed +
                   "' | exec \"$0\" --json --port \"$1\" loop-check --points 4,12 --as-left",
               QUILLON_CLI_PATH, sim.path()},
              {"XDG_CONFIG_HOME=" + settings.path(), "XDG_DATA_HOME=" + settings.path()});
    Outcome r;
    r.status = cli.Wait();
    r.out = cli.out();
    r.err = cli.err();
    EXPECT_STATUS(r, c.status);
    const QJsonObject o = Json(r);
    EXPECT_EQ(o.value("points").toArray().size(), c.points);
    EXPECT_EQ(o.value("phase").toString(), "as_left");
    EXPECT_TRUE(o.value("released").toBool());
    const FixCount fixes = CountFixes(sim.Log());
    EXPECT_EQ(fixes.heard, c.fixesHeard);
    EXPECT_FALSE(fixes.leftFixed);
  }
}

// What the check refuses is refused before the port opens: nothing reaches the device.
TEST(CliLoopCheck, BadPointsReadingsAndTolerancesAreRefusedUnsent) {
  LoggedSim sim;
  Cli cli;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--points", "3.7,20"},
                                               {"--points", "4,21"},
                                               {"--points", "4,12,20", "--measured", "4,12"},
                                               {"--measured", "4,12,abc"},
                                               {"--tolerance", "0.1%%"},
                                               {"--tolerance", "-1"},
                                               {"extra"}}) {
    std::vector<std::string> line = {"--port", sim.path(), "loop-check"};
    line.insert(line.end(), args.begin(), args.end());
    const Outcome r = cli(line);
    EXPECT_STATUS(r, 2);
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_STATUS(cli({"--port", sim.path(), "sensor-check", "--tolerance", "1%"}), 2);
  EXPECT_EQ(CountFixes(sim.Log()).heard, 0);
}

TEST(CliSensorCheck, PvAgainstTheReference) {
  LoggedSim sim;
  Cli cli;
  const Outcome ok = cli({"--json", "--port", sim.path(), "sensor-check", "--reference", "45.2",
                          "--tolerance", "0.3"});
  EXPECT_STATUS(ok, 0);
  const QJsonObject o = Json(ok);
  EXPECT_EQ(o.value("check").toString(), "sensor");
  const QJsonObject p = o.value("points").toArray().at(0).toObject();
  EXPECT_NEAR(p.value("measured").toDouble(), 45.0, 0.05);
  EXPECT_DOUBLE_EQ(p.value("set").toDouble(), 45.2);
  EXPECT_FALSE(p.contains("error_percent"));
  EXPECT_STATUS(
      cli({"--port", sim.path(), "sensor-check", "--reference", "46", "--tolerance", "0.3"}), 1);
  EXPECT_EQ(CountFixes(sim.Log()).heard, 0) << "a sensor check never fixes the loop";
}

}  // namespace

namespace {

// quillon-cli report on a machine without a display server or a session bus: the
// device read, the PDF written with its three parts, in the window's language.
TEST(CliReport, WritesTheReportWithoutADisplay) {
  LoggedSim sim;
  clitest::TempDir work;
  const std::string pdf = work / "TT101.pdf";
  Child cli("/bin/sh",
            {"-c",
             "unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM; "
             "exec \"$0\" --json --port \"$1\" report --out \"$2\"",
             QUILLON_CLI_PATH, sim.path(), pdf},
            {"XDG_CONFIG_HOME=" + (work / "config"), "XDG_DATA_HOME=" + (work / "data")});
  Outcome r;
  r.status = cli.Wait();
  r.out = cli.out();
  r.err = cli.err();
  EXPECT_STATUS(r, 0);
  const QJsonObject o = Json(r);
  EXPECT_EQ(o.value("pages").toInt(), 3);
  EXPECT_EQ(o.value("device").toString(), "0x26/0x2608/0x5A0001");
  Child text("/usr/bin/pdftotext", {pdf, "-"}, {});
  ASSERT_EQ(text.Wait(), 0);
  for (const char* expected :
       {"Device Report", "TT101", "BOILER FEED", "Loop Check Certificate", "Recent Changes"})
    EXPECT_NE(text.out().find(expected), std::string::npos) << expected;
  // The configuration was read, and the loop was never touched.
  const std::vector<std::string> log = sim.Log();
  EXPECT_EQ(CountFixes(log).heard, 0);
  bool read147 = false;
  for (const std::string& line : log) read147 |= line.find(" RX 147 ") != std::string::npos;
  EXPECT_TRUE(read147);
}

// A report that cannot be written is refused before the port opens.
TEST(CliReport, UnwritableFileEndsWithStatus4BeforeAnythingIsSent) {
  LoggedSim sim;
  Cli cli;
  clitest::TempDir work;
  clitest::WriteFile(work / "file", "not a directory");
  const Outcome r = cli({"--port", sim.path(), "report", "--out", work / "file/r.pdf"});
  EXPECT_STATUS(r, 4);
  EXPECT_STATUS(cli({"--port", sim.path(), "report"}), 2);
  for (const std::string& line : sim.Log()) EXPECT_EQ(line.find(" RX "), std::string::npos) << line;
}

}  // namespace

namespace {

// A check as found, a trim's worth of work, the check as left: both kept, and the
// report's certificate shows them with their verdicts, its changes the loop tests.
TEST(CliReport, CertificateShowsTheKeptChecksAsFoundAndAsLeft) {
  LoggedSim sim;
  Cli cli;
  EXPECT_STATUS(cli({"--port", sim.path(), "loop-check", "--measured", "4.001,12.030,19.990"}), 1);
  const Outcome left = cli({"--json", "--port", sim.path(), "loop-check", "--measured",
                            "4.002,12.004,19.996", "--as-left"});
  EXPECT_STATUS(left, 0);
  EXPECT_TRUE(Json(left).value("recorded").toBool()) << left.out;
  clitest::TempDir work;
  const std::string pdf = work / "r.pdf";
  const Outcome report = cli({"--json", "--port", sim.path(), "report", "--out", pdf});
  EXPECT_STATUS(report, 0);
  EXPECT_TRUE(Json(report).value("certificate").toBool());
  Child text("/usr/bin/pdftotext", {"-layout", "-f", "2", "-l", "3", pdf, "-"}, {});
  ASSERT_EQ(text.Wait(), 0);
  const std::string pages = text.out();
  for (const char* expected :
       {"As found: FAIL", "As left: PASS", "12.030", "+0.030", "12.004", "Fixed loop"})
    EXPECT_NE(pages.find(expected), std::string::npos) << expected << "\n" << pages;
  EXPECT_LT(pages.find("As found: FAIL"), pages.find("As left: PASS"));
}

// A history that cannot be kept does not undo the check: it is said, and the status
// is the check's.
TEST(CliLoopCheck, CheckThatCannotBeKeptIsSaid) {
  LoggedSim sim;
  clitest::Cli cli;
  clitest::TempDir work;
  clitest::WriteFile(work / "file", "not a directory");
  const Outcome r = cli({"--json", "--database", work / "file/h.sqlite", "--port", sim.path(),
                         "loop-check", "--points", "12", "--measured", "12.001"});
  EXPECT_STATUS(r, 0);
  const QJsonObject o = Json(r);
  EXPECT_FALSE(o.value("recorded").toBool());
  EXPECT_TRUE(o.value("pass").toBool());
  EXPECT_NE(r.err.find("not kept in the device history"), std::string::npos) << r.err;
  EXPECT_FALSE(CountFixes(sim.Log()).leftFixed);
}

}  // namespace

namespace {

// Ctrl+C while a reading is awaited cancels the check and releases the loop.
TEST(CliLoopCheck, CtrlCReleasesTheLoop) {
  LoggedSim sim;
  clitest::TempDir settings;
  Child cli(QUILLON_CLI_PATH, {"--json", "--port", sim.path(), "loop-check", "--points", "4,20"},
            {"XDG_CONFIG_HOME=" + settings.path(), "XDG_DATA_HOME=" + settings.path()}, true);
  // Pumps the output until the first point is fixed and its reading asked for.
  for (int i = 0; i < 100 && cli.err().find("Reference meter reading") == std::string::npos; ++i)
    cli.Wait(100);
  ASSERT_NE(cli.err().find("fixed at 4.000 mA"), std::string::npos) << cli.err();
  ::kill(cli.pid(), SIGINT);
  Outcome r;
  r.status = cli.Wait();
  r.out = cli.out();
  r.err = cli.err();
  EXPECT_STATUS(r, 1);
  EXPECT_TRUE(Json(r).value("released").toBool());
  const FixCount fixes = CountFixes(sim.Log());
  EXPECT_EQ(fixes.heard, 2) << "the first point and the release";
  EXPECT_FALSE(fixes.leftFixed);
}

}  // namespace
