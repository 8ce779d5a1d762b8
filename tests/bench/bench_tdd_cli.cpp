// quillon-cli tdd export and import of a history of a million samples per series (the
// file made here), run as the program itself: wall time per run and the program's peak
// resident size (getrusage of the finished child).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "HistoryFile.h"

namespace {

constexpr int kSamples = 1000000;

struct Fixture {
  Fixture() {
    TrendHistory h;
    h.pvLow = 0;
    h.pvHigh = 200;
    h.pvUnit = QStringLiteral("℃");
    for (TrendSeries* s : {&h.pv, &h.current, &h.percent}) {
      s->reserve(kSamples);
      for (int i = 0; i < kSamples; ++i)
        s->push_back({20.0 + (i % 1000) * 0.01 + i * 1e-9,
                      1700000000u + 2u * static_cast<unsigned>(i)});
    }
    SaveHistoryFile(QString::fromStdString(tdd), h);
  }
  QTemporaryDir dir;
  std::string tdd = dir.filePath("million.tdd").toStdString();
  std::string csv = dir.filePath("million.csv").toStdString();
  std::string back = dir.filePath("back.tdd").toStdString();
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// Runs the program to its end; the child's peak resident size in MB, or -1.
double Run(const std::vector<std::string>& args) {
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
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return double(usage.ru_maxrss) / 1024.0;
}

void TddExport(benchmark::State& state) {
  Fixture& f = Shared();
  double peak = 0;
  for (auto _ : state) {
    peak = Run({QUILLON_CLI_PATH, "tdd", "export", f.tdd, "--out", f.csv});
    if (peak < 0) state.SkipWithError("export failed");
  }
  state.counters["csv_MB"] = double(QFile(QString::fromStdString(f.csv)).size()) / 1e6;
  state.counters["peakRss_MB"] = peak;
}
BENCHMARK(TddExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void TddImport(benchmark::State& state) {
  Fixture& f = Shared();
  if (Run({QUILLON_CLI_PATH, "tdd", "export", f.tdd, "--out", f.csv}) < 0)
    state.SkipWithError("export failed");
  double peak = 0;
  for (auto _ : state) {
    peak = Run({QUILLON_CLI_PATH, "tdd", "import", f.csv, "--out", f.back});
    if (peak < 0) state.SkipWithError("import failed");
  }
  QFile a(QString::fromStdString(f.tdd)), b(QString::fromStdString(f.back));
  a.open(QIODevice::ReadOnly);
  b.open(QIODevice::ReadOnly);
  if (a.readAll() != b.readAll()) state.SkipWithError("import gave another file");
  state.counters["peakRss_MB"] = peak;
  // The samples themselves as the program holds them.
  state.counters["samples_MB"] = 3.0 * kSamples * sizeof(TrendSample) / (1024.0 * 1024.0);
}
BENCHMARK(TddImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
