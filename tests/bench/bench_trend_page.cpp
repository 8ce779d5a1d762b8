// The trend page with a week of 2-second sampling and with a million samples per series:
// a history file opened into the page (read, list ordered by time, curves), and the sample
// list shown for it, each until the list has painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "EditListCtrl.h"
#include "FileDialog.h"
#include "HistoryFile.h"
#include "TrendPage.h"

namespace {

// A week of 2-second sampling, and a million.
constexpr int kWeek = 7 * 86400 / 2;
constexpr int kMillion = 1000000;

struct Fixture {
  explicit Fixture(int kSamples) {
    TrendHistory h;
    h.pvLow = 0;
    h.pvHigh = 200;
    h.pvUnit = QStringLiteral("℃");
    for (TrendSeries* s : {&h.pv, &h.current, &h.percent}) {
      s->reserve(kSamples);
      for (int i = 0; i < kSamples; ++i)
        s->push_back({20.0 + (i % 1000) * 0.01, 1700000000u + 2u * static_cast<unsigned>(i)});
    }
    SaveHistoryFile(path, h);
  }
  QTemporaryDir dir;
  QString path = dir.filePath("week.tdd");
};

Fixture& Shared(int samples) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  auto& f = made[samples];
  if (!f) f = std::make_unique<Fixture>(samples);
  return *f;
}

std::unique_ptr<CTrendPage> MakePage() {
  auto page = std::make_unique<CTrendPage>(nullptr);
  page->resize(620, 396);
  page->show();
  QCoreApplication::processEvents();
  return page;
}

void Shown(CTrendPage& page) {
  QCoreApplication::processEvents();
  page.sampleList()->viewport()->repaint();
}

void OpenFile(benchmark::State& state) {
  const int kSamples = int(state.range(0));
  Fixture& f = Shared(kSamples);
  g_fileDialogHook = [&f](const FileDialogRequest&) { return f.path; };
  double readMs = 0, layoutMs = 0;  // read and list filled; the view's layout and paint
  for (auto _ : state) {
    state.PauseTiming();
    auto page = MakePage();
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    page->OpenHistory();
    readMs += double(t.restart()) / double(state.max_iterations);
    Shown(*page);
    layoutMs += double(t.elapsed()) / double(state.max_iterations);
    state.PauseTiming();
    if (page->sampleList()->rowCount() != 3 * kSamples) state.SkipWithError("rows");
    page.reset();
    state.ResumeTiming();
  }
  g_fileDialogHook = nullptr;
  state.counters["rows"] = 3.0 * kSamples;
  state.counters["read+fill_ms"] = readMs;
  state.counters["layout_ms"] = layoutMs;
}
BENCHMARK(OpenFile)->Arg(kWeek)->Arg(kMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

void ShowList(benchmark::State& state) {
  Fixture& f = Shared(int(state.range(0)));
  g_fileDialogHook = [&f](const FileDialogRequest&) { return f.path; };
  auto page = MakePage();
  page->OpenHistory();
  g_fileDialogHook = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    page->ToggleSampleList();  // hidden
    Shown(*page);
    state.ResumeTiming();
    page->ToggleSampleList();  // shown: every sample listed afresh
    Shown(*page);
  }
  state.counters["rows"] = double(page->sampleList()->rowCount());
}
BENCHMARK(ShowList)->Arg(kWeek)->Arg(kMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
