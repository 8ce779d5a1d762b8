// Runs the trend control benchmarks inside a QApplication on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>

void ReleaseTrendListBenchData();  // bench_trend_list.cpp

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  ReleaseTrendListBenchData();
  benchmark::Shutdown();
  return 0;
}
