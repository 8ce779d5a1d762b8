// quillon-cli against the simulator's other maker's HART 7 (and HART 6) transmitter,
// and against the family's own: what each is sent, read from the simulator's trace.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <regex>
#include <set>

#include "CliProcess.h"

namespace {

using clitest::Child;
using clitest::Cli;
using clitest::Outcome;

// The simulator with its trace on standard error: every request it heard.
class TracedSim {
 public:
  // The trace flag puts every heard request on standard error. The child's first output line is
  // the port path the CLI connects to.
  explicit TracedSim(std::vector<std::string> args) {
    args.insert(args.begin(), {"--exit-on-eof", "--no-delay", "--steady", "--trace"});
    child_ = std::make_unique<Child>(QUILLON_SIM_PATH, args, std::vector<std::string>{}, true);
    path_ = child_->FirstLine();
  }
  const std::string& path() const { return path_; }
  // Command numbers of the requests heard so far.
  std::set<int> Requests() {
    // The pattern scans the whole trace each time, so the set holds every request since the
    // simulator started.
    child_->Line(5, 200);  // reads what the trace holds by now
    std::set<int> seen;
    static const std::regex kRequest("request ([0-9]+)");
    const std::string& err = child_->err();
    for (auto it = std::sregex_iterator(err.begin(), err.end(), kRequest);
         it != std::sregex_iterator(); ++it)
      seen.insert(std::stoi((*it)[1]));
    return seen;
  }

 private:
  std::unique_ptr<Child> child_;
  std::string path_;
};

// Uses EXPECT, not ASSERT, so an unparsable output logs both streams and the test goes on with an
// empty object.
QJsonObject Json(const Outcome& r) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
  EXPECT_TRUE(doc.isObject()) << "stdout: " << r.out << "\nstderr: " << r.err;
  return doc.object();
}

std::string Text(const QJsonObject& o, const char* key) {
  return o.value(QLatin1String(key)).toString().toStdString();
}

bool NoDeviceSpecific(const std::set<int>& requests) {
  // lower_bound finds the first heard command at or above 128. True when there is none.
  return requests.lower_bound(128) == requests.end();
}

TEST(CliUniversal, IdentifyVarsInfoOfAnotherMakersHart7Device) {
  TracedSim sim({"--kind=universal"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const Outcome id = cli({"--json", "--port", sim.path(), "identify"});
  ASSERT_EQ(id.status, 0) << id.out << id.err;
  const QJsonObject o = Json(id);
  EXPECT_EQ(o.value("hart_revision").toInt(), 7);
  EXPECT_EQ(o.value("manufacturer_id").toInt(), 0x0011);
  EXPECT_EQ(Text(o, "manufacturer"), "Endress+Hauser");
  EXPECT_EQ(o.value("expanded_device_type").toInt(), 0xE0A5);
  EXPECT_EQ(Text(o, "device_id"), "5A0001");
  EXPECT_EQ(Text(o, "tag"), "TT101");
  EXPECT_EQ(Text(o, "long_tag"), "TT-4711 REACTOR 2 JACKET OUTLET");
  EXPECT_EQ(Text(o, "family"), "universal");
  // Just powered up, it has more to say: command 48, in words.
  QStringList more;
  for (const auto& v : o.value("additional_status").toArray()) more << v.toString();
  EXPECT_TRUE(more.contains("Environmental conditions out of range"))
      << more.join(';').toStdString();
  EXPECT_TRUE(more.contains("Maintenance required")) << more.join(';').toStdString();

  const QJsonObject vars = Json(cli({"--json", "--port", sim.path(), "vars"}));
  for (const char* key : {"pv", "sv", "tv", "qv"}) {
    const QJsonObject v = vars.value(QLatin1String(key)).toObject();
    EXPECT_TRUE(v.value("value").isDouble()) << key;
    EXPECT_FALSE(v.value("unit").toString().isEmpty()) << key;
  }
  EXPECT_NEAR(vars.value("pv").toObject().value("value").toDouble(), 45.0, 0.01);
  EXPECT_EQ(Text(vars.value("tv").toObject(), "unit"), "mA");
  // 45 percent of range is 4 + 16 * 0.45, or 11.2 mA.
  EXPECT_NEAR(vars.value("current").toDouble(), 4.0 + 16.0 * 0.45, 0.01);
  EXPECT_NEAR(vars.value("percent").toDouble(), 45.0, 0.01);

  const QJsonObject info = Json(cli({"--json", "--port", sim.path(), "info"}));
  EXPECT_EQ(Text(info, "descriptor"), "BOILER FEED");
  EXPECT_EQ(Text(info, "final_assembly"), "01AB0C");
  EXPECT_EQ(Text(info, "long_tag"), "TT-4711 REACTOR 2 JACKET OUTLET") << "command 20 on HART 7";

  const QJsonObject config = Json(cli({"--json", "--port", sim.path(), "config"}));
  EXPECT_EQ(Text(config, "family"), "universal");
  EXPECT_EQ(config.value("upper_range").toDouble(), 100.0);

  // Plain, non-JSON runs: only the exit status is checked.
  for (const char* command : {"get", "rerange"}) {
    std::vector<std::string> args = {"--port", sim.path(), command};
    if (std::string(command) == "rerange") args.push_back("upper");
    EXPECT_EQ(cli(args).status, 0) << command;
  }
  // Nothing at or above command 128 reached the device across all the commands above.
  EXPECT_TRUE(NoDeviceSpecific(sim.Requests()));
}

// The family's own commands are refused before sending, in words, with exit 2.
TEST(CliUniversal, DeviceSpecificCommandsAreRefusedBeforeSending) {
  TracedSim sim({"--kind=universal"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  // version and configure need the family's commands and must be refused with exit 2. reset must
  // run.
  for (const std::vector<std::string> args :
       {std::vector<std::string>{"version"}, {"configure", "--alarm", "low"}, {"reset"}}) {
    std::vector<std::string> all = {"--port", sim.path()};
    all.insert(all.end(), args.begin(), args.end());
    const Outcome r = cli(all);
    if (args[0] == "reset") {
      EXPECT_EQ(r.status, 0) << "42 is universal: " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << args[0] << ": " << r.out << r.err;
    // The refusal wording and the maker's name may appear on either stream, so both are searched
    // together.
    EXPECT_NE((r.out + r.err).find("Not sent: command"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Endress+Hauser"), std::string::npos) << r.out << r.err;
  }
  const std::set<int> heard = sim.Requests();
  EXPECT_TRUE(NoDeviceSpecific(heard));
  // Command 0 is still sent to identify the device before each refusal.
  EXPECT_TRUE(heard.count(0));
}

TEST(CliUniversal, TheFamilyStillGetsItsOwn) {
  TracedSim sim({});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const QJsonObject id = Json(cli({"--json", "--port", sim.path(), "identify"}));
  EXPECT_EQ(Text(id, "family"), "quillon");
  EXPECT_EQ(id.value("hart_revision").toInt(), 5);
  EXPECT_EQ(Text(id, "manufacturer"), "Rosemount");
  // A HART 5 family device reports no long tag field at all.
  EXPECT_FALSE(id.contains("long_tag"));
  ASSERT_EQ(cli({"--port", sim.path(), "config"}).status, 0);
  ASSERT_EQ(cli({"--port", sim.path(), "version"}).status, 0);
  const std::set<int> heard = sim.Requests();
  // All three of 146, 147 and 162 must have been sent to the family's own device.
  EXPECT_TRUE(heard.count(146) && heard.count(147) && heard.count(162));
  EXPECT_FALSE(heard.count(20)) << "a HART 5 device is not asked for a long tag";
}

// A configuration file of another maker's device holds the universal set, and goes
// back into the device with the universal commands alone.
TEST(CliUniversal, ConfigurationFileRoundTrip) {
  TracedSim sim({"--kind=universal"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  clitest::TempDir dir;
  const std::string file = dir / "tt4711.json";
  const Outcome saved = cli({"--port", sim.path(), "config", "--out", file});
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  std::string text = clitest::ReadFile(file);
  EXPECT_NE(text.find("\"family\": \"universal\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"long_tag\": \"TT-4711 REACTOR 2 JACKET OUTLET\""), std::string::npos);
  // The file keeps the 16-bit manufacturer as decimal 17.
  EXPECT_NE(text.find("\"manufacturer\": 17"), std::string::npos) << "the maker, not 0xE0";
  EXPECT_EQ(text.find("\"sensors\""), std::string::npos) << text;
  EXPECT_EQ(cli({"--port", sim.path(), "compare", file}).status, 0);

  // ASSERT_NE here only leaves the lambda, not the test, so a missing text skips that edit.
  auto replace = [&text](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("\"upper_range\": 100", "\"upper_range\": 150");
  replace("\"damping\": 1", "\"damping\": 2.5");
  replace("REACTOR 2 JACKET OUTLET", "REACTOR 3 JACKET INLET");
  clitest::WriteFile(file, text);
  // Exit status 1 marks differences after the three edits.
  EXPECT_EQ(cli({"--port", sim.path(), "compare", file}).status, 1) << "three fields differ";
  const Outcome restored =
      cli({"--json", "--port", sim.path(), "restore", file, "--with-identity"});
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  // Exactly the three edited fields are written, and the next compare finds none left.
  EXPECT_EQ(Json(restored).value("written").toInt(), 3) << restored.out;
  EXPECT_EQ(cli({"--port", sim.path(), "compare", file}).status, 0);
  const std::set<int> heard = sim.Requests();
  EXPECT_TRUE(NoDeviceSpecific(heard));
  // Each of commands 35, 34 and 22 must have been heard.
  EXPECT_TRUE(heard.count(35) && heard.count(34) && heard.count(22));
  EXPECT_FALSE(heard.count(42)) << "no reset after a range write on this device";
}

// Command 6 in the revision's form: the HART 7 device answers two bytes, and is found
// at its new address afterwards; the HART 6 form identifies as HART 6.
TEST(CliUniversal, SetAddressOnHart7AndTheHart6Form) {
  TracedSim sim({"--kind=universal"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  // Moves the device to address 3, reads it there, then moves it back to 0 so the default address
  // finds it again.
  const Outcome moved = cli({"--port", sim.path(), "set-address", "3"});
  ASSERT_EQ(moved.status, 0) << moved.out << moved.err;
  EXPECT_EQ(cli({"--port", sim.path(), "--address", "3", "get"}).status, 0);
  EXPECT_EQ(cli({"--port", sim.path(), "--address", "3", "set-address", "0"}).status, 0);
  EXPECT_EQ(cli({"--port", sim.path(), "get"}).status, 0);

  // A second simulator speaking the HART 6 form of the same device.
  TracedSim six({"--kind=universal6"});
  const QJsonObject o = Json(cli({"--json", "--port", six.path(), "identify"}));
  EXPECT_EQ(o.value("hart_revision").toInt(), 6);
  // The HART 6 identity carries the maker in byte 1 rather than as a 16-bit field.
  EXPECT_EQ(o.value("manufacturer_id").toInt(), 0x11) << "HART 6: the maker is byte 1";
  EXPECT_EQ(o.value("expanded_device_type").toInt(), 0x11A5);
  EXPECT_EQ(Text(o, "long_tag"), "TT-4711 REACTOR 2 JACKET OUTLET");
  const QJsonObject info = Json(cli({"--json", "--port", six.path(), "info"}));
  EXPECT_EQ(Text(info, "long_tag"), "TT-4711 REACTOR 2 JACKET OUTLET") << "command 20 on HART 6";
}

// The report of another maker's device: what that device has, read with the universal
// commands alone (long tag included), never "Not sent: command 147".
TEST(CliUniversal, ReportOfAnotherMakersDevice) {
  TracedSim sim({"--kind=universal"});
  ASSERT_FALSE(sim.path().empty());
  clitest::TempDir dir;
  const std::string pdf = dir.path() + "/other.pdf";
  // A fresh database in the temporary directory, so the report has no recorded history or checks.
  const Outcome r = Cli()({"--json", "--port", sim.path(), "--database", dir.path() + "/h.sqlite",
                           "report", "--out", pdf});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Three pages: the first section plus the two forced page breaks for certificate and history.
  EXPECT_EQ(Json(r).value("pages").toInt(), 3);
  const std::set<int> sent = sim.Requests();
  EXPECT_TRUE(NoDeviceSpecific(sent));
  // Exactly one command 20 request.
  EXPECT_EQ(sent.count(20), 1u) << "the long tag of a HART 7 device";
}

// A HART 5 device has no long tag: 'info' asks for none and shows none.
TEST(CliUniversal, InfoOfTheHart5FamilyDeviceHasNoLongTag) {
  TracedSim sim({});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const QJsonObject info = Json(cli({"--json", "--port", sim.path(), "info"}));
  EXPECT_FALSE(info.contains("long_tag"));
  // No command 20 was sent at all.
  EXPECT_EQ(sim.Requests().count(20), 0u);
}

}  // namespace
