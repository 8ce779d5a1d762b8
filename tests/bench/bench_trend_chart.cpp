// CCurveCtrl: the cost of one paint must not grow with the number of samples attached.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QTest>
#include <cmath>

#include "CurveCtrl.h"

namespace {
const TrendSeries& Series(int n) {
  static std::map<int, TrendSeries> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    TrendSeries s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      s[size_t(i)] = TrendSample{50 + 40 * std::sin(i * 0.05), std::uint32_t(i)};
    it = cache.emplace(n, std::move(s)).first;
  }
  return it->second;
}

struct Chart {
  Chart() {
    c.resize(560, 360);
    c.SetGradient(QColor(255, 255, 255), QColor(255, 165, 0));
    c.SetScale(0, 100, "PV", QString("mA"), QString("PV"));
    c.show();
    (void)QTest::qWaitForWindowExposed(&c);
  }
  CCurveCtrl c;
};
}  // namespace

// Follow mode (live sampling): the newest 50 samples of a series of N.
static void BM_ChartPaintFollow(benchmark::State& state) {
  Chart chart;
  const TrendSeries& s = Series(int(state.range(0)));
  chart.c.SetData(&s, true);
  for (auto _ : state) {
    chart.c.viewport()->repaint();  // the whole paint, synchronously
  }
  state.counters["samples"] = double(s.size());
}
BENCHMARK(BM_ChartPaintFollow)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Browse mode in the middle of the series, in wide mode (fine grid, 100 per screen).
static void BM_ChartPaintBrowseWide(benchmark::State& state) {
  Chart chart;
  const TrendSeries& s = Series(int(state.range(0)));
  chart.c.SetWide(true);
  chart.c.SetData(&s, false);
  chart.c.OnHScroll(ScrollRequest::ThumbPosition, int(s.size() / 2));
  chart.c.view().selected = chart.c.view().first + 10;
  for (auto _ : state) {
    chart.c.viewport()->repaint();
  }
  state.counters["samples"] = double(s.size());
}
BENCHMARK(BM_ChartPaintBrowseWide)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The paint steps alone (background, grid, line, texts, marker) into the off-screen image.
static void BM_ChartRenderOnly(benchmark::State& state) {
  Chart chart;
  const TrendSeries& s = Series(int(state.range(0)));
  chart.c.SetData(&s, true);
  QImage frame(chart.c.viewport()->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    chart.c.Render(frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_ChartRenderOnly)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);
