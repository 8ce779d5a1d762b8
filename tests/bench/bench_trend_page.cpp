// The trend page with a week of 2-second sampling and more: a history file of a million
// samples per series opened into the page (read, list, sort, curves), and the sample list
// shown for it, each until the list has painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "EditListCtrl.h"
#include "FileDialog.h"
#include "HistoryFile.h"
#include "TrendPage.h"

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
        s->push_back({20.0 + (i % 1000) * 0.01, 1700000000u + 2u * static_cast<unsigned>(i)});
    }
    SaveHistoryFile(path, h);
  }
  QTemporaryDir dir;
  QString path = dir.filePath("week.tdd");
};

Fixture& Shared() {
  static Fixture f;
  return f;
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

void OpenMillionFile(benchmark::State& state) {
  Fixture& f = Shared();
  g_fileDialogHook = [&f](const FileDialogRequest&) { return f.path; };
  for (auto _ : state) {
    state.PauseTiming();
    auto page = MakePage();
    state.ResumeTiming();
    page->OpenHistory();
    Shown(*page);
    state.PauseTiming();
    if (page->sampleList()->rowCount() != 3 * kSamples) state.SkipWithError("rows");
    page.reset();
    state.ResumeTiming();
  }
  g_fileDialogHook = nullptr;
  state.counters["rows"] = 3.0 * kSamples;
}
BENCHMARK(OpenMillionFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void ShowListMillion(benchmark::State& state) {
  Fixture& f = Shared();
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
BENCHMARK(ShowListMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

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
