// quillon-cli's configuration files against quillon-sim on a pseudo-terminal: save,
// change the device, compare, write back.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <set>

#include "CliProcess.h"

namespace {

using clitest::Cli;
using clitest::Outcome;
using clitest::ReadFile;
using clitest::Sim;
using clitest::TempDir;
using clitest::WriteFile;

// Prints both streams of the run when the status differs.
#define EXPECT_STATUS(run, expected) \
  EXPECT_EQ((run).status, expected) << "stdout: " << (run).out << "\nstderr: " << (run).err

QJsonObject Json(const Outcome& r) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
  // The compare and restore answers are one JSON object; a non-object fails here, and object()
  // gives an empty one, so later lookups read as missing.
  EXPECT_TRUE(doc.isObject()) << "stdout: " << r.out << "\nstderr: " << r.err;
  return doc.object();
}

// Only the field names are kept, in a set, so the order of the differences does not matter; a
// missing differences array gives an empty set.
std::set<std::string> Differences(const Outcome& compare) {
  std::set<std::string> fields;
  for (const QJsonValue& v : Json(compare).value("differences").toArray())
    fields.insert(v.toObject().value("field").toString().toStdString());
  return fields;
}

// Maps each field to its result word; in the tests, a field that is not listed reads as an empty
// string through operator[].
std::map<std::string, std::string> Results(const Outcome& restore) {
  std::map<std::string, std::string> out;
  for (const QJsonValue& v : Json(restore).value("fields").toArray()) {
    const QJsonObject o = v.toObject();
    out[o.value("field").toString().toStdString()] = o.value("result").toString().toStdString();
  }
  return out;
}

// Replaces `from` by `to` once in the file at `path`.
void Edit(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadFile(path);
  // Only the first match is replaced; ASSERT_NE ends this function early when the text is absent,
  // leaving the file as it was.
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  WriteFile(path, text);
}

TEST(CliConfigFile, SaveChangeCompareRestoreRoundTrip) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  TempDir dir;
  const std::string port = sim.path();
  const std::string file = dir / "tt101.json";
  // config --out saves the device; the file records its format, the tag and the port it came from.
  EXPECT_STATUS(cli({"--port", port, "config", "--out", file}), 0);
  const std::string saved = ReadFile(file);
  EXPECT_NE(saved.find("\"format\": \"quillon-device-configuration\""), std::string::npos);
  EXPECT_NE(saved.find("\"tag\": \"TT101\""), std::string::npos);
  EXPECT_NE(saved.find("\"port\": \"" + port + "\""), std::string::npos) << saved;

  const Outcome equal = cli({"--json", "--port", port, "compare", file});
  EXPECT_STATUS(equal, 0);
  EXPECT_TRUE(Json(equal).value("equal").toBool());

  // By hand, at the device.
  EXPECT_STATUS(cli({"--port", port, "configure", "--upper-range", "150", "--alarm", "low"}), 0);
  EXPECT_STATUS(cli({"--port", port, "write-info", "--tag", "TT-999"}), 0);
  const Outcome differ = cli({"--json", "--port", port, "compare", file});
  EXPECT_STATUS(differ, 1);
  EXPECT_EQ(Differences(differ),
            (std::set<std::string>{"output.upper_range", "display.alarm", "texts.tag"}));
  // The table marks what differs and shows both values.
  const std::string table = cli({"--port", port, "compare", file}).out;
  // A differing row starts with "*  " and the field name; its line must show the saved 100 and the
  // device's 150.
  const auto row = table.find("*  output.upper_range");
  ASSERT_NE(row, std::string::npos) << table;
  const std::string line = table.substr(row, table.find('\n', row) - row);
  EXPECT_NE(line.find(" 100 "), std::string::npos) << line;
  EXPECT_NE(line.find(" 150"), std::string::npos) << line;

  // Without --with-identity the tag is skipped, so only the two other changes are written, and a
  // field that matches is reported as unchanged.
  const Outcome restore = cli({"--json", "--port", port, "restore", file});
  EXPECT_STATUS(restore, 0);
  auto results = Results(restore);
  EXPECT_EQ(results["output.upper_range"], "written");
  EXPECT_EQ(results["display.alarm"], "written");
  EXPECT_EQ(results["texts.tag"], "skipped");
  EXPECT_EQ(results["sensors.sensor1_type"], "unchanged");
  EXPECT_EQ(Json(restore).value("written").toInt(), 2);
  // After the restore, only the skipped tag still differs.
  EXPECT_EQ(Differences(cli({"--json", "--port", port, "compare", file})),
            (std::set<std::string>{"texts.tag"}));

  // --with-identity writes the tag too, after which compare finds nothing and ends with 0.
  const Outcome identity = cli({"--json", "--port", port, "restore", file, "--with-identity"});
  EXPECT_STATUS(identity, 0);
  EXPECT_EQ(Results(identity)["texts.tag"], "written");
  EXPECT_STATUS(cli({"--port", port, "compare", file}), 0);
}

TEST(CliConfigFile, InvalidFilesAreRefusedBeforeThePortOpensNamingTheKey) {
  Sim sim({"--no-delay"});
  Cli cli;
  TempDir dir;
  const std::string good = dir / "good.json";
  ASSERT_EQ(cli({"--port", sim.path(), "config", "--out", good}).status, 0);
  const std::string text = ReadFile(good);
  struct Case {
    const char* what;
    std::string from, to;
    int status;
    const char* says;
  };
  // Each case changes one piece of the saved text and expects a status and part of the message; a
  // key given twice, a lone surrogate and a signed date end with 4 like a broken file, while a
  // refused value ends with 2.
  const Case cases[] = {
      {"broken file", "\"texts\"", "texts\"", 4, "not JSON"},
      {"out-of-range value", "\"decimals\": 1", "\"decimals\": 7", 2, "display.decimals"},
      {"unknown unit", "\"unit\": \"°C\"", "\"unit\": \"degC\"", 2, "output.unit: unknown unit"},
      {"span the page refuses", "\"upper_range\": 100", "\"upper_range\": 5", 2,
       "output.upper_range"},
      {"key given twice", "\"upper_range\": 100", "\"upper_range\": 100, \"upper_range\": 150", 4,
       "output.upper_range: given twice"},
      {"half a surrogate pair", "\"tag\": \"", "\"tag\": \"TT\\ud800", 4, "texts.tag"},
      {"signed month and day", "\"date\": \"", "\"date\": \"2024-+3-+4\", \"x\": \"", 4,
       "texts.date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed = text;
    const auto at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    changed.replace(at, c.from.size(), c.to);
    const std::string path = dir / "bad.json";
    WriteFile(path, changed);
    // Compare and restore both read the file first, so both must refuse it the same way.
    for (const char* command : {"compare", "restore"}) {
      // A port that cannot open: reaching it would end with status 3.
      const Outcome run = cli({"--port", dir / "no-such-port", command, path});
      EXPECT_STATUS(run, c.status);
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
  }
  // A missing configuration file ends with 4.
  const Outcome missing = cli({"--port", dir / "no-such-port", "compare", dir / "none.json"});
  EXPECT_STATUS(missing, 4);
  // A device without end is read up to the limit of a configuration file.
  const Outcome endless = cli({"--port", dir / "no-such-port", "compare", "/dev/zero"});
  EXPECT_STATUS(endless, 4);
  EXPECT_NE(endless.err.find("too large"), std::string::npos) << endless.err;
}

TEST(CliConfigFile, ADeviceRefusingOneWriteShowsWhatWasWrittenAndWhatWasRefused) {
  Cli cli;
  TempDir dir;
  const std::string file = dir / "cfg.json";
  {
    Sim source({"--no-delay"});
    ASSERT_EQ(cli({"--port", source.path(), "config", "--out", file}).status, 0);
  }
  // Three fields now differ from what was saved: sensor offset, display mode and damping.
  Edit(file, "\"sensor1_offset\": 0", "\"sensor1_offset\": 0.5");
  Edit(file, "\"display_mode\": \"pv\"", "\"display_mode\": \"percent\"");
  Edit(file, "\"damping\": 1", "\"damping\": 2");
  // This one refuses the display settings (write protected), every time.
  Sim sim({"--no-delay", "--response-code=7:all@187"});
  const Outcome restore = cli({"--json", "--port", sim.path(), "restore", file});
  // One refused write makes restore end with 1, while the other two are still written.
  EXPECT_STATUS(restore, 1);
  auto results = Results(restore);
  EXPECT_EQ(results["sensors.sensor1_offset"], "written");
  EXPECT_EQ(results["display.display_mode"], "refused");
  EXPECT_EQ(results["output.damping"], "written");
  const QJsonObject o = Json(restore);
  EXPECT_EQ(o.value("written").toInt(), 2);
  EXPECT_EQ(o.value("refused").toInt(), 1);
  // The device has exactly what was reported written.
  EXPECT_EQ(Differences(cli({"--json", "--port", sim.path(), "compare", file})),
            (std::set<std::string>{"display.display_mode"}));
}

TEST(CliConfigFile, AnotherDeviceTypeNeedsForce) {
  Cli cli;
  TempDir dir;
  const std::string file = dir / "cfg.json";
  {
    Sim source({"--no-delay"});
    ASSERT_EQ(cli({"--port", source.path(), "config", "--out", file}).status, 0);
  }
  // One edited field gives the other device type something to write.
  Edit(file, "\"upper_range\": 100", "\"upper_range\": 200");
  // Another type of the family: its own commands still go to it.
  Sim other({"--no-delay", "--device-type=4"});
  const Outcome refused = cli({"--port", other.path(), "restore", file});
  // Restoring to another device type is refused with status 2 and a hint about --force.
  EXPECT_STATUS(refused, 2);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  const Outcome compare = cli({"--json", "--port", other.path(), "compare", file});
  EXPECT_STATUS(compare, 1);
  // compare still runs, ends with 1 and marks the file as coming from another kind of device.
  EXPECT_TRUE(Json(compare).value("other_kind").toBool());
  EXPECT_EQ(Differences(compare), (std::set<std::string>{"output.upper_range"}));
  // With --force, the changed field is written and restore ends with 0.
  const Outcome forced = cli({"--json", "--port", other.path(), "restore", file, "--force"});
  EXPECT_STATUS(forced, 0);
  EXPECT_EQ(Results(forced)["output.upper_range"], "written");
}

}  // namespace
