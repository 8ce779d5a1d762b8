// Saving and reading a trend history of a million samples per series, against
// plainly reading the same bytes from the same file; with the peak resident size.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "BenchMemory.h"
#include "HistoryFile.h"

namespace {

constexpr int kSamples = 1000000;

// Builds three series of a million samples each. Values cycle through 1000 steps of 0.01 from
// 20.0, so i = 1234 gives 20.0 + 234 × 0.01 = 22.34. The second number starts at a fixed base and
// rises by 2 per sample.
TrendHistory MakeHistory() {
  TrendHistory h;
  h.pvUnit = QStringLiteral("℃");
  for (TrendSeries* s : {&h.pv, &h.current, &h.percent}) {
    s->reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      s->push_back({20.0 + (i % 1000) * 0.01, 1700000000u + 2u * static_cast<unsigned>(i)});
    }
  }
  return h;
}

// The member order matters: `path` is initialised from `dir`, so `dir` must be declared first. The
// history is built once, when the fixture is built.
struct Fixture {
  QTemporaryDir dir;
  QString path = dir.filePath("week.tdd");
  TrendHistory history = MakeHistory();
};

// A function-local static, so the million-sample history is made on first use, outside any timed
// loop, and the three benchmarks share one file and one history.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void SaveMillion(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    if (SaveHistoryFile(f.path, f.history) != HistoryFileResult::kOk) state.SkipWithError("save");
  }
  // The file size is read after the loop; it is the size of the last save.
  state.SetBytesProcessed(state.iterations() * QFile(f.path).size());
  state.counters["peakRss_MB"] = benchmem::PeakResidentMb();
}
BENCHMARK(SaveMillion)->Unit(benchmark::kMillisecond);

void LoadMillion(benchmark::State& state) {
  Fixture& f = Shared();
  // Saves first, so the file exists even when this benchmark runs without SaveMillion.
  SaveHistoryFile(f.path, f.history);
  for (auto _ : state) {
    TrendHistory h;
    if (LoadHistoryFile(f.path, h) != HistoryFileResult::kOk) state.SkipWithError("load");
    // Keeps the loaded result observable, so the load is not dropped as unused.
    benchmark::DoNotOptimize(h.percent.data());
  }
  state.SetBytesProcessed(state.iterations() * QFile(f.path).size());
  state.counters["peakRss_MB"] = benchmem::PeakResidentMb();
}
BENCHMARK(LoadMillion)->Unit(benchmark::kMillisecond);

void PlainReadSameBytes(benchmark::State& state) {
  Fixture& f = Shared();
  SaveHistoryFile(f.path, f.history);
  for (auto _ : state) {
    QFile file(f.path);
    file.open(QIODevice::ReadOnly);
    QByteArray all = file.readAll();
    benchmark::DoNotOptimize(all.data());
  }
  state.SetBytesProcessed(state.iterations() * QFile(f.path).size());
}
BENCHMARK(PlainReadSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
