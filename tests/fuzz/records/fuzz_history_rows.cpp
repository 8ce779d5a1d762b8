// Fuzz target of the device history's reading of its rows: a database file with our
// tables, whose rows another program (or a damaged disk) filled with anything SQLite
// keeps: integers of any size, reals (NaN too), texts and blobs where numbers belong,
// ids that name no row, outcomes and kinds never written. Reading the changes (whole,
// one at a time, for a device typed as text, the newest few), the snapshots, the
// checks, the latest check and the devices must end with records or a refusal, never
// a crash or undefined behaviour; a record read names a known outcome, kind and stage.
//
// Input: rows, each [table] then for each column [type: 0 null, 1 small integer,
// 2 integer, 3 real, 4 text, 5 blob] and its bytes; after a 0xFF byte, the text typed
// for a device and the number of newest changes asked for.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DeviceHistory.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

struct Table {
  QString name;
  QStringList columns;
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::vector<std::uint8_t> out(p_, p_ + n);
    p_ += n;
    return out;
  }
  template <class T>
  T Number() {
    std::uint8_t raw[sizeof(T)] = {};
    const auto b = Bytes(sizeof(T));
    if (!b.empty()) std::memcpy(raw, b.data(), b.size());
    T v;
    std::memcpy(&v, raw, sizeof v);
    return v;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

QVariant Value(Input& in) {
  switch (in.Byte() % 6) {
    case 0:
      return QVariant();
    case 1:
      return QVariant(static_cast<qint64>(in.Byte() % 8) - 1);
    case 2:
      return QVariant(in.Number<qint64>());
    case 3:
      return QVariant(in.Number<double>());
    case 4: {
      const auto b = in.Bytes(in.Byte() % 40);
      return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(b.data()),
                                        static_cast<qsizetype>(b.size())));
    }
    default: {
      const auto b = in.Bytes(in.Byte() % 40);
      return QVariant(QByteArray(reinterpret_cast<const char*>(b.data()),
                                 static_cast<qsizetype>(b.size())));
    }
  }
}

void CheckChange(const records::ChangeRecord& c) {
  const int outcome = static_cast<int>(c.outcome);
  Check(outcome >= 0 && outcome <= 3, "an outcome never written");
}

void CheckCheck(const records::CheckRecord& c) {
  Check(static_cast<int>(c.kind) >= 0 && static_cast<int>(c.kind) <= 1, "a kind never written");
  Check(static_cast<int>(c.stage) >= 0 && static_cast<int>(c.stage) <= 1, "a stage never written");
}

struct Store {
  QTemporaryDir dir;
  records::CDeviceHistory history;
  QSqlDatabase db;
  std::vector<Table> tables;
  Store() {
    records::DatabaseLocator where;
    where.kind = records::DatabaseLocator::Kind::kSqlite;
    where.path = dir.filePath(QStringLiteral("history.sqlite"));
    Check(history.Open(where).ok(), "the history opens");
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz_rows"));
    db.setDatabaseName(where.path);
    Check(db.open(), "a second connection");
    QSqlQuery names(db);
    names.exec(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
        "ORDER BY name"));
    while (names.next()) tables.push_back({names.value(0).toString(), {}});
    for (Table& t : tables) {
      QSqlQuery columns(db);
      columns.exec(QStringLiteral("PRAGMA table_info(%1)").arg(t.name));
      while (columns.next()) t.columns << columns.value(1).toString();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Store* store = new Store;
  QSqlQuery q(store->db);
  for (const Table& t : store->tables)
    if (t.name != QLatin1String("quillon_schema")) q.exec(QStringLiteral("DELETE FROM ") + t.name);

  Input in(data, size);
  QString deviceText;
  int limit = 0;
  for (int rows = 0; !in.empty() && rows < 64; ++rows) {
    const std::uint8_t which = in.Byte();
    if (which == 0xFF) {
      const auto b = in.Bytes(in.Byte() % 24);
      deviceText = QString::fromLatin1(reinterpret_cast<const char*>(b.data()),
                                       static_cast<qsizetype>(b.size()));
      limit = in.Byte() % 8;
      break;
    }
    const Table& t = store->tables[which % store->tables.size()];
    if (t.name == QLatin1String("quillon_schema")) continue;  // the layout's version is ours
    QStringList marks;
    for (int i = 0; i < t.columns.size(); ++i) marks << QStringLiteral("?");
    QSqlQuery insert(store->db);
    insert.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                       .arg(t.name, t.columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    for (int i = 0; i < t.columns.size(); ++i) insert.addBindValue(Value(in));
    insert.exec();  // a row the table's checks refuse is simply not there
  }

  records::CDeviceHistory& h = store->history;
  records::HistoryQuery all;
  if (auto changes = h.Changes(all); changes.ok())
    for (const auto& c : changes.value) CheckChange(c);
  records::HistoryQuery some;
  some.deviceText = deviceText;
  some.limit = limit;
  h.ForEachChange(some, [](const records::ChangeRecord& c, const records::ChangeParts& parts) {
    CheckChange(c);
    Check(parts.origin >= -1 && parts.device >= -1 && parts.field >= -1, "parts");
  });
  h.Snapshots(all);
  std::vector<records::DeviceKey> devices;
  if (auto found = h.Devices(); found.ok()) devices = found.value;
  if (auto checks = h.Checks(all); checks.ok())
    for (const auto& c : checks.value) CheckCheck(c);
  for (const auto& d : devices) {
    if (auto latest = h.LatestCheck(d, records::CheckKind::kLoopCurrent); latest.ok() && latest.value)
      CheckCheck(*latest.value);
  }
  return 0;
}
