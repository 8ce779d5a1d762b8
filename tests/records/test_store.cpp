// The history store on both databases: records kept once and read back as written,
// the filters, two writers at once, the first layout brought up to date, and a
// database that cannot be opened or written said in words.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <set>
#include <thread>

#include "Backends.h"
#include "DeviceHistory.h"

using namespace records;
using recordstest::BackendTest;

namespace {

// The device that most records are about. Its tag, TT101, is what the tag filter below finds when
// it is typed in lower case.
const DeviceKey kTransmitter{0x26, 0x2608, 0x5A0001, QStringLiteral("TT101")};
// Same device id, another maker: a different device.
const DeviceKey kOtherMaker{0x11, 0x1108, 0x5A0001, QStringLiteral("PT7")};

// The Z suffix makes the time UTC, and a fraction keeps its milliseconds, which the read-back
// check of .123 relies on.
QDateTime At(const char* iso) {
  return QDateTime::fromString(QLatin1String(iso), Qt::ISODate);
}

// oldKnown follows whether oldValue is a null QString. QString() therefore means the old value was
// never read, while "" means a known empty value. The command is always 18, and the place and
// program are fixed, so the checks compare against these.
ChangeRecord Change(const DeviceKey& device, const QString& field, const QString& oldValue,
                    const QString& newValue, const char* when,
                    ChangeOutcome outcome = ChangeOutcome::kWritten, int code = 0) {
  ChangeRecord c;
  c.origin.time = At(when);
  c.origin.place = QStringLiteral("COM5 (/dev/ttyUSB0)");
  c.origin.program = QStringLiteral("cli");
  c.device = device;
  c.field = field;
  c.oldValue = oldValue;
  c.oldKnown = !oldValue.isNull();
  c.newValue = newValue;
  c.command = 18;
  c.responseCode = code;
  c.outcome = outcome;
  return c;
}

// Runs once for each database kind. postgres() tells the current run which kind it has.
class StoreTest : public BackendTest {};

TEST_P(StoreTest, ChangesAreKeptOnceAsWritten) {
  const DatabaseLocator where = Fresh();
  CDeviceHistory h;
  // description() is printed on failure, so a failed run shows which database would not open.
  ASSERT_TRUE(h.Open(where)) << h.description().toStdString();
  EXPECT_EQ(h.schemaVersion(), CDeviceHistory::CurrentSchemaVersion());

  std::vector<ChangeRecord> batch{
      Change(kTransmitter, "tag", "TT101", "TT102", "2026-12-15T08:00:00.123Z"),
      Change(kTransmitter, "descriptor", QString(), "FEED WATER", "2026-12-15T08:00:00.123Z"),
      Change(kTransmitter, "upper_range_value", "100", "150", "2026-12-15T08:05:00Z",
             ChangeOutcome::kRefused, 7),
  };
  // RecordChanges writes each new id back into its element of the batch, which is why the ids are
  // read from batch after the call.
  ASSERT_TRUE(h.RecordChanges(batch));
  EXPECT_GT(batch[0].id, 0);
  // Ids follow the order of the batch, even for two records with the same time.
  EXPECT_LT(batch[0].id, batch[1].id);
  // The records are read from a second store opened after closing the first, so they come from the
  // database and not from anything the first store held.
  h.Close();

  CDeviceHistory again;
  ASSERT_TRUE(again.Open(where));
  const auto read = again.Changes({});
  ASSERT_TRUE(read) << read.status.error.toStdString();
  ASSERT_EQ(read.value.size(), 3u);
  const ChangeRecord& tag = read.value[0];
  EXPECT_EQ(tag.id, batch[0].id);
  EXPECT_EQ(tag.field, "tag");
  EXPECT_TRUE(tag.oldKnown);
  EXPECT_EQ(tag.oldValue, "TT101");
  EXPECT_EQ(tag.newValue, "TT102");
  EXPECT_EQ(tag.origin.time, At("2026-12-15T08:00:00.123Z"));
  // Change() never sets the user or computer. They are filled at recording time from the system's
  // login and computer names.
  EXPECT_EQ(tag.origin.user, LoginName());
  EXPECT_EQ(tag.origin.computer, ComputerName());
  EXPECT_EQ(tag.origin.place, "COM5 (/dev/ttyUSB0)");
  EXPECT_EQ(tag.origin.program, "cli");
  EXPECT_TRUE(tag.device.SameDevice(kTransmitter));
  // The stored tag is the one in the record, TT101, even though the change itself sets TT102.
  EXPECT_EQ(tag.device.tag, "TT101");
  EXPECT_FALSE(read.value[1].oldKnown);  // not read before: unknown, not ""
  EXPECT_EQ(read.value[2].outcome, ChangeOutcome::kRefused);
  EXPECT_EQ(read.value[2].responseCode, 7);
  EXPECT_EQ(read.value[2].command, 18);
}

TEST_P(StoreTest, QueriesByDeviceTimeAndCount) {
  CDeviceHistory h;
  ASSERT_TRUE(h.Open(Fresh()));
  // Four records at rising times: three for kTransmitter and one for kOtherMaker, so each filter
  // below keeps a different subset.
  for (ChangeRecord c : {Change(kTransmitter, "tag", "A", "B", "2026-01-01T00:00:00Z"),
                         Change(kOtherMaker, "tag", "C", "D", "2026-02-01T00:00:00Z"),
                         Change(kTransmitter, "damping", "1", "2", "2026-03-01T00:00:00Z"),
                         Change(kTransmitter, "damping", "2", "4", "2026-04-01T00:00:00Z")})
    ASSERT_TRUE(h.RecordChange(c));

  // Each result becomes "field:newValue", so a whole listing compares in one check and a failed
  // read prints its error.
  auto fields = [&](const HistoryQuery& q) {
    std::vector<std::string> out;
    const auto r = h.Changes(q);
    EXPECT_TRUE(r) << r.status.error.toStdString();
    for (const auto& c : r.value) out.push_back((c.field + ":" + c.newValue).toStdString());
    return out;
  };
  using V = std::vector<std::string>;
  HistoryQuery q;
  q.device = kTransmitter;
  EXPECT_EQ(fields(q), (V{"tag:B", "damping:2", "damping:4"}));
  q = {};
  // The full key as text matches only that maker's device, although kTransmitter has the same id.
  q.deviceText = kOtherMaker.Text();
  EXPECT_EQ(fields(q), (V{"tag:D"}));
  q.deviceText = QStringLiteral("0x5a0001");  // the id alone: both makers' devices
  EXPECT_EQ(fields(q).size(), 4u);
  q.deviceText = QStringLiteral("tt101");  // a tag, as typed
  EXPECT_EQ(fields(q).size(), 3u);
  q.deviceText = QStringLiteral("NOSUCHTAG");
  EXPECT_TRUE(fields(q).empty());
  q = {};
  q.since = At("2026-02-01T00:00:00Z");
  // since keeps a record exactly at its time: starting at the second record's time gives three
  // records. until drops a record at its time: adding the fourth record's time leaves two.
  EXPECT_EQ(fields(q), (V{"tag:D", "damping:2", "damping:4"}));
  q.until = At("2026-04-01T00:00:00Z");
  EXPECT_EQ(fields(q), (V{"tag:D", "damping:2"}));
  q = {};
  q.limit = 2;  // the newest two, oldest first
  EXPECT_EQ(fields(q), (V{"damping:2", "damping:4"}));

  const auto devices = h.Devices();
  ASSERT_TRUE(devices);
  // Devices() lists each device once, so four changes on two devices give two entries.
  ASSERT_EQ(devices.value.size(), 2u);
}

TEST_P(StoreTest, SnapshotsAndChecksReadBack) {
  CDeviceHistory h;
  ASSERT_TRUE(h.Open(Fresh()));
  SnapshotRecord s;
  s.device = kTransmitter;
  // Text outside ASCII in the JSON must come back byte for byte.
  s.json = QStringLiteral("{\"tag\":\"TT101\",\"descriptor\":\"锅炉给水\"}").toUtf8();
  ASSERT_TRUE(h.RecordSnapshot(s));

  CheckRecord found;
  found.device = kTransmitter;
  found.origin.time = At("2026-12-15T09:00:00Z");
  found.unit = QStringLiteral("mA");
  found.tolerance = 0.016;
  found.toleranceText = QStringLiteral("0.1%");
  found.reference = QStringLiteral("Fluke 754 #4711");
  // The middle point's error of 0.03 lies outside the 0.016 tolerance and is marked failed. The
  // other two points pass.
  found.points = {
      {4, 4, 4.001, 0.001, true}, {12, 12, 12.03, 0.03, false}, {20, 20, 19.996, -0.004, true}};
  ASSERT_TRUE(h.RecordCheck(found));
  // The as-left check copies the as-found one and differs in stage, a later time, passed, and the
  // middle point's measured value. The sensor check below differs in kind and in an earlier time.
  CheckRecord left = found;
  left.stage = CheckStage::kAsLeft;
  left.origin.time = At("2026-12-15T09:30:00Z");
  left.passed = true;
  left.points[1].measured = 12.002;
  ASSERT_TRUE(h.RecordCheck(left));
  CheckRecord sensor = found;
  sensor.kind = CheckKind::kSensor;
  sensor.origin.time = At("2026-12-15T08:00:00Z");
  ASSERT_TRUE(h.RecordCheck(sensor));

  const auto snapshots = h.Snapshots({});
  ASSERT_TRUE(snapshots);
  ASSERT_EQ(snapshots.value.size(), 1u);
  EXPECT_EQ(snapshots.value[0].json, s.json);

  // The result must be the as-left check, which was recorded and timed after the as-found one. The
  // sensor check, although recorded last, has another kind.
  const auto latest = h.LatestCheck(kTransmitter, CheckKind::kLoopCurrent);
  ASSERT_TRUE(latest);
  ASSERT_TRUE(latest.value.has_value());
  EXPECT_EQ(latest.value->id, left.id);
  EXPECT_EQ(latest.value->stage, CheckStage::kAsLeft);
  EXPECT_TRUE(latest.value->passed);
  EXPECT_EQ(latest.value->reference, "Fluke 754 #4711");
  ASSERT_EQ(latest.value->points.size(), 3u);
  EXPECT_DOUBLE_EQ(latest.value->points[1].measured, 12.002);
  EXPECT_DOUBLE_EQ(latest.value->points[2].error, -0.004);
  // A device with no checks gives no value.
  EXPECT_FALSE(h.LatestCheck(kOtherMaker, CheckKind::kLoopCurrent).value.has_value());
}

TEST_P(StoreTest, TwoWritersAtOnceLoseNothing) {
  const DatabaseLocator where = Fresh();
  {
    // Each writer below opens its own store on the same database.
    CDeviceHistory made;  // the layout exists before the race
    ASSERT_TRUE(made.Open(where));
  }
  constexpr int kEach = 60;
  std::vector<std::int64_t> ids[2];
  QString errors[2];
  // Each thread records 60 changes for its own device and stops at the first error, which it keeps
  // for the checks after join.
  auto writer = [&](int n) {
    CDeviceHistory h;
    if (Status s = h.Open(where); !s) {
      errors[n] = s.error;
      return;
    }
    const DeviceKey device = n == 0 ? kTransmitter : kOtherMaker;
    for (int i = 0; i < kEach; ++i) {
      ChangeRecord c = Change(device, "damping", QString::number(i), QString::number(i + 1),
                              "2026-12-15T10:00:00Z");
      if (Status s = h.RecordChange(c); !s) {
        errors[n] = s.error;
        return;
      }
      ids[n].push_back(c.id);
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_TRUE(errors[0].isEmpty()) << errors[0].toStdString();
  EXPECT_TRUE(errors[1].isEmpty()) << errors[1].toStdString();

  CDeviceHistory h;
  ASSERT_TRUE(h.Open(where));
  const auto all = h.Changes({});
  ASSERT_TRUE(all);
  // All 120 records are present and their 120 ids all differ, so neither writer lost a record or
  // reused an id.
  ASSERT_EQ(all.value.size(), 2u * kEach);
  std::set<std::int64_t> unique;
  for (const auto& c : all.value) unique.insert(c.id);
  EXPECT_EQ(unique.size(), 2u * kEach);
  HistoryQuery mine;
  mine.device = kOtherMaker;
  // The filter for one device finds exactly its writer's 60 records.
  EXPECT_EQ(h.Changes(mine).value.size(), std::size_t{kEach});
}

TEST_P(StoreTest, FirstLayoutIsBroughtUpToDate) {
  const DatabaseLocator where = Fresh();
  // The key column is spelled for each database, so that both number their ids automatically.
  const QString key = postgres() ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY";
  // The first layout as it was shipped, with one change in it.
  for (const QString& sql :
       {QStringLiteral("CREATE TABLE quillon_schema (version INTEGER NOT NULL)"),
        QStringLiteral("INSERT INTO quillon_schema (version) VALUES (1)"),
        "CREATE TABLE devices (id " + key +
            ", manufacturer INTEGER NOT NULL, device_type INTEGER NOT NULL, device_id INTEGER "
            "NOT NULL, tag TEXT NOT NULL DEFAULT '', UNIQUE (manufacturer, device_type, "
            "device_id))",
        "CREATE TABLE changes (id " + key +
            ", time_ms BIGINT NOT NULL, user_name TEXT NOT NULL, computer TEXT NOT NULL, place "
            "TEXT NOT NULL, device BIGINT NOT NULL REFERENCES devices (id), field TEXT NOT NULL, "
            "old_value TEXT, new_value TEXT NOT NULL, command INTEGER NOT NULL, response_code "
            "INTEGER NOT NULL, outcome TEXT NOT NULL)",
        "CREATE TABLE snapshots (id " + key +
            ", time_ms BIGINT NOT NULL, user_name TEXT NOT NULL, computer TEXT NOT NULL, place "
            "TEXT NOT NULL, device BIGINT NOT NULL REFERENCES devices (id), configuration TEXT "
            "NOT NULL)",
        QStringLiteral("INSERT INTO devices (manufacturer, device_type, device_id, tag) VALUES "
                       "(38, 9736, 5898241, 'TT101')"),
        QStringLiteral("INSERT INTO changes (time_ms, user_name, computer, place, device, field, "
                       "old_value, new_value, command, response_code, outcome) VALUES "
                       "(1765785600000, 'anna', 'bench-3', 'COM5', 1, 'tag', 'OLD', 'TT101', 18, "
                       "0, 'written')")}) {
    QString error;
    // SQLite does not create folders, so the file's folder must exist before the first statement.
    // For postgres the path is empty and this step is skipped.
    if (!where.path.isEmpty()) QDir().mkpath(QFileInfo(where.path).absolutePath());
    ASSERT_TRUE(Exec(where, sql, error)) << error.toStdString();
  }

  CDeviceHistory h;
  // Open finds version 1 and brings the layout up to the current version while keeping the row
  // already stored.
  ASSERT_TRUE(h.Open(where));
  EXPECT_EQ(h.schemaVersion(), CDeviceHistory::CurrentSchemaVersion());
  const auto old = h.Changes({});
  ASSERT_TRUE(old) << old.status.error.toStdString();
  ASSERT_EQ(old.value.size(), 1u);
  EXPECT_EQ(old.value[0].origin.user, "anna");
  EXPECT_EQ(old.value[0].oldValue, "OLD");
  EXPECT_EQ(old.value[0].device.deviceId, 0x5A0001u);
  // The first layout had no program column, so an old change reads back with an empty program.
  EXPECT_EQ(old.value[0].origin.program, "");
  // What came with the newer layout works on the old data's devices.
  CheckRecord check;
  check.device = kTransmitter;
  check.points = {{4, 4, 4, 0, true}};
  ASSERT_TRUE(h.RecordCheck(check));
  ChangeRecord c = Change(kTransmitter, "tag", "TT101", "TT102", "2026-12-15T11:00:00Z");
  ASSERT_TRUE(h.RecordChange(c));
  EXPECT_EQ(h.Changes({}).value.size(), 2u);
  // The new change lands on the device row the first layout already had. The inserted numbers 38,
  // 9736 and 5898241 are kTransmitter's 0x26, 0x2608 and 0x5A0001 written in decimal.
  EXPECT_EQ(h.Devices().value.size(), 1u);  // the same device, not a second row
}

// The first layout kept every text in every change. Brought up to date, each change
// reads back as it was written, keeps its number, and the next one gets a higher one.
TEST_P(StoreTest, ChangesOfTheFirstLayoutReadBackAsWritten) {
  const DatabaseLocator where = Fresh();
  const QString key = postgres() ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY";
  if (!where.path.isEmpty()) QDir().mkpath(QFileInfo(where.path).absolutePath());
  // One row of the first layout's changes table, together with the outcome it must read back as.
  struct Row {
    qint64 id, timeMs;
    const char *user, *computer, *place;
    int device;
    const char *field, *oldValue, *newValue;  // oldValue null: not read before
    int command, code;
    const char* outcome;
    ChangeOutcome read;
  };
  // The rows cover: gaps in the ids; text outside ASCII and a double quote; an empty place and an
  // empty new value; a null and an empty old value; the outcome words written, warning, refused
  // and no answer; and one word outside these.
  const Row rows[] = {
      {3, 1765785600000, "anna", "bench-3", "COM5", 1, "tag", "OLD", "TT101", 18, 0, "written",
       ChangeOutcome::kWritten},
      {7, 1765785601000, "王工", "werk\"halle", "", 2, "upper_range_value", nullptr, "", 35, 8,
       "warning", ChangeOutcome::kWarning},
      {8, 1765785602000, "anna", "bench-3", "COM5", 1, "descriptor", "", "锅炉给水", 17, 7,
       "refused", ChangeOutcome::kRefused},
      {9, 1765785603000, "anna", "bench-3", "hartip://10.0.0.5", 2, "tag", "A", "B", 18, 32,
       "no answer", ChangeOutcome::kNoAnswer},
      // A word this program never wrote was read as no answer, and still is.
      {12, 1765785603000, "bob", "pc", "COM1", 1, "device_reset", nullptr, "", 42, 0, "odd",
       ChangeOutcome::kNoAnswer},
  };
  // Device 1 is kTransmitter's key in decimal. Device 2 has kOtherMaker's maker and type (17 and
  // 4360), the same id, and no tag.
  QStringList sql{
      QStringLiteral("CREATE TABLE quillon_schema (version INTEGER NOT NULL)"),
      QStringLiteral("INSERT INTO quillon_schema (version) VALUES (1)"),
      "CREATE TABLE devices (id " + key +
          ", manufacturer INTEGER NOT NULL, device_type INTEGER NOT NULL, device_id INTEGER NOT "
          "NULL, tag TEXT NOT NULL DEFAULT '', UNIQUE (manufacturer, device_type, device_id))",
      "CREATE TABLE changes (id " + key +
          ", time_ms BIGINT NOT NULL, user_name TEXT NOT NULL, computer TEXT NOT NULL, place "
          "TEXT NOT NULL, device BIGINT NOT NULL REFERENCES devices (id), field TEXT NOT NULL, "
          "old_value TEXT, new_value TEXT NOT NULL, command INTEGER NOT NULL, response_code "
          "INTEGER NOT NULL, outcome TEXT NOT NULL)",
      "CREATE TABLE snapshots (id " + key +
          ", time_ms BIGINT NOT NULL, user_name TEXT NOT NULL, computer TEXT NOT NULL, place "
          "TEXT NOT NULL, device BIGINT NOT NULL REFERENCES devices (id), configuration TEXT "
          "NOT NULL)",
      QStringLiteral("INSERT INTO devices (id, manufacturer, device_type, device_id, tag) VALUES "
                     "(1, 38, 9736, 5898241, 'TT101'), (2, 17, 4360, 5898241, '')")};
  // Texts go in as SQL literals, with each single quote doubled. A null pointer becomes NULL,
  // which is how row 7's unread old value is stored.
  auto quoted = [](const char* text) {
    return text ? "'" + QString::fromUtf8(text).replace("'", "''") + "'" : QStringLiteral("NULL");
  };
  for (const Row& r : rows)
    sql << QStringLiteral(
               "INSERT INTO changes (id, time_ms, user_name, computer, place, device, field, "
               "old_value, new_value, command, response_code, outcome) VALUES (%1, %2, %3, %4, "
               "%5, %6, %7, %8, %9, %10, %11, %12)")
               .arg(r.id)
               .arg(r.timeMs)
               .arg(quoted(r.user), quoted(r.computer), quoted(r.place))
               .arg(r.device)
               .arg(quoted(r.field), quoted(r.oldValue), quoted(r.newValue))
               .arg(r.command)
               .arg(r.code)
               .arg(quoted(r.outcome));
  for (const QString& statement : sql) {
    QString error;
    ASSERT_TRUE(Exec(where, statement, error)) << error.toStdString();
  }

  CDeviceHistory h;
  ASSERT_TRUE(h.Open(where));
  EXPECT_EQ(h.schemaVersion(), CDeviceHistory::CurrentSchemaVersion());
  auto read = h.Changes({});
  ASSERT_TRUE(read) << read.status.error.toStdString();
  ASSERT_EQ(read.value.size(), std::size(rows));
  // The rows come back in id order, each field for field. The null old value comes back as not
  // known, the empty one as known and empty, and the unknown word as no answer.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const ChangeRecord& c = read.value[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(c.id, r.id);
    EXPECT_EQ(c.origin.time.toMSecsSinceEpoch(), r.timeMs);
    EXPECT_EQ(c.origin.user, QString::fromUtf8(r.user));
    EXPECT_EQ(c.origin.computer, QString::fromUtf8(r.computer));
    EXPECT_EQ(c.origin.place, QString::fromUtf8(r.place));
    EXPECT_EQ(c.origin.program, "");
    EXPECT_EQ(c.device.deviceType, r.device == 1 ? 9736 : 4360);
    EXPECT_EQ(c.field, QString::fromUtf8(r.field));
    EXPECT_EQ(c.oldKnown, r.oldValue != nullptr);
    EXPECT_EQ(c.oldValue, QString::fromUtf8(r.oldValue));
    EXPECT_EQ(c.newValue, QString::fromUtf8(r.newValue));
    EXPECT_EQ(c.command, r.command);
    EXPECT_EQ(c.responseCode, r.code);
    EXPECT_EQ(c.outcome, r.read);
  }
  // Other tools read the changes in words.
  QString error;
  // change_list shows outcomes as words, whereas the changes table takes a number below. This
  // query must find row 7 by its user, field, the word warning and a null old value. The count it
  // finds becomes device 2's tag, where Devices() reads it back.
  ASSERT_TRUE(Exec(where,
                   QStringLiteral("UPDATE devices SET tag = (SELECT 'SEEN ' || CAST(COUNT(*) AS "
                                  "TEXT) FROM change_list WHERE user_name = '王工' AND field = "
                                  "'upper_range_value' AND outcome = 'warning' AND old_value IS "
                                  "NULL) WHERE id = 2"),
                   error))
      << error.toStdString();
  const auto devices = h.Devices();
  ASSERT_EQ(devices.value.size(), 2u);
  // "SEEN 1" means exactly one row matched.
  EXPECT_EQ(devices.value[0].tag, "SEEN 1");  // 0x11 sorts first
  // The filters work on the brought-up data; the next change is numbered after them.
  HistoryQuery q;
  // The full key of device 2 as text picks rows 7 and 9.
  q.deviceText = QStringLiteral("0x11/0x1108/0x5A0001");
  EXPECT_EQ(h.Changes(q).value.size(), 2u);
  ChangeRecord next = Change(kTransmitter, "tag", "TT101", "TT102", "2026-12-15T11:00:00Z");
  ASSERT_TRUE(h.RecordChange(next));
  // The new id is above 12, the highest id carried over, so numbering continues after the imported
  // rows.
  EXPECT_GT(next.id, 12);
  read = h.Changes({});
  ASSERT_EQ(read.value.size(), std::size(rows) + 1);
  // The new record takes the login name, while the old rows keep the user they had.
  EXPECT_EQ(read.value.back().origin.user, LoginName());
}

// What a listing is told about repeated parts: the same number for the same texts, and
// the same records whether the history's rows are numbered low or very high.
TEST_P(StoreTest, ChangePartsNumberWhatRepeats) {
  const DatabaseLocator where = Fresh();
  CDeviceHistory h;
  ASSERT_TRUE(h.Open(where));
  ChangeRecord a = Change(kTransmitter, "tag", "A", "B", "2026-01-01T00:00:00Z");
  ChangeRecord b = Change(kOtherMaker, "damping", "1", "2", "2026-01-01T00:00:01Z");
  ChangeRecord c = Change(kTransmitter, "tag", "B", "C", "2026-01-01T00:00:02Z");
  // c differs from a only in its place, so a and c share device and field but not origin. b shares
  // a's origin but neither its device nor its field.
  c.origin.place = QStringLiteral("COM7");
  for (ChangeRecord* r : {&a, &b, &c}) ASSERT_TRUE(h.RecordChange(*r));
  // ForEachChange hands over each record with its parts. Both are collected so that the readings
  // before and after the rows below can be compared.
  auto parts = [&] {
    std::vector<ChangeParts> out;
    std::vector<ChangeRecord> records;
    EXPECT_TRUE(h.ForEachChange({}, [&](const ChangeRecord& r, const ChangeParts& p) {
      out.push_back(p);
      records.push_back(r);
    }));
    return std::make_pair(out, records);
  };
  const auto [low, lowRecords] = parts();
  ASSERT_EQ(low.size(), 3u);
  EXPECT_NE(low[0].origin, low[2].origin);  // another port
  EXPECT_EQ(low[0].origin, low[1].origin);
  EXPECT_EQ(low[0].device, low[2].device);
  EXPECT_NE(low[0].device, low[1].device);
  EXPECT_EQ(low[0].field, low[2].field);
  EXPECT_NE(low[0].field, low[1].field);

  // Rows numbered beyond what travels packed: read the other way, to the same records.
  QString error;
  // The origin id 5000000000 does not fit in 32 bits, and the field id is 3000000. The outcome is
  // stored as the number 2, which must read back as refused, with response code 9.
  for (const QString& statement :
       {QStringLiteral("INSERT INTO origins (id, user_name, computer, place, program) VALUES "
                       "(5000000000, 'far', 'away', 'COM9', 'window')"),
        QStringLiteral("INSERT INTO fields (id, name) VALUES (3000000, 'damping_far')"),
        QStringLiteral(
            "INSERT INTO changes (time_ms, origin, device, field, old_value, "
            "new_value, command, response_code, outcome) SELECT 1767225603000, 5000000000, "
            "id, 3000000, NULL, '4', 34, 9, 2 FROM devices WHERE tag = 'TT101'")})
    ASSERT_TRUE(Exec(where, statement, error)) << error.toStdString();
  // With the far rows present, the first three records read as before, and the fourth comes back
  // complete.
  const auto [high, highRecords] = parts();
  ASSERT_EQ(high.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(highRecords[i].origin.user, lowRecords[i].origin.user);
    EXPECT_EQ(highRecords[i].origin.place, lowRecords[i].origin.place);
    EXPECT_EQ(highRecords[i].field, lowRecords[i].field);
    EXPECT_EQ(highRecords[i].newValue, lowRecords[i].newValue);
    EXPECT_TRUE(highRecords[i].device.SameDevice(lowRecords[i].device));
  }
  const ChangeRecord& far = highRecords[3];
  EXPECT_EQ(far.origin.user, "far");
  EXPECT_EQ(far.origin.program, "window");
  EXPECT_EQ(far.field, "damping_far");
  EXPECT_FALSE(far.oldKnown);
  EXPECT_EQ(far.responseCode, 9);
  EXPECT_EQ(far.outcome, ChangeOutcome::kRefused);
  EXPECT_TRUE(far.device.SameDevice(kTransmitter));
}

TEST_P(StoreTest, NewerLayoutIsLeftAlone) {
  const DatabaseLocator where = Fresh();
  {
    CDeviceHistory h;
    ASSERT_TRUE(h.Open(where));
  }
  QString error;
  // A version above the one this program knows.
  ASSERT_TRUE(Exec(where, QStringLiteral("UPDATE quillon_schema SET version = 99"), error));
  CDeviceHistory h;
  const Status s = h.Open(where);
  EXPECT_FALSE(s);
  EXPECT_TRUE(s.error.contains(QLatin1String("newer"))) << s.error.toStdString();
  // A refused open leaves the store closed.
  EXPECT_FALSE(h.isOpen());
}

TEST_P(StoreTest, DatabaseThatCannotBeWrittenIsSaid) {
  const DatabaseLocator where = Fresh();
  {
    CDeviceHistory h;
    ASSERT_TRUE(h.Open(where));
  }
  QString error;
  CDeviceHistory blocked;
  std::unique_ptr<CDeviceHistory> holder;
  // impatient differs from where only in its options, so only the store that records waits briefly
  // for the lock.
  DatabaseLocator impatient = where;
  if (postgres()) {
    // Nobody may write there any more (as a replica, or a database set read-only).
    ASSERT_TRUE(Exec(where,
                     "ALTER DATABASE " + where.database + " SET default_transaction_read_only = on",
                     error))
        << error.toStdString();
  } else {
    // Another program holds the file's write lock longer than we wait.
    impatient.options = QStringLiteral("busy_timeout=100");
    holder = std::make_unique<CDeviceHistory>();
    ASSERT_TRUE(holder->Open(where));
  }
  // blocked opens before the lock is taken, so the failure comes when recording, not when opening.
  ASSERT_TRUE(blocked.Open(impatient));
  if (!postgres()) {
    // The holder's transaction stays open while the other writes.
    QSqlDatabase db =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("quillon-lock"));
    db.setDatabaseName(where.path);
    ASSERT_TRUE(db.open());
    // BEGIN IMMEDIATE takes SQLite's write lock at once and keeps it until the rollback below.
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE")));
  }
  ChangeRecord c = Change(kTransmitter, "tag", "A", "B", "2026-12-15T12:00:00Z");
  const Status s = blocked.RecordChange(c);
  EXPECT_FALSE(s);
  EXPECT_TRUE(s.error.startsWith(QLatin1String("the change could not be recorded")))
      << s.error.toStdString();
  // The error starts with what failed and then carries the cause: read-only for postgres, locked
  // for the file.
  EXPECT_TRUE(s.error.contains(postgres() ? QLatin1String("read-only") : QLatin1String("locked")))
      << s.error.toStdString();
  if (!postgres()) {
    {
      // database() with false fetches the connection without reopening it. removeDatabase runs
      // only after db has gone out of scope, as Qt requires of a connection still referenced.
      QSqlDatabase db = QSqlDatabase::database(QStringLiteral("quillon-lock"), false);
      QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
      db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("quillon-lock"));
    // Once the lock is gone the next record goes in.
    EXPECT_TRUE(blocked.RecordChange(c));
  }
}

TEST_P(StoreTest, DatabaseThatCannotBeOpenedIsSaid) {
  DatabaseLocator where;
  if (postgres()) {
    QString ignored;
    where = recordstest::Server().NewDatabase(QStringLiteral("unused"), ignored);
    where.database = QStringLiteral("no_such_database");
  } else {
    // A file stands where the folder should be: not even root can make it.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    where.path = dir.filePath(QStringLiteral("blocker/Quillon/history.sqlite"));
  }
  CDeviceHistory h;
  const Status s = h.Open(where);
  EXPECT_FALSE(s);
  // The error names what failed: the missing database, or the folder that could not be made.
  EXPECT_TRUE(s.error.contains(postgres() ? QLatin1String("no_such_database")
                                          : QLatin1String("blocker/Quillon")))
      << s.error.toStdString();
  ChangeRecord c = Change(kTransmitter, "tag", "A", "B", "2026-12-15T12:00:00Z");
  // A store that never opened refuses both recording and reading.
  EXPECT_FALSE(h.RecordChange(c));
  EXPECT_FALSE(h.Changes({}));
}

RECORDS_ON_BOTH(StoreTest);

}  // namespace
