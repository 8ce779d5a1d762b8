// CMeterCtrl: a value change repaints only the needle, hub and readout over the cached layer.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QTest>

#include "MeterCtrl.h"

static void BM_MeterValueChange(benchmark::State& state) {
  CMeterCtrl m;
  m.resize(200, 200);
  m.SetMeterRange(4, 20, "mA", 3);
  m.SetLabelDecimals(1);
  m.show();
  (void)QTest::qWaitForWindowExposed(&m);
  m.repaint();
  const int builds = m.staticLayerBuilds();
  double v = 4;
  for (auto _ : state) {
    v = v > 21 ? 3 : v + 0.37;  // also through both alarm states
    m.SetMeterValue(v);
    m.repaint();
  }
  state.counters["staticLayerRedraws"] = double(m.staticLayerBuilds() - builds);
}
BENCHMARK(BM_MeterValueChange)->Unit(benchmark::kMicrosecond);

// For comparison: a change that discards the static layer (SetLabelDecimals).
static void BM_MeterStaticLayerRebuild(benchmark::State& state) {
  CMeterCtrl m;
  m.resize(200, 200);
  m.show();
  (void)QTest::qWaitForWindowExposed(&m);
  int d = 0;
  for (auto _ : state) {
    m.SetLabelDecimals(d = (d + 1) % 3);
    m.repaint();
  }
  state.counters["staticLayerRedraws"] = double(m.staticLayerBuilds());
}
BENCHMARK(BM_MeterStaticLayerRebuild)->Unit(benchmark::kMicrosecond);
