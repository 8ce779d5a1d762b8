// quillon-cli keeps its writes in the device history and lists them, on both
// databases: the simulator's program on a pseudo-terminal, the command line as a
// process, the database given with --database.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Backends.h"
#include "CliProcess.h"
#include "DeviceHistory.h"

using namespace records;
using recordstest::BackendTest;

namespace {

class HistoryCliTest : public BackendTest {
 protected:
  void SetUp() override {
    where = Fresh();
    if (!postgres()) QDir().mkpath(QFileInfo(where.path).absolutePath());
  }
  std::string Address() const { return where.Text().toStdString(); }
  clitest::Outcome Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--database", Address()});
    return cli(args);
  }
  QJsonArray Changes(std::vector<std::string> filter = {}) {
    std::vector<std::string> args{"--json", "history"};
    args.insert(args.end(), filter.begin(), filter.end());
    const clitest::Outcome r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(o.value("database").toString(), where.Text());
    return o.value("changes").toArray();
  }

  DatabaseLocator where;
  clitest::Cli cli;
};

TEST_P(HistoryCliTest, WritesAreKeptAndListed) {
  clitest::Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  const std::string port = sim.path();
  auto r = Cli({"--port", port, "write-info", "--tag", "TT202", "--descriptor", "feed water"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Cli({"--port", port, "write-final-assembly", "1ab0d"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Cli({"--port", port, "--json", "config", "--out", dir.filePath("c.json").toStdString()});
  ASSERT_EQ(r.status, 0) << r.err;

  const QJsonArray all = Changes();
  ASSERT_EQ(all.size(), 3);
  const QJsonObject tag = all[0].toObject();
  EXPECT_EQ(tag["field"].toString(), "tag");
  EXPECT_EQ(tag["old"].toString(), "TT101");
  EXPECT_EQ(tag["new"].toString(), "TT202");
  EXPECT_EQ(tag["command"].toInt(), 18);
  EXPECT_EQ(tag["outcome"].toString(), "written");
  EXPECT_EQ(tag["program"].toString(), "cli");
  EXPECT_EQ(tag["place"].toString().toStdString(), port);
  EXPECT_EQ(tag["device_id"].toInt(), 0x5A0001);
  EXPECT_EQ(tag["manufacturer_id"].toInt(), 0x26);
  EXPECT_EQ(all[1].toObject()["new"].toString(), "FEED WATER");
  // The final assembly number was not read before it was written.
  EXPECT_TRUE(all[2].toObject()["old"].isNull());
  EXPECT_EQ(all[2].toObject()["new"].toString(), "01AB0D");

  EXPECT_EQ(Changes({"--device", "tt202"}).size(), 3);
  EXPECT_EQ(Changes({"--device", "0x5A0001"}).size(), 3);
  EXPECT_EQ(Changes({"--device", "TT999"}).size(), 0);
  EXPECT_EQ(Changes({"--since", "2999-01-01"}).size(), 0);
  EXPECT_EQ(Changes({"--limit", "1"}).size(), 1);

  // The whole configuration 'config --out' read is kept as it was read.
  CDeviceHistory h;
  ASSERT_TRUE(h.Open(where));
  const auto snapshots = h.Snapshots({});
  ASSERT_TRUE(snapshots);
  ASSERT_EQ(snapshots.value.size(), 1u);
  EXPECT_TRUE(snapshots.value[0].json.contains("\"TT202\""));

  // The text form, one line a change.
  r = Cli({"history", "--device", "TT202"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tag: TT101 -> TT202  written  command 18"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("final_assembly_number: ? -> 01AB0D"), std::string::npos) << r.out;
}

// The listing byte for byte, in both forms: texts that need escaping or are not
// ASCII, a value never read, a range set to the live value, response codes, an empty
// place and tag, and the clock going forward within the listing (Berlin, 29 March).
TEST_P(HistoryCliTest, ListingIsExactInBothForms) {
  const DeviceKey tt101{0x26, 0x2608, 0x5A0001, QStringLiteral("TT101")};
  const DeviceKey untagged{0x11, 0x1108, 0x5A0001, QString()};
  auto change = [](const char* when, const char* user, const char* computer, const char* place,
                   const char* program, const DeviceKey& device, const char* field,
                   const char* oldValue, const char* newValue, int command, int code,
                   ChangeOutcome outcome) {
    ChangeRecord c;
    c.origin = {QDateTime::fromString(QLatin1String(when), Qt::ISODateWithMs),
                QString::fromUtf8(user), QString::fromUtf8(computer), QString::fromUtf8(place),
                QString::fromUtf8(program)};
    c.device = device;
    c.field = QString::fromUtf8(field);
    c.oldKnown = oldValue != nullptr;
    c.oldValue = QString::fromUtf8(oldValue);
    c.newValue = QString::fromUtf8(newValue);
    c.command = command;
    c.responseCode = code;
    c.outcome = outcome;
    return c;
  };
  std::vector<ChangeRecord> changes{
      change("2026-03-29T00:59:59.500Z", "anna", "bench-3", "COM5 (/dev/ttyUSB0)", "cli", tt101,
             "tag", "TT100", "TT101", 18, 0, ChangeOutcome::kWritten),
      change("2026-03-29T01:00:00.123Z", "王工", "werk\"halle\\", "", "window", untagged,
             "upper_range_value", nullptr, "", 35, 8, ChangeOutcome::kWarning),
      change("2026-03-29T01:00:30Z", "anna", "bench-3", "COM5 (/dev/ttyUSB0)", "cli", tt101,
             "descriptor", "a\tb", "锅炉给水 \"x\" \\y", 17, 7, ChangeOutcome::kRefused),
      change("2026-03-29T01:00:31Z", "anna", "bench-3", "COM5 (/dev/ttyUSB0)", "cli", tt101,
             "device_reset", nullptr, "", 42, 0, ChangeOutcome::kNoAnswer),
  };
  {
    CDeviceHistory h;
    ASSERT_TRUE(h.Open(where));
    ASSERT_TRUE(h.RecordChanges(changes));
  }
  const std::vector<std::string> berlin{"TZ=Europe/Berlin"};
  auto r = cli({"--database", Address(), "history"}, berlin);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2026-03-29 01:59:59  anna@bench-3  TT101 0x26/0x2608/0x5A0001  tag: TT100 -> TT101  "
            "written  command 18  COM5 (/dev/ttyUSB0)\n"
            "2026-03-29 03:00:00  王工@werk\"halle\\  0x11/0x1108/0x5A0001  upper_range_value: ? "
            "-> (the live value)  warning (response code 8)  command 35\n"
            "2026-03-29 03:00:30  anna@bench-3  TT101 0x26/0x2608/0x5A0001  descriptor: a\tb -> "
            "锅炉给水 \"x\" \\y  refused (response code 7)  command 17  COM5 (/dev/ttyUSB0)\n"
            "2026-03-29 03:00:31  anna@bench-3  TT101 0x26/0x2608/0x5A0001  device_reset: ? ->   "
            "no answer  command 42  COM5 (/dev/ttyUSB0)\n");

  r = cli({"--database", Address(), "--json", "history", "--since", "2026-03-29T03:00"}, berlin);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ids[] = {std::to_string(changes[1].id), std::to_string(changes[2].id),
                             std::to_string(changes[3].id)};
  EXPECT_EQ(r.out,
            "{\"database\":\"" + Address() + "\",\"changes\":[{\"id\":" + ids[0] +
                ",\"time\":\"2026-03-29T01:00:00.123Z\",\"user\":\"王工\",\"computer\":"
                "\"werk\\\"halle\\\\\",\"place\":\"\",\"program\":\"window\",\"manufacturer_id\":"
                "17,\"expanded_device_type\":4360,\"device_id\":5898241,\"tag\":\"\",\"field\":"
                "\"upper_range_value\",\"old\":null,\"new\":\"\",\"command\":35,\"response_code\":"
                "8,\"outcome\":\"warning\"},{\"id\":" +
                ids[1] +
                ",\"time\":\"2026-03-29T01:00:30.000Z\",\"user\":\"anna\",\"computer\":"
                "\"bench-3\",\"place\":\"COM5 (/dev/ttyUSB0)\",\"program\":\"cli\","
                "\"manufacturer_id\":38,\"expanded_device_type\":9736,\"device_id\":5898241,"
                "\"tag\":\"TT101\",\"field\":\"descriptor\",\"old\":\"a\\u0009b\",\"new\":"
                "\"锅炉给水 \\\"x\\\" \\\\y\",\"command\":17,\"response_code\":7,\"outcome\":"
                "\"refused\"},{\"id\":" +
                ids[2] +
                ",\"time\":\"2026-03-29T01:00:31.000Z\",\"user\":\"anna\",\"computer\":"
                "\"bench-3\",\"place\":\"COM5 (/dev/ttyUSB0)\",\"program\":\"cli\","
                "\"manufacturer_id\":38,\"expanded_device_type\":9736,\"device_id\":5898241,"
                "\"tag\":\"TT101\",\"field\":\"device_reset\",\"old\":null,\"new\":\"\","
                "\"command\":42,\"response_code\":0,\"outcome\":\"no answer\"}]}\n");

  r = cli({"--database", Address(), "history", "--device", "0x11/0x1108/0x5A0001", "--until",
           "2026-03-29T03:00"},
          berlin);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No changes recorded.\n");
}

TEST_P(HistoryCliTest, WriteBackIsKeptWithTheValuesItReplaced) {
  clitest::Sim sim({"--no-delay"});
  const std::string file = dir.filePath("TT101.json").toStdString();
  auto r = Cli({"--port", sim.path(), "config", "--out", file});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Cli({"--port", sim.path(), "configure", "--upper-range", "150"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Cli({"--port", sim.path(), "restore", file});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each sensor update ends with a device reset (command 42): kept too. The sensor and
  // display writes of the same batch changed nothing and are left out.
  const QJsonArray all = Changes({"--device", "TT101"});
  ASSERT_EQ(all.size(), 4) << QJsonDocument(all).toJson().toStdString();
  for (int i = 0; i < 2; ++i) {
    const QJsonObject c = all[2 * i].toObject();
    EXPECT_EQ(c["field"].toString(), "upper_range_value");
    EXPECT_EQ(c["command"].toInt(), 35);
    EXPECT_EQ(c["old"].toString(), i == 0 ? "100" : "150");
    EXPECT_EQ(c["new"].toString(), i == 0 ? "150" : "100");
    EXPECT_EQ(all[2 * i + 1].toObject()["field"].toString(), "device_reset");
  }
}

TEST_P(HistoryCliTest, RefusedWriteIsKeptAsRefused) {
  clitest::Sim sim({"--no-delay", "--response-code=7:all@18"});
  const auto r = Cli({"--port", sim.path(), "write-info", "--tag", "TT202"});
  EXPECT_EQ(r.status, 1);  // write protected
  const QJsonArray all = Changes();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all[0].toObject()["outcome"].toString(), "refused");
  EXPECT_EQ(all[0].toObject()["response_code"].toInt(), 7);
  EXPECT_EQ(all[0].toObject()["old"].toString(), "TT101");
  EXPECT_EQ(all[0].toObject()["new"].toString(), "TT202");
}

TEST_P(HistoryCliTest, DatabaseThatCannotBeWrittenLeavesTheWriteDone) {
  if (postgres()) {
    {
      CDeviceHistory made;
      ASSERT_TRUE(made.Open(where));
    }
    QString error;
    ASSERT_TRUE(Exec(where,
                     "ALTER DATABASE " + where.database + " SET default_transaction_read_only = on",
                     error))
        << error.toStdString();
  } else {
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    where.path = dir.filePath(QStringLiteral("blocker/history.sqlite"));
  }
  clitest::Sim sim({"--no-delay"});
  auto r = Cli({"--port", sim.path(), "--json", "write-info", "--tag", "TT303"});
  EXPECT_EQ(r.status, 0) << r.err;  // the device took it: that is what the status says
  // A server that refuses it: the change waits in the queue file. No folder for the
  // file: nothing can keep it, and that is said.
  EXPECT_NE(r.err.find(postgres() ? "warning: 1 record waits for the device history"
                                  : "warning: the change"),
            std::string::npos)
      << r.err;
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
  EXPECT_EQ(o["tag"].toString(), "TT303");
  EXPECT_EQ(o["history_errors"].toArray().size(), 1) << r.out;
  if (postgres()) {
    EXPECT_EQ(o["history_waiting"].toInt(), 1) << r.out;
    QString error;
    ASSERT_TRUE(recordstest::Server().Exec(
        QStringLiteral("postgres"),
        "ALTER DATABASE " + where.database + " SET default_transaction_read_only = off", error))
        << error.toStdString();
  }
  // The next run on the device sends what waits.
  r = Cli({"--port", sim.path(), "--json", "info"});
  EXPECT_NE(r.out.find("\"tag\":\"TT303\""), std::string::npos) << r.out;
  if (postgres()) {
    EXPECT_EQ(r.err, "");
    const QJsonArray all = Changes();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].toObject()["new"].toString(), "TT303");
  }
  if (!postgres()) {
    r = Cli({"history"});
    EXPECT_EQ(r.status, 4) << r.err;  // nothing to read there
  }
}

TEST_P(HistoryCliTest, BadAddressStopsBeforeAnythingIsSent) {
  clitest::Sim sim({"--no-delay"});
  auto r = cli({"--database", "postgresql://anna:secret@db/q", "--port", sim.path(), "write-info",
                "--tag", "TT404"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
  r = Cli({"--port", sim.path(), "--json", "info"});
  EXPECT_NE(r.out.find("\"tag\":\"TT101\""), std::string::npos) << r.out;
}

RECORDS_ON_BOTH(HistoryCliTest);

}  // namespace
