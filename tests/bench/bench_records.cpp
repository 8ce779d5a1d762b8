// The device history: what keeping a change adds to a write (the change watch and the
// recorder on a committed record), and 'history' over 100,000 changes, in-process and
// as the program; on the default file and on a PostgreSQL server started here.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ChangeRecorder.h"
#include "ChangeWatch.h"
#include "DeviceHistory.h"
#include "PgCluster.h"

namespace {

using namespace records;

constexpr int kChanges = 100000;

// Keeps two databases per backend: one that RecordWrite adds to, and a "full" one holding exactly
// the 100,000 filled changes. This way the writes never change the count that HistoryQuery100k
// checks. If the PostgreSQL server does not start, `pgUp` stays false and `pgError` keeps the
// message the benchmarks skip with.
struct Backends {
  Backends() {
    sqlite.path = dir.filePath(QStringLiteral("history.sqlite"));
    full[0].path = dir.filePath(QStringLiteral("full.sqlite"));
    QString error;
    pgUp = recordstest::Server().Start(error);
    // Both NewDatabase calls and Start share `error`, so `pgError` holds whatever the last step
    // left there.
    if (pgUp) postgres = recordstest::Server().NewDatabase(QStringLiteral("bench"), error);
    if (pgUp) full[1] = recordstest::Server().NewDatabase(QStringLiteral("bench_full"), error);
    pgError = error.toStdString();
  }
  // Shared() holds a static instance, so the server is stopped when the program exits.
  ~Backends() { recordstest::Server().Stop(); }
  const DatabaseLocator* Of(int backend) const {
    // Backend 0 is SQLite. Any other value gives PostgreSQL only while the server is up; otherwise
    // it gives nullptr, which callers turn into a skip.
    return backend == 0 ? &sqlite : pgUp ? &postgres : nullptr;
  }
  // The one holding the 100,000 changes.
  const DatabaseLocator* Full(int backend) const {
    // Indexes `full` by backend. Callers test Of first, so Fill never dereferences a null result
    // here.
    return backend == 0 || pgUp ? &full[backend] : nullptr;
  }
  QTemporaryDir dir;
  DatabaseLocator sqlite;
  DatabaseLocator postgres;
  DatabaseLocator full[2];
  bool pgUp = false;
  std::string pgError;
  // Set per backend only when a fill succeeds, so the 100,000 rows are laid in once per run, and a
  // failed fill is tried again by the next benchmark.
  bool filled[2] = {false, false};
};

Backends& Shared() {
  static Backends b;
  return b;
}

const char* Name(int backend) {
  return backend == 0 ? "sqlite" : "postgresql";
}

// Each call writes the tag back and forth: every write is a change.
void RecordWrite(benchmark::State& state) {
  const DatabaseLocator* where = Shared().Of(static_cast<int>(state.range(0)));
  if (!where) return state.SkipWithError(Shared().pgError.c_str());
  state.SetLabel(Name(static_cast<int>(state.range(0))));
  CChangeRecorder recorder(*where);
  recorder.SetPlace(QStringLiteral("COM5 (/dev/ttyUSB0)"));
  hart::CChangeWatch watch;
  watch.SetObserver(&recorder);
  DeviceRecord record;
  record.manufacturerCode = 0x26;
  record.deviceTypeCode = 0x08;
  record.deviceId = 0x5A0001;
  record.tag = "TT101";
  CommandOutcome read{CommandResult::kOk, 0, 0, 0, 1};
  // The record is passed through two completed commands before timing, the second with command 13.
  // Only if the recorder then has a history does timing go on; otherwise the run skips with the
  // recorder's error.
  watch.CommandEnded(record, read);
  read.command = 13;
  watch.CommandEnded(record, read);
  if (!recorder.history()) return state.SkipWithError(recorder.lastStatus().error.toUtf8().data());
  const CommandOutcome written{CommandResult::kOk, 18, 0, 0, 1};
  int n = 0;
  for (auto _ : state) {
    // Odd n writes TT102 and even n writes TT101. Since `record.tag` is then set to what was
    // written, every timed write differs from the stored tag and counts as a change.
    const char* tag = (++n % 2) ? "TT102" : "TT101";
    watch.CommandEnded(record, hart::Request::WriteTagDescriptorDate(tag, "", 2026, 12, 15),
                       written);
    record.tag = tag;
  }
  // The loop timed what the batch waits for (the queue file); the writer thread sends
  // behind it, and the time it still needs after the last write is counted apart.
  const auto settling = std::chrono::steady_clock::now();
  recorder.Settle(120000);
  state.counters["settle_ms"] = std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - settling)
                                    .count();
  // The run skips if any change failed to be recorded or some are still waiting after Settle.
  if (recorder.failedCount() != 0 || !recorder.WaitingText().isEmpty())
    state.SkipWithError(recorder.lastStatus().error.toUtf8().data());
  state.counters["recorded"] = recorder.recordedCount();
}
BENCHMARK(RecordWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// 100,000 changes over 20 devices, laid in with one statement.
bool Fill(int backend) {
  // Twenty changes go through CDeviceHistory, one per device. The bulk INSERT then adds kChanges -
  // 20 = 99,980 rows, for the 100,000 that HistoryQuery100k expects. Those rows name devices by 1
  // + i % 20, giving values 1 to 20.
  Backends& b = Shared();
  if (b.filled[backend]) return true;
  const DatabaseLocator& where = *b.Full(backend);
  {
    // The scope closes this history before the separate Qt connection writes to the same database.
    CDeviceHistory h;
    if (!h.Open(where)) return false;
    for (int d = 0; d < 20; ++d) {
      ChangeRecord c;
      c.device = {0x26, 0x2608, static_cast<std::uint32_t>(0x5A0001 + d),
                  QStringLiteral("TT%1").arg(101 + d)};
      c.field = QStringLiteral("tag");
      c.newValue = c.device.tag;
      c.command = 18;
      if (!h.RecordChange(c)) return false;
    }
  }
  // On SQLite the numbers 1 to 99,980 come from a recursive CTE placed before the SELECT. On
  // PostgreSQL they come from generate_series in the FROM clause. Either way, i sets the time
  // (1,000 per step), the device and the old and new values.
  const QString series = backend == 0
                             ? QStringLiteral(
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                   "FROM n WHERE i < %1) ")
                                   .arg(kChanges - 20)
                             : QString();
  const QString from = backend == 0
                           ? QStringLiteral(" FROM n")
                           : QStringLiteral(" FROM generate_series(1, %1) AS i").arg(kChanges - 20);
  // The one origin and field of the filled changes, then the changes naming them.
  const QStringList sql{
      QStringLiteral("INSERT INTO origins (user_name, computer, place, program) VALUES ('anna', "
                     "'bench-3', 'COM5 (/dev/ttyUSB0)', 'cli')"),
      QStringLiteral("INSERT INTO fields (name) VALUES ('upper_range_value')"),
      QStringLiteral("INSERT INTO changes (time_ms, origin, device, field, old_value, new_value, "
                     "command, response_code, outcome) ") +
          series +
          QStringLiteral(
              "SELECT 1765785600000 + i * 1000, (SELECT id FROM origins WHERE user_name = "
              "'anna'), 1 + i % 20, (SELECT id FROM fields WHERE name = 'upper_range_value'), "
              "CAST(i AS TEXT), CAST(i + 1 AS TEXT), 35, 0, 0") +
          from};
  bool ok = false;
  {
    // A named connection keeps these raw statements apart from any default connection. It is
    // removed only after `db` and `q` leave the scope, since Qt expects no live handles to a
    // connection when it is removed.
    QSqlDatabase db = QSqlDatabase::addDatabase(
        backend == 0 ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
        QStringLiteral("bench-fill"));
    if (backend == 0) {
      db.setDatabaseName(where.path);
    } else {
      db.setHostName(where.host);
      db.setPort(where.port);
      db.setUserName(where.user);
      db.setDatabaseName(where.database);
    }
    QSqlQuery q(db);
    ok = db.open();
    // `ok &&` stops at the first failing statement, so lastError reports that one.
    for (const QString& statement : sql) ok = ok && q.exec(statement);
    if (!ok) std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
    q.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
  b.filled[backend] = ok;
  return ok;
}

void HistoryQuery100k(benchmark::State& state) {
  const int backend = static_cast<int>(state.range(0));
  if (!Shared().Of(backend)) return state.SkipWithError(Shared().pgError.c_str());
  if (!Fill(backend)) return state.SkipWithError("the changes could not be laid in");
  state.SetLabel(Name(backend));
  CDeviceHistory h;
  if (!h.Open(*Shared().Full(backend))) return state.SkipWithError("open failed");
  std::size_t rows = 0;
  for (auto _ : state) {
    // An empty filter asks for every change. `rows` keeps the last iteration's count, checked
    // against kChanges after the loop.
    const auto all = h.Changes({});
    rows = all.value.size();
  }
  if (rows != kChanges) state.SkipWithError("not every change came back");
  state.counters["changes"] = static_cast<double>(rows);
}
BENCHMARK(HistoryQuery100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the history that holds them: the connection and the check of the layout, the
// part of 'history' before the first row is asked for.
void HistoryOpen(benchmark::State& state) {
  const int backend = static_cast<int>(state.range(0));
  if (!Shared().Of(backend)) return state.SkipWithError(Shared().pgError.c_str());
  if (!Fill(backend)) return state.SkipWithError("the changes could not be laid in");
  state.SetLabel(Name(backend));
  for (auto _ : state) {
    CDeviceHistory h;
    if (!h.Open(*Shared().Full(backend))) return state.SkipWithError("open failed");
  }
}
BENCHMARK(HistoryOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program itself, start to end, its listing to /dev/null.
double Run(const std::vector<std::string>& args, double* cpuMs) {
  // The child sends stdout to /dev/null and runs the program. It exits with 126 if the redirect
  // fails and 127 if execv returns. The parent uses wait4 to get the child's resource usage.
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // A failed wait, a signal or a non-zero exit all give -1, which HistoryCli100k reports as a
  // failure.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  *cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes of peak resident size.
  return double(usage.ru_maxrss) / 1024.0;
}

void HistoryCli100k(benchmark::State& state) {
  const int backend = static_cast<int>(state.range(0));
  const bool json = state.range(1) != 0;
  const bool oneDevice = state.range(2) != 0;  // one device's 5,000 of the 100,000
  if (!Shared().Of(backend)) return state.SkipWithError(Shared().pgError.c_str());
  if (!Fill(backend)) return state.SkipWithError("the changes could not be laid in");
  state.SetLabel(std::string(Name(backend)) + (json ? " --json" : "") +
                 (oneDevice ? " --device TT105" : ""));
  // argv[0] is the path execv runs, so it must name the program itself.
  std::vector<std::string> args{QUILLON_CLI_PATH, "--database",
                                Shared().Full(backend)->Text().toStdString()};
  if (json) args.push_back("--json");
  args.push_back("history");
  if (oneDevice) args.insert(args.end(), {"--device", "TT105"});
  double peak = 0, cpuMs = 0;
  for (auto _ : state) {
    double ms = 0;
    peak = Run(args, &ms);
    if (peak < 0) return state.SkipWithError("history failed");
    // Each run's CPU time is divided by max_iterations (5), so the counter is the mean per run,
    // while `peak` keeps the last run's value.
    cpuMs += ms / double(state.max_iterations);
  }
  state.counters["cpu_ms"] = cpuMs;
  state.counters["peakRss_MB"] = peak;
}
BENCHMARK(HistoryCli100k)
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The Qt application object is created before any benchmark uses Qt's SQL classes and lives for
  // the whole run.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
