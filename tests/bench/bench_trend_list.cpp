// CEditListCtrl: adding 1,000,000 rows at the top, memory per row, sorting by each column.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "EditListCtrl.h"

namespace {
constexpr int kRows = 1000000;

std::size_t HeapInUse() {
  return mallinfo2().uordblks + mallinfo2().hblkhd;
}

// The trend page's rows: "%02d:%02d:%02d", value with 3 decimals, unit.
struct RowTexts {
  QString time, value, unit;
};
RowTexts Row(int i) {
  const int t = (i * 2) % 86400;
  static const QString units[] = {QStringLiteral("mA"), QStringLiteral("%"),
                                  QString::fromUtf8("\u00B0C")};
  return {QString::asprintf("%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60),
          QString::asprintf("%.3f", 50 + 40 * std::sin(i * 0.001)), units[i % 3]};
}

std::unique_ptr<CEditListCtrl> MakeList() {
  auto l = std::make_unique<CEditListCtrl>();
  l->resize(220, 400);
  l->InsertColumns("Time,60;Value,60;Unit,50");
  l->show();
  (void)QTest::qWaitForWindowExposed(l.get());
  return l;
}

void Fill(CEditListCtrl& l, int n) {
  for (int i = 0; i < n; ++i) {
    const RowTexts r = Row(i);
    l.AddRow({r.time, r.value, r.unit});
  }
}
}  // namespace

static void BM_ListAddRows(benchmark::State& state) {
  const int n = int(state.range(0));
  // Row texts made beforehand (a cycle of 4096 distinct rows), so that only AddRow is timed.
  std::vector<RowTexts> texts;
  for (int i = 0; i < 4096; ++i) texts.push_back(Row(i * 7));
  double heapPerRow = 0, viewPerRow = 0, storePerRow = 0, layoutMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto l = MakeList();
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      const RowTexts& r = texts[size_t(i) & 4095];
      l->AddRow({r.time, r.value, r.unit});
    }
    state.PauseTiming();
    const std::size_t added = HeapInUse();
    QElapsedTimer t;
    t.start();
    QCoreApplication::processEvents();  // the view's one delayed layout
    l->viewport()->repaint();
    layoutMs = double(t.nsecsElapsed()) / 1e6;
    heapPerRow = double(added - before) / n;
    viewPerRow = double(HeapInUse() - added) / n;
    storePerRow = double(l->listModel()->store().MemoryBytes()) / n;
    l.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = n;
  state.counters["ns/row"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["heapBytes/row"] = heapPerRow;        // everything AddRow allocated
  state.counters["storeBytes/row"] = storePerRow;      // the private copies and row order
  state.counters["viewLayoutBytes/row"] = viewPerRow;  // QTreeView's layout items
  state.counters["firstLayout_ms"] = layoutMs;
}
BENCHMARK(BM_ListAddRows)->Arg(100000)->Arg(kRows)->Iterations(1)->Unit(benchmark::kMillisecond);

// The trend page's RefillSampleList: rows added one by one with the event loop run after
// every 102nd row (WaitPumping), while the list is shown. The view's relayouts must not
// make this quadratic.
static void BM_ListAddRowsPumping(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<RowTexts> texts;
  for (int i = 0; i < 4096; ++i) texts.push_back(Row(i * 7));
  for (auto _ : state) {
    state.PauseTiming();
    auto l = MakeList();
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      const RowTexts& r = texts[size_t(i) & 4095];
      l->AddRow({r.time, r.value, r.unit});
      if ((i + 1) % 102 == 0) QCoreApplication::processEvents();
    }
    l->PublishRows();
    state.PauseTiming();
    state.counters["lastPublishDelay_ms"] = l->publishDelayMs();
    l.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = n;
  state.counters["ns/row"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListAddRowsPumping)
    ->Arg(30000)
    ->Arg(300000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

namespace {
std::unique_ptr<CEditListCtrl>& SortList() {
  static std::unique_ptr<CEditListCtrl> list;
  return list;
}
}  // namespace

// Called by main before the QApplication goes.
void ReleaseTrendListBenchData() {
  SortList().reset();
}

static void BM_ListSortByColumn(benchmark::State& state) {
  std::unique_ptr<CEditListCtrl>& list = SortList();
  if (!list) {
    list = MakeList();
    Fill(*list, kRows);
    QCoreApplication::processEvents();
  }
  const int column = int(state.range(0));
  int ascending = 1;
  for (auto _ : state) {
    list->SortByColumn(column, ascending);
    ascending = !ascending;
  }
  state.counters["rows"] = list->rowCount();
}
BENCHMARK(BM_ListSortByColumn)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
