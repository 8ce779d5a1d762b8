// quillon-cli as a technician's script runs it, against quillon-sim on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <functional>
#include <thread>

#include "CliProcess.h"

namespace {

using clitest::Cli;
using clitest::Outcome;
using clitest::ReadFile;
using clitest::Sim;
using clitest::TempDir;
using clitest::WriteFile;

// Parses the child's captured standard output as one JSON document. If it is not an object, the
// expectation fails and prints both streams. The caller then gets an empty object, so later
// lookups read as absent values instead of stopping the test.
QJsonObject Json(const Outcome& r) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
  EXPECT_TRUE(doc.isObject()) << "stdout: " << r.out << "\nstderr: " << r.err;
  return doc.object();
}

// A missing key or a non-string value gives an empty string. A missing field therefore fails as a
// text mismatch.
std::string Text(const QJsonObject& o, const char* key) {
  return o.value(QLatin1String(key)).toString().toStdString();
}

// Checks first that the value is a JSON number, naming the key on failure. Without this, a missing
// field would silently compare as 0.
double Number(const QJsonObject& o, const char* key) {
  EXPECT_TRUE(o.value(QLatin1String(key)).isDouble()) << key;
  return o.value(QLatin1String(key)).toDouble();
}

// Compares the exit status and, on a mismatch, appends both captured streams to the failure
// message.
#define EXPECT_STATUS(run, expected) \
  EXPECT_EQ((run).status, expected) << "stdout: " << (run).out << "\nstderr: " << (run).err

// --- no device needed --------------------------------------------------------------

TEST(CliHelp, ProgramAndEveryCommandExplainThemselves) {
  // Each Cli has its own settings and port directories. The port directory starts empty, so
  // nothing in this test can reach a serial line.
  Cli cli;
  // Help for the whole program must succeed and describe the exit statuses.
  const Outcome program = cli({"--help"});
  EXPECT_STATUS(program, 0);
  EXPECT_NE(program.out.find("Exit status"), std::string::npos);
  for (const char* command :
       {"ports", "search", "get", "version", "info", "write-info", "write-final-assembly",
        "set-address", "config", "configure", "loop-test", "loop-exit", "trim", "rerange", "reset",
        "record", "tdd"}) {
    // Every failure inside the loop is labelled with the command being checked.
    SCOPED_TRACE(command);
    // Help comes before any check of the command's values and opens no port.
    const Outcome help = cli({command, "--help"});
    EXPECT_STATUS(help, 0);
    // The rfind(..., 0) == 0 idiom is a prefix test: the usage line must be the very first text
    // printed.
    EXPECT_EQ(help.out.rfind("Usage: quillon-cli", 0), 0u) << help.out;
    // Uses the program-wide help captured before the loop. Each command must appear in that list,
    // indented by two spaces.
    EXPECT_NE(program.out.find(std::string("  ") + command), std::string::npos);
    // The form "help <command>" must print exactly the same bytes as "<command> --help".
    EXPECT_EQ(cli({"help", command}).out, help.out);
  }
}

// Refused before any port is opened: there is no port in these runs at all, so a
// status other than 2 would show that the check came too late.
TEST(CliRefused, BadUsageAndRefusedValuesEndWithStatus2AndAReason) {
  // One refused command line, plus a fragment expected somewhere on standard error.
  struct Case {
    std::vector<std::string> args;
    const char* reason;  // part of the message on standard error
  };
  // Pairs such as 20.51/20.5 and 3.79/3.8 for loop-test, and 22.001/22 for trim, sit on either
  // side of an edge. The CliWrite tests check the accepted side of each pair.
  const Case cases[] = {
      {{}, "Usage:"},
      {{"frobnicate"}, "unknown command"},
      {{"--bogus", "get"}, "unknown option"},
      {{"get", "--bogus"}, "unknown option"},
      {{"get", "extra"}, "takes no value"},
      {{"--port"}, "needs a value"},
      {{"--port=", "get"}, "--port needs a name"},
      {{"get", "--trace-file"}, "option '--trace-file' needs a value"},
      {{"--trace-file=", "get"}, "--trace-file needs a file name"},
      {{"--json=yes", "get"}, "option '--json' takes no value"},
      {{"-x", "get"}, "unknown option '-x'"},
      {{"get", "--", "--port", "X"}, "takes no value"},
      {{"--port", "LPT1", "get"}, "unknown port name"},
      {{"--port", "COM17", "get"}, "unknown port name"},
      {{"--address", "16", "get"}, "between 0 and 15"},
      {{"--address", "x", "get"}, "between 0 and 15"},
      {{"set-address", "16"}, "between 0 and 15"},
      {{"set-address", "-1"}, "between 0 and 15"},
      {{"search", "--to", "64"}, "between 0 and 63"},
      {{"loop-test", "3.79"}, "current is out of range"},
      {{"loop-test", "20.51"}, "current is out of range"},
      {{"loop-test", "nan"}, "current is out of range"},
      {{"trim", "--zero", "2.999", "--gain", "20"}, "current is out of range"},
      {{"trim", "--zero", "4", "--gain", "22.001"}, "current is out of range"},
      {{"trim", "--zero", "4"}, "--gain"},
      {{"write-info"}, "at least one"},
      {{"write-info", "--tag", "TOOLONGTAG"}, "at most 8"},
      {{"write-info", "--message", "lower{case}"}, "at most 32"},
      {{"write-info", "--descriptor", "caf\xC3\xA9"}, "at most 16"},
      {{"write-info", "--date", "2025-02-29"}, "YYYY-MM-DD"},
      {{"write-info", "--date", "1899-12-31"}, "YYYY-MM-DD"},
      {{"write-final-assembly", "1234567"}, "hexadecimal"},
      {{"write-final-assembly", "12G4"}, "hexadecimal"},
      {{"rerange", "middle"}, "lower or upper"},
      {{"configure", "--sensor1-type", "PT10"}, "unknown sensor type"},
      {{"configure", "--sensor1-type", "0...10KOhm"}, "cannot be used on this input"},
      {{"configure", "--sensor1-wires", "5"}, "2, 3 or 4"},
      {{"configure", "--unit", "furlong"}, "unknown unit"},
      {{"configure", "--decimals", "4"}, "0, 1, 2 or 3"},
      {{"record", "--out", "x.tdd"}, "--count"},
      {{"record", "--count", "2", "--duration", "5", "--out", "x.tdd"}, "--count"},
      {{"record", "--count", "0", "--out", "x.tdd"}, "at least 1"},
      {{"record", "--count", "2"}, "--out"},
      {{"record", "--count", "2", "--period", "0", "--out", "x.tdd"}, "--period"},
      {{"tdd", "convert", "a.tdd"}, "tdd export"},
      {{"tdd", "import", "a.csv"}, "--out"},
  };
  // A single Cli serves every case. No settings are written, so every message is in the default
  // language.
  Cli cli;
  for (const Case& c : cases) {
    std::string line;
    // The joined arguments are only a trace label. The empty-argument case gives an empty label.
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome r = cli(c.args);
    // Every case must end with status 2, whatever stage of parsing refuses it.
    EXPECT_STATUS(r, 2);
    // Only a substring is required, so a reason can be a fragment of a longer message.
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// With --json, a refusal still ends with status 2. It is reported as an object on standard output
// rather than as text on standard error.
TEST(CliRefused, JsonCarriesTheReasonAndTheLanguageIsTheWindowsOne) {
  Cli cli;
  const Outcome english = cli({"--json", "set-address", "16"});
  EXPECT_STATUS(english, 2);
  const QJsonObject o = Json(english);
  EXPECT_EQ(Number(o, "status"), 2);
  // The whole English message is pinned, including the rejected value in parentheses.
  EXPECT_EQ(Text(o, "error"), "The polling address must be between 0 and 15. (16)");

  // Later runs of the same Cli read this settings file, so the language set here changes their
  // messages. Without --json, the message is looked for on standard error.
  WriteFile(cli.SettingsFile(), "[General]\nLanguage=Simple Chinese\n");
  const Outcome chinese = cli({"set-address", "16"});
  EXPECT_STATUS(chinese, 2);
  EXPECT_NE(chinese.err.find("轮询地址必须在 0～15 之间。"), std::string::npos) << chinese.err;
}

// --- ports ---------------------------------------------------------------------------

TEST(CliPorts, ListsTheNamesWithTheirPathsAndWhyTheyDoNotOpen) {
  // An empty path means the simulator printed no first line within FirstLine's five seconds.
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  // Only COM3 is linked; COM1, COM2 and COM4 to COM16 have no entry in the port directory.
  cli.LinkPort(3, sim.path());
  const Outcome r = cli({"--json", "ports"});
  EXPECT_STATUS(r, 0);
  const QJsonArray ports = Json(r).value("ports").toArray();
  // The list always covers COM1 to COM16, whether or not the ports exist.
  ASSERT_EQ(ports.size(), 16);
  for (int i = 0; i < 16; ++i) {
    const QJsonObject p = ports[i].toObject();
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(p, "name"), "COM" + std::to_string(i + 1));
    EXPECT_NE(Text(p, "path").find("/COM" + std::to_string(i + 1)), std::string::npos);
    // Index 2 is COM3, the only linked port. Only it opens, with an empty reason; every other port
    // reports "missing".
    EXPECT_EQ(p.value("opens").toBool(), i == 2);
    EXPECT_EQ(Text(p, "reason"), i == 2 ? "" : "missing");
  }
  // Without a --port the first port that opens is taken.
  const Outcome get = cli({"--json", "version"});
  // The command runs without --port, so reaching the simulator proves COM3 was picked
  // automatically.
  EXPECT_STATUS(get, 0);
  EXPECT_EQ(Text(Json(get), "version"), "V2.15");
}

TEST(CliPorts, StoredPortAndTheSettingsPortTableAreUsed) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  // The port the window stored is taken first.
  WriteFile(cli.SettingsFile(), "[General]\nPort=COM4\n");
  // The link exists before the run, so the stored COM4 resolves to the simulator.
  cli.LinkPort(4, sim.path());
  const Outcome stored = cli({"--json", "version"});
  EXPECT_STATUS(stored, 0);
  EXPECT_EQ(Text(Json(stored), "version"), "V2.15");
  // --port COM4 goes through the same mapping, in any letter case.
  EXPECT_STATUS(cli({"--port", "com4", "version"}), 0);

  // Without the environment's port directory, the settings' [Ports] table names it.
  Cli table(false);
  // Cli(false) leaves QUILLON_PORT_DIR unset, and Child drops any QUILLON_ variable inherited from
  // the caller. Only the [Ports] table in the settings can therefore map COM2.
  WriteFile(table.SettingsFile(), "[Ports]\nCOM2=" + sim.path() + "\n");
  EXPECT_STATUS(table({"--port", "COM2", "version"}), 0);
}

// Each case below expects status 3: the port was named or searched, but could not be used.
TEST(CliPorts, PortsThatCannotBeOpenedSayWhyWithStatus3) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  TempDir dir;
  // A full path passed to --port is used as-is. It does not exist, so the reason is "missing".
  const Outcome missing = cli({"--port", dir / "no-such-tty", "get"});
  EXPECT_STATUS(missing, 3);
  EXPECT_NE(missing.err.find("missing"), std::string::npos) << missing.err;

  const Outcome none = cli({"get"});  // an empty port directory: nothing opens
  EXPECT_STATUS(none, 3);
  // The message names the whole range that was tried.
  EXPECT_NE(none.err.find("COM1 to COM16"), std::string::npos) << none.err;

  // Another program holds the line.
  const int holder = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // The descriptor is opened non-blocking, without becoming the controlling terminal.
  ASSERT_GE(holder, 0);
  // An exclusive, non-blocking lock on the simulator's terminal. The CLI run below must see it and
  // report the line as busy.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome busy = cli({"--json", "--port", sim.path(), "get"});
  ::close(holder);
  EXPECT_STATUS(busy, 3);
  // The lock is released by closing before the checks. The busy reason must appear in the JSON
  // error field.
  EXPECT_NE(Text(Json(busy), "error").find("busy"), std::string::npos) << busy.out;

  const Outcome file = cli({"--port", dir.path(), "get"});  // a directory is no serial line
  // A path that exists but is a directory also ends with status 3.
  EXPECT_STATUS(file, 3);
}

// --- reading -------------------------------------------------------------------------

TEST(CliRead, GetVersionInfoAndConfigGiveTheDevicesValues) {
  // The simulator holds 45 degrees with a range of -50 to 150, which the expected current and
  // percent below are computed from.
  Sim sim({"--no-delay", "--steady", "--temperature=45", "--sensor2=3", "--range=-50,150"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const Outcome get = cli({"--json", "--port", sim.path(), "get"});
  EXPECT_STATUS(get, 0);
  const QJsonObject v = Json(get);
  EXPECT_NEAR(Number(v, "pv"), 45.0, 0.01);
  EXPECT_EQ(Text(v, "unit"), "°C");
  // Current is 4 + 16 × (45 − (−50)) / (150 − (−50)) = 4 + 16 × 95/200 = 11.6 mA. The percent
  // checked next is 95/200 = 47.5.
  EXPECT_NEAR(Number(v, "current"), 4.0 + 16.0 * 95.0 / 200.0, 0.01);
  EXPECT_NEAR(Number(v, "percent"), 47.5, 0.01);

  const Outcome info = cli({"--json", "--port", sim.path(), "info"});
  EXPECT_STATUS(info, 0);
  const QJsonObject i = Json(info);
  // None of these identification values is set by a simulator option. They are the values the
  // simulator starts with.
  EXPECT_EQ(Text(i, "tag"), "TT101");
  EXPECT_EQ(Text(i, "descriptor"), "BOILER FEED");
  EXPECT_EQ(Text(i, "message"), "QUILLON SIMULATED TRANSMITTER");
  EXPECT_EQ(Text(i, "date"), "2024-03-14");
  EXPECT_EQ(Text(i, "final_assembly"), "01AB0C");

  const Outcome config = cli({"--json", "--port", sim.path(), "config"});
  EXPECT_STATUS(config, 0);
  const QJsonObject c = Json(config);
  EXPECT_EQ(Text(c, "sensor1_type"), "PT100");
  EXPECT_EQ(Text(c, "sensor2_type"), "Type K");
  EXPECT_EQ(Number(c, "sensor1_wires"), 3);
  // Fields that do not apply to the current setup come back as JSON null, not as 0 or an empty
  // string.
  EXPECT_TRUE(c.value("sensor2_wires").isNull());
  EXPECT_EQ(Text(c, "work_mode"), "backup");
  EXPECT_TRUE(c.value("output_sensor").isNull());
  EXPECT_EQ(Number(c, "lower_range"), -50);
  EXPECT_EQ(Number(c, "upper_range"), 150);
  EXPECT_EQ(Text(c, "unit"), "°C");
  EXPECT_EQ(Number(c, "damping"), 1);
  EXPECT_EQ(Text(c, "alarm"), "high");

  // Without --json: aligned lines, one a value, and the device's status in words.
  const Outcome lines = cli({"--port", sim.path(), "version"});
  EXPECT_STATUS(lines, 0);
  // The labels are padded to one column of 16 characters. "Version:" gets 8 spaces and "Device
  // status:" gets 2.
  EXPECT_EQ(lines.out, "Version:        V2.15\nDevice status:  OK\n");

  // In the window's Chinese the units read as the window shows them.
  WriteFile(cli.SettingsFile(), "[General]\nLanguage=Simple Chinese\n");
  const Outcome zhGet = cli({"--json", "--port", sim.path(), "get"});
  EXPECT_STATUS(zhGet, 0);
  // In the Chinese setting the unit is the single character ℃, not the two-character "°C" of the
  // English run.
  EXPECT_EQ(Text(Json(zhGet), "unit"), "℃");
  const Outcome zhConfig = cli({"--json", "--port", sim.path(), "config"});
  EXPECT_STATUS(zhConfig, 0);
  EXPECT_EQ(Text(Json(zhConfig), "unit"), "℃");
  const Outcome zhLines = cli({"--port", sim.path(), "get"});
  EXPECT_STATUS(zhLines, 0);
  // Plain output prints the value with three decimals followed by the localized unit.
  EXPECT_NE(zhLines.out.find("45.000 ℃\n"), std::string::npos) << zhLines.out;
}

// The simulator answers only at address 3.
TEST(CliRead, SearchFindsTheDeviceAtAddress3AndAddressReachesIt) {
  Sim sim({"--no-delay", "--devices=3"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  // The search covers addresses up to 4, so the one device must be found exactly once.
  const Outcome search = cli({"--json", "--port", sim.path(), "search", "--to", "4"});
  EXPECT_STATUS(search, 0);
  const QJsonArray found = Json(search).value("addresses").toArray();
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].toInt(), 3);
  // The found address is then used with --address and must reach the same device.
  const Outcome info = cli({"--json", "--port", sim.path(), "--address", "3", "info"});
  EXPECT_STATUS(info, 0);
  EXPECT_EQ(Text(Json(info), "tag"), "TT101");
}

TEST(CliRead, SilentDeviceEndsWithStatus1AfterTheRetries) {
  Sim sim({"--no-delay", "--silent"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  // The run is timed to show the CLI waited through its retries before giving up.
  const auto start = clitest::Clock::now();
  const Outcome r = cli({"--port", sim.path(), "get"});
  const auto took = clitest::Clock::now() - start;
  EXPECT_STATUS(r, 1);
  EXPECT_NE(r.err.find("The device did not answer"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("command 0"), std::string::npos) << r.err;
  // Six attempts of 150 + 500 ms: given up only after the retries.
  EXPECT_GE(took, std::chrono::milliseconds(3500));
  // A failed read must print nothing on standard output.
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// --- writing -------------------------------------------------------------------------

TEST(CliWrite, IdentificationChangesOnlyTheFieldsGiven) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  // The tag is given in lower case and the date is valid, unlike the refused 2025-02-29.
  const Outcome write =
      cli({"--json", "--port", sim.path(), "write-info", "--tag", "tt-9", "--date", "2025-02-28"});
  EXPECT_STATUS(write, 0);
  // The device's answer carries the tag in upper case.
  EXPECT_EQ(Text(Json(write), "tag"), "TT-9");
  EXPECT_STATUS(cli({"--port", sim.path(), "write-final-assembly", "abc"}), 0);
  const Outcome info = cli({"--json", "--port", sim.path(), "info"});
  EXPECT_STATUS(info, 0);
  const QJsonObject i = Json(info);
  EXPECT_EQ(Text(i, "tag"), "TT-9");
  EXPECT_EQ(Text(i, "date"), "2025-02-28");
  // Fields not given on the command line keep the simulator's starting values.
  EXPECT_EQ(Text(i, "descriptor"), "BOILER FEED");
  EXPECT_EQ(Text(i, "message"), "QUILLON SIMULATED TRANSMITTER");
  // "abc" comes back as "000ABC": padded to six hexadecimal digits and upper-cased.
  EXPECT_EQ(Text(i, "final_assembly"), "000ABC");
}

TEST(CliWrite, NewPollingAddressIsWhereTheDeviceAnswers) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const Outcome set = cli({"--json", "--port", sim.path(), "set-address", "5"});
  EXPECT_STATUS(set, 0);
  // The JSON answer reports the new address.
  EXPECT_EQ(Number(Json(set), "address"), 5);
  // A command sent to address 5 must succeed, showing the device now answers there.
  EXPECT_STATUS(cli({"--port", sim.path(), "--address", "5", "reset"}), 0);
}

TEST(CliWrite, LoopTestTrimRerangeAndReset) {
  Sim sim({"--no-delay", "--steady", "--temperature=45"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const std::string port = sim.path();
  // Fixes the output at 20 mA; the following get must read back exactly that.
  const Outcome fixed = cli({"--json", "--port", port, "loop-test", "20"});
  EXPECT_STATUS(fixed, 0);
  EXPECT_EQ(Number(Json(fixed), "fixed_current"), 20);
  EXPECT_NEAR(Number(Json(cli({"--json", "--port", port, "get"})), "current"), 20.0, 1e-6);
  // The preset edges pass as the device record holds them.
  EXPECT_STATUS(cli({"--port", port, "loop-test", "20.5"}), 0);
  // 20.5 and 3.8 are accepted here, while 20.51 and 3.79 were refused with status 2.
  EXPECT_STATUS(cli({"--port", port, "loop-test", "3.8"}), 0);
  // 3 and 22 are the accepted edges; 2.999 and 22.001 were refused.
  const Outcome trim = cli({"--json", "--port", port, "trim", "--zero", "3", "--gain", "22"});
  EXPECT_STATUS(trim, 0);
  EXPECT_EQ(Number(Json(trim), "trim_gain"), 22);
  // The trim ended the loop test: the output follows the process again.
  EXPECT_NEAR(Number(Json(cli({"--json", "--port", port, "get"})), "current"), 11.2, 0.05);
  EXPECT_STATUS(cli({"--port", port, "loop-test", "12"}), 0);
  // After loop-exit, the current returns to the same value computed from the process.
  EXPECT_STATUS(cli({"--port", port, "loop-exit"}), 0);
  EXPECT_NEAR(Number(Json(cli({"--json", "--port", port, "get"})), "current"), 11.2, 0.05);
}

TEST(CliWrite, RerangeOnTheLiveValueAndReset) {
  Sim sim({"--no-delay", "--steady", "--temperature=45"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const std::string port = sim.path();
  // Setting the lower range on the live value of 45 makes the lower range 45.
  EXPECT_STATUS(cli({"--port", port, "rerange", "lower"}), 0);
  const QJsonObject after = Json(cli({"--json", "--port", port, "config"}));
  EXPECT_NEAR(Number(after, "lower_range"), 45.0, 0.01);
  // Upper on the same live value would give both ends 45; the device refuses this, so the status
  // is 1.
  EXPECT_STATUS(cli({"--port", port, "rerange", "upper"}), 1);  // a zero span: refused
  // A reset afterwards must still succeed.
  EXPECT_STATUS(cli({"--port", port, "reset"}), 0);
}

TEST(CliWrite, ConfigureChecksAsThePageDoesThenWrites) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const std::string port = sim.path();
  // A type proposes its range and unit and takes the wiring off a thermocouple.
  const Outcome k = cli({"--json", "--port", port, "configure", "--sensor1-type", "Type K",
                         "--display-mode", "percent", "--decimals", "2", "--alarm", "low"});
  EXPECT_STATUS(k, 0);
  const QJsonObject c = Json(cli({"--json", "--port", port, "config"}));
  EXPECT_EQ(Text(c, "sensor1_type"), "Type K");
  // Type K takes no wire count, so the field is null.
  EXPECT_TRUE(c.value("sensor1_wires").isNull());
  // The range -270 to 1372 is the one the type proposes, since no range option was given.
  EXPECT_EQ(Number(c, "lower_range"), -270);
  EXPECT_EQ(Number(c, "upper_range"), 1372);
  EXPECT_EQ(Text(c, "display_mode"), "percent");
  EXPECT_EQ(Number(c, "decimals"), 2);
  EXPECT_EQ(Text(c, "alarm"), "low");
}

TEST(CliWrite, ConfigureRefusesWhatThePageRefusesAndSendsNothing) {
  // The simulator starts with sensor 1 as a thermocouple, so a wire count for sensor 1 is refused.
  Sim sim({"--no-delay", "--sensor=3"});  // Type K
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const std::string port = sim.path();
  struct Refusal {
    std::vector<std::string> options;
    const char* reason;
  };
  // Each refusal comes from the same checks the page applies. All of them must end with status 2
  // before anything is written.
  const Refusal refusals[] = {
      {{"--lower-range", "0", "--upper-range", "9.99"}, "at least 10 apart"},
      {{"--sensor1-type", "PT100", "--sensor2-type", "PT100", "--sensor1-wires", "4"},
       "sensor 1 cannot be wired with 4 wires"},
      {{"--sensor1-type", "PT100", "--sensor2-type", "-10...75mV"}, "same kind"},
      {{"--sensor1-wires", "3"}, "has no wire count"},  // still Type K
      {{"--work-mode", "average"}, "needs a second sensor"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.reason);
    // Only the options differ between runs; port and command stay the same.
    std::vector<std::string> args{"--port", port, "configure"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const Outcome run = cli(args);
    EXPECT_STATUS(run, 2);
    EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
  }
  // After every refusal the device still has its starting setup. Type K and no second sensor show
  // that no refused run wrote anything.
  const QJsonObject unchanged = Json(cli({"--json", "--port", port, "config"}));
  EXPECT_EQ(Text(unchanged, "sensor1_type"), "Type K");
  EXPECT_TRUE(unchanged.value("sensor2_type").isNull());
}

TEST(CliWrite, ConfigureIndependentModeTakesTheOutputSensorsRange) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const std::string port = sim.path();
  // The same pair in independent mode is accepted.
  const Outcome independent =
      cli({"--json", "--port", port, "configure", "--sensor1-type", "PT100", "--sensor2-type",
           "-10...75mV", "--work-mode", "independent", "--output-sensor", "2"});
  EXPECT_STATUS(independent, 0);
  const QJsonObject d = Json(cli({"--json", "--port", port, "config"}));
  EXPECT_EQ(Text(d, "work_mode"), "independent");
  EXPECT_EQ(Number(d, "output_sensor"), 2);
  // Unit and range come from sensor 2 (-10...75 mV), the one chosen as output sensor.
  EXPECT_EQ(Text(d, "unit"), "mV");
  EXPECT_EQ(Number(d, "lower_range"), -10);
  EXPECT_EQ(Number(d, "upper_range"), 75);
  // Sensor 1's wire count stays at 3.
  EXPECT_EQ(Number(d, "sensor1_wires"), 3);
}

// --- recording and trend files -----------------------------------------------------------

TEST(CliTrend, RecordWritesATrendFileThatExportsAndImportsUnchanged) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  TempDir dir;
  // Two samples, one second apart, written to a file in a directory of the test's own.
  const Outcome record = cli({"--json", "--port", sim.path(), "record", "--period", "1", "--count",
                              "2", "--out", dir / "loop.tdd"});
  EXPECT_STATUS(record, 0);
  const QJsonObject r = Json(record);
  EXPECT_EQ(r.value("samples").toObject().value("pv").toInt(), 2);
  EXPECT_EQ(r.value("samples").toObject().value("current").toInt(), 2);
  // A run that reaches its count is not marked as interrupted.
  EXPECT_FALSE(r.value("interrupted").toBool());

  const Outcome csv = cli({"tdd", "export", dir / "loop.tdd"});
  EXPECT_STATUS(csv, 0);
  // The export starts with the range header and then the column header; the first data row is a pv
  // row.
  EXPECT_EQ(csv.out.rfind("# pv_range,0,100,°C\nseries,time,value,unit\npv,20", 0), 0u) << csv.out;
  // Two header lines plus 2 samples × 3 series give 8 newlines.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2 + 6);
  WriteFile(dir / "loop.csv", csv.out);
  EXPECT_STATUS(cli({"tdd", "import", dir / "loop.csv", "--out", dir / "again.tdd"}), 0);
  // Importing the exported CSV must recreate the recorded file byte for byte.
  EXPECT_EQ(ReadFile(dir / "again.tdd"), ReadFile(dir / "loop.tdd"));
  EXPECT_STATUS(cli({"tdd", "export", dir / "again.tdd", "--out", dir / "again.csv"}), 0);
  // Export with --out must write the same bytes as export to standard output.
  EXPECT_EQ(ReadFile(dir / "again.csv"), csv.out);
}

TEST(CliTrend, CtrlCKeepsWhatWasRecorded) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  TempDir dir;
  // Start is used instead of a blocking call so the test can signal the process while it records.
  // Only the pv series is recorded, with a count far beyond what five seconds can reach.
  auto child = cli.Start({"--json", "--port", sim.path(), "record", "--mode", "pv", "--period", "1",
                          "--count", "1000", "--out", dir / "cut.tdd"});
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));  // the first batch takes about 2 s
  ::kill(child->pid(), SIGINT);
  // An interrupted recording still ends with status 0.
  EXPECT_EQ(child->Wait(), 0) << child->err();
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(child->out()));
  EXPECT_TRUE(doc.object().value("interrupted").toBool()) << child->out();
  const int pv = doc.object().value("samples").toObject().value("pv").toInt();
  EXPECT_GE(pv, 1);
  const Outcome csv = cli({"tdd", "export", dir / "cut.tdd"});
  EXPECT_STATUS(csv, 0);
  // Only pv was recorded, so the export has the two header lines plus one row per pv sample the
  // CLI reported.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2 + pv);
}

TEST(CliTrend, DeviceFallingSilentKeepsTheSamplesAndEndsWithStatus1) {
  // Three answers (0, 15, 1), then nothing: the PV sample of the first batch stays.
  Sim sim({"--no-delay", "--silent=all@2"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  TempDir dir;
  const Outcome r = cli({"--json", "--port", sim.path(), "record", "--count", "3", "--period", "1",
                         "--out", dir / "short.tdd"});
  // The device falling silent mid-recording gives status 1, as for any silent device.
  EXPECT_STATUS(r, 1);
  EXPECT_EQ(Json(r).value("samples").toObject().value("pv").toInt(), 1);
  // The shortened file must still be a valid trend file.
  EXPECT_STATUS(cli({"tdd", "export", dir / "short.tdd"}), 0);
}

TEST(CliTrend, FilesThatCannotBeReadOrWrittenEndWithStatus4) {
  Cli cli;
  TempDir dir;
  // A good file to cut short.
  const std::string csv =
      "# pv_range,-200,1800,°C\nseries,time,value,unit\n"
      "pv,2026-12-15T02:44:52Z,45.125,°C\ncurrent,2026-12-15T02:44:52Z,11.2,mA\n"
      "percent,2026-12-15T02:44:52Z,45,%\n";
  WriteFile(dir / "good.csv", csv);
  ASSERT_EQ(cli({"tdd", "import", dir / "good.csv", "--out", dir / "good.tdd"}).status, 0);
  const std::string bytes = ReadFile(dir / "good.tdd");
  // Dropping the last five bytes gives a file that starts correctly but ends too early.
  WriteFile(dir / "cut.tdd", bytes.substr(0, bytes.size() - 5));
  EXPECT_EQ(cli({"tdd", "export", dir / "good.tdd"}).out, csv);
  // The same file through a pipe.
  ASSERT_EQ(mkfifo((dir / "good.pipe").c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it. The writer therefore runs on its
  // own thread and is joined only after the CLI has read.
  std::thread feeder([&] { WriteFile(dir / "good.pipe", bytes); });
  const Outcome piped = cli({"tdd", "export", dir / "good.pipe"});
  feeder.join();
  EXPECT_STATUS(piped, 0);
  EXPECT_EQ(piped.out, csv);

  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  WriteFile(dir / "bad.csv", "# pv_range,0,100,°C\nseries,time,value,unit\npv,yesterday,1,°C\n");
  // The current row carries the unit "A", which is refused.
  WriteFile(dir / "unit.csv",
            "# pv_range,0,100,°C\nseries,time,value,unit\n"
            "current,2026-12-15T02:44:52Z,4,A\n");
  // Every case must end with status 4, the status for files that cannot be read or written.
  const Case cases[] = {
      {{"tdd", "export", dir / "cut.tdd"}, "cut short"},
      {{"tdd", "export", dir / "none.tdd"}, "cannot open"},
      {{"tdd", "export", dir / "good.csv"}, "not a trend history file"},
      {{"tdd", "import", dir / "bad.csv", "--out", dir / "x.tdd"}, "line 3"},
      {{"tdd", "import", dir / "unit.csv", "--out", dir / "x.tdd"}, "unit"},
      {{"tdd", "import", dir / "good.csv", "--out", dir / "no/such/dir/x.tdd"}, "does not exist"},
      {{"tdd", "export", dir / "good.tdd", "--out", dir / "no/such/dir/x.csv"}, "does not exist"},
  };
  for (const Case& c : cases) {
    // The label combines the subcommand and its input file.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const Outcome r = cli(c.args);
    EXPECT_STATUS(r, 4);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // The two failed imports into x.tdd must leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.tdd"));
}

TEST(CliTrend, RecordingIntoAnUnwritablePlaceIsRefusedBeforeAnySample) {
  Cli cli;  // no device at all: the file is checked first
  TempDir dir;
  // The output's directory does not exist, and no port is linked.
  const Outcome r = cli({"record", "--count", "1", "--out", dir / "missing/dir/x.tdd"});
  // Status 4 shows the output place was checked before any port was looked for. A port check first
  // would have given 3.
  EXPECT_STATUS(r, 4);
  EXPECT_NE(r.err.find("x.tdd"), std::string::npos) << r.err;
}

TEST(CliTrend, AnOlderFileIsReplacedOnlyByACompleteRecording) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  TempDir dir;
  // The existing file's content is not a trend file, so any replacement shows up as changed bytes.
  WriteFile(dir / "old.tdd", "older recording");
  // The check of the place leaves the old file alone when the device is not there.
  const Outcome none =
      cli({"--port", dir / "no-tty", "record", "--count", "1", "--out", dir / "old.tdd"});
  // The named terminal does not exist, so the run ends with status 3.
  EXPECT_STATUS(none, 3);
  EXPECT_EQ(ReadFile(dir / "old.tdd"), "older recording");
  const Outcome r = cli({"--port", sim.path(), "record", "--mode", "percent", "--count", "1",
                         "--out", dir / "old.tdd"});
  EXPECT_STATUS(r, 0);
  const Outcome csv = cli({"tdd", "export", dir / "old.tdd"});
  EXPECT_STATUS(csv, 0);
  // A complete recording in percent mode replaced the old file, which now exports with a percent
  // row.
  EXPECT_NE(csv.out.find("\npercent,"), std::string::npos) << csv.out;
}

}  // namespace

// --- answers beside their data: refusals, warnings, device status, a lost line -------

namespace {

// Runs the callable and returns its wall time in whole milliseconds, measured on the steady clock.
long long MillisecondsOf(const std::function<void()>& run) {
  const auto begin = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                begin)
      .count();
}

TEST(CliAnswers, RefusalEndsWithStatus1AfterOneTransmissionAndSaysWhy) {
  // The simulator is started so that command 36 is refused with response code 9, the code named in
  // the expected message below.
  Sim sim({"--no-delay", "--response-code=9:all@36"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  Outcome refused;
  // Commands 0 and 36 once each take 1.5 s of windows; six transmissions of 36 would
  // take 4 s more.
  const long long ms = MillisecondsOf([&] { refused = cli({"--port", sim.path(), "rerange", "upper"}); });
  EXPECT_STATUS(refused, 1);
  // The bound lies well below the time six transmissions would take. A CLI that retried a refused
  // command would fail here.
  EXPECT_LT(ms, 3500);
  // The message names the command number, the command's name, the reason and the response code.
  EXPECT_NE(refused.err.find("The device refused command 36 (Set upper range value): Applied "
                             "process too high (response code 9)."),
            std::string::npos)
      << refused.err;
  const Outcome json = cli({"--json", "--port", sim.path(), "rerange", "upper"});
  EXPECT_STATUS(json, 1);
  // With --json, the same reason appears in the error field.
  EXPECT_NE(Text(Json(json), "error").find("response code 9"), std::string::npos);
}

TEST(CliAnswers, WarningEndsWithStatus0AndIsReported) {
  Sim sim({"--no-delay", "--response-code=8:all@42"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const Outcome plain = cli({"--port", sim.path(), "reset"});
  // A warning answer still ends with status 0.
  EXPECT_STATUS(plain, 0);
  const std::string warning =
      "Command 42 (Device reset) was carried out with a warning: Warning (response code 8).";
  EXPECT_NE(plain.out.find("Warning:"), std::string::npos) << plain.out;
  // In plain output the full warning sentence follows a "Warning:" label.
  EXPECT_NE(plain.out.find(warning), std::string::npos) << plain.out;
  const QJsonObject json = Json(cli({"--json", "--port", sim.path(), "reset"}));
  ASSERT_TRUE(json.value(QStringLiteral("warnings")).isArray());
  // In JSON the same sentence is the first entry of a "warnings" array.
  EXPECT_EQ(json.value(QStringLiteral("warnings")).toArray().at(0).toString().toStdString(),
            warning);
}

TEST(CliAnswers, DeviceStatusInWordsInJsonAndPlain) {
  Sim sim({"--no-delay", "--steady", "--status=0x80"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const std::string port = sim.path();
  // The loop current is fixed first, so the device status also reports it.
  ASSERT_EQ(cli({"--port", port, "loop-test", "12"}).status, 0);
  const QJsonObject json = Json(cli({"--json", "--port", port, "get"}));
  ASSERT_TRUE(json.value(QStringLiteral("device_status")).isArray());
  QStringList texts;
  for (const auto& v : json.value(QStringLiteral("device_status")).toArray()) texts << v.toString();
  // The device status is given as words, one array entry per condition.
  EXPECT_TRUE(texts.contains(QStringLiteral("Field device malfunction"))) << texts.join(',').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Loop current fixed"))) << texts.join(',').toStdString();
  const Outcome plain = cli({"--port", port, "get"});
  EXPECT_STATUS(plain, 0);
  const auto line = plain.out.find("Device status:");
  ASSERT_NE(line, std::string::npos) << plain.out;
  // Only the "Device status:" line, up to its newline, is searched, so both words must be on that
  // one line.
  const std::string rest = plain.out.substr(line, plain.out.find('\n', line) - line);
  EXPECT_NE(rest.find("Field device malfunction"), std::string::npos) << rest;
  EXPECT_NE(rest.find("Loop current fixed"), std::string::npos) << rest;
  // The fixed current is released again; the release must also succeed.
  ASSERT_EQ(cli({"--port", port, "loop-exit"}).status, 0);
}

TEST(CliAnswers, LineLostOnTheWayEndsWithStatus3) {
  // The simulator is started with --hang-up=1.
  Sim sim({"--no-delay", "--hang-up=1"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  Outcome lost;
  const long long ms = MillisecondsOf([&] { lost = cli({"--port", sim.path(), "get"}); });
  // A lost line gives status 3, the same as a port that cannot be used, not the 1 of a silent
  // device.
  EXPECT_STATUS(lost, 3);
  EXPECT_NE(lost.err.find("lost"), std::string::npos) << lost.err;
  // Below 3000 ms, well short of the roughly 3900 ms that six silent attempts take.
  EXPECT_LT(ms, 3000);  // not six silent attempts
}

}  // namespace
