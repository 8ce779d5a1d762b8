// The trend page with a week of 2-second sampling and with a million samples per series:
// a history file opened into the page (read, list ordered by time, curves), and the sample
// list shown for it, each until the list has painted. Reported besides the times: the
// list's heap bytes per row beyond the samples, the resident size with the file open and
// the peak resident size. Run one benchmark per process for a peak of its own, e.g.
//   bench_trend_page --benchmark_filter='OpenFile/1000000'
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "BenchMemory.h"
#include "EditListCtrl.h"
#include "FileDialog.h"
#include "HistoryFile.h"
#include "Session.h"
#include "TrendPage.h"
#include "VirtualEventLoop.h"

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

// The page's session: no link, as nothing here talks to a device.
CWindowRunner& PageRunner() {
  static CVirtualEventLoop loop;
  static hart::CSession session(loop, nullptr);
  static CWindowRunner runner(session);
  return runner;
}

std::unique_ptr<CTrendPage> MakePage() {
  auto page = std::make_unique<CTrendPage>(PageRunner(), nullptr);
  page->resize(620, 396);
  page->show();
  QCoreApplication::processEvents();
  return page;
}

void Shown(CTrendPage& page) {
  QCoreApplication::processEvents();
  page.sampleList()->viewport()->repaint();
}

double SampleBytes(const CTrendPage& page) {
  return double((page.pvSeries().capacity() + page.currentSeries().capacity() +
                 page.percentSeries().capacity()) *
                sizeof(TrendSample));
}

void OpenFile(benchmark::State& state) {
  const int kSamples = int(state.range(0));
  Fixture& f = Shared(kSamples);
  g_fileDialogHook = [&f](const FileDialogRequest&) { return f.path; };
  double readMs = 0, layoutMs = 0;  // read and list filled; the view's layout and paint
  double listBytesPerRow = 0, residentMb = 0, restMb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto page = MakePage();
    malloc_trim(0);
    restMb = benchmem::ResidentMb();
    const std::size_t before = benchmem::HeapInUse();
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    page->OpenHistory();
    readMs += double(t.restart()) / double(state.max_iterations);
    Shown(*page);
    layoutMs += double(t.elapsed()) / double(state.max_iterations);
    state.PauseTiming();
    const double rows = double(page->sampleList()->rowCount());
    if (rows != 3.0 * kSamples) state.SkipWithError("rows");
    listBytesPerRow = (double(benchmem::HeapInUse() - before) - SampleBytes(*page)) / rows;
    residentMb = benchmem::ResidentMb();
    page.reset();
    state.ResumeTiming();
  }
  g_fileDialogHook = nullptr;
  state.counters["rows"] = 3.0 * kSamples;
  state.counters["read+fill_ms"] = readMs;
  state.counters["layout_ms"] = layoutMs;
  state.counters["listBytes/row"] = listBytesPerRow;  // heap beyond the samples, per row
  state.counters["rssAtRest_MB"] = restMb;            // the page shown, no file
  state.counters["rssOpen_MB"] = residentMb;          // with the file open and listed
  state.counters["peakRss_MB"] = benchmem::PeakResidentMb();
}
BENCHMARK(OpenFile)->Arg(kWeek)->Arg(kMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

void ShowList(benchmark::State& state) {
  Fixture& f = Shared(int(state.range(0)));
  g_fileDialogHook = [&f](const FileDialogRequest&) { return f.path; };
  auto page = MakePage();
  page->OpenHistory();
  g_fileDialogHook = nullptr;
  double listBytesPerRow = 0;
  for (auto _ : state) {
    state.PauseTiming();
    page->ToggleSampleList();  // hidden
    Shown(*page);
    page->sampleList()->DeleteAllRows();  // what the list held is measured afresh
    malloc_trim(0);
    const std::size_t before = benchmem::HeapInUse();
    state.ResumeTiming();
    page->ToggleSampleList();  // shown: every sample listed afresh
    Shown(*page);
    state.PauseTiming();
    listBytesPerRow =
        double(benchmem::HeapInUse() - before) / double(page->sampleList()->rowCount());
    state.ResumeTiming();
  }
  state.counters["rows"] = double(page->sampleList()->rowCount());
  state.counters["listBytes/row"] = listBytesPerRow;
  state.counters["rssShown_MB"] = benchmem::ResidentMb();
  state.counters["peakRss_MB"] = benchmem::PeakResidentMb();
}
BENCHMARK(ShowList)->Arg(kWeek)->Arg(kMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

// The list of a million samples per series scrolled from the top to the end, a page at a
// time, each page painted.
void ScrollList(benchmark::State& state) {
  Fixture& f = Shared(kMillion);
  g_fileDialogHook = [&f](const FileDialogRequest&) { return f.path; };
  auto page = MakePage();
  page->OpenHistory();
  g_fileDialogHook = nullptr;
  CEditListCtrl* list = page->sampleList();
  QScrollBar* bar = list->verticalScrollBar();
  int pages = 0;
  for (auto _ : state) {
    for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->maximum() / 200)) {
      bar->setValue(v);
      list->viewport()->repaint();
      ++pages;
    }
  }
  state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ScrollList)->Unit(benchmark::kMillisecond)->Iterations(1);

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
