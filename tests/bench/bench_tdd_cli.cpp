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

// Runs the program to its end; the child's peak resident size in MB, or -1, and the
// processor time it took (user and system), which a busy machine does not inflate.
double Run(const std::vector<std::string>& args, double* cpuMs = nullptr) {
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
  if (cpuMs) {
    *cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }
  return double(usage.ru_maxrss) / 1024.0;
}

void TddExport(benchmark::State& state) {
  Fixture& f = Shared();
  double peak = 0, cpuMs = 0;
  for (auto _ : state) {
    double ms = 0;
    peak = Run({QUILLON_CLI_PATH, "tdd", "export", f.tdd, "--out", f.csv}, &ms);
    if (peak < 0) state.SkipWithError("export failed");
    cpuMs += ms / double(state.max_iterations);
  }
  state.counters["cpu_ms"] = cpuMs;
  state.counters["csv_MB"] = double(QFile(QString::fromStdString(f.csv)).size()) / 1e6;
  state.counters["peakRss_MB"] = peak;
}
BENCHMARK(TddExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void TddImport(benchmark::State& state) {
  Fixture& f = Shared();
  if (Run({QUILLON_CLI_PATH, "tdd", "export", f.tdd, "--out", f.csv}) < 0)
    state.SkipWithError("export failed");
  double peak = 0, cpuMs = 0;
  for (auto _ : state) {
    double ms = 0;
    peak = Run({QUILLON_CLI_PATH, "tdd", "import", f.csv, "--out", f.back}, &ms);
    if (peak < 0) state.SkipWithError("import failed");
    cpuMs += ms / double(state.max_iterations);
  }
  state.counters["cpu_ms"] = cpuMs;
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
