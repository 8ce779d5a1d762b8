// The communication log window rebuilt from a full log (100,000 entries) with a
// language file in use, as after a change of filter: every row asks the language file
// for its command's name and its verdict. Arg 0: no language file, 1: English,
// 2: Simple Chinese (GBK, as shipped).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <vector>

#include "CommLog.h"
#include "CommLogWindow.h"
#include "HartProtocol.h"
#include "Language.h"

namespace {

// A Get's worth of traffic, over and over: requests, answers taken, now and then a
// frame turned away; commands 0, 1, 2, 3 and 48.
void Fill(hart::CCommLog& log) {
  const std::uint8_t commands[] = {0, 1, 2, 3, 48};
  std::vector<std::uint8_t> bytes(30);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  for (std::uint64_t n = 0; n < log.capacity(); ++n) {
    const std::uint8_t command = commands[(n / 2) % 5];
    const auto kind = n % 11 == 10 ? hart::LinkEventKind::kRejected
                      : n % 2 == 0  ? hart::LinkEventKind::kSent
                                    : hart::LinkEventKind::kAccepted;
    bytes[6] = command;
    bytes[8] = n % 13 == 0 ? 32 : 0;  // a busy answer now and then
    hart::LinkEvent e;
    e.monotonicMs = 1000 + n * 40;
    e.sinceRequestMs = kind == hart::LinkEventKind::kSent ? 0 : 35;
    e.request = hart::LinkRequest{command, static_cast<std::uint8_t>(1 + n % 3), 100, 300}.Word();
    e.frame = hart::LinkFrame{kind, FrameReject::kChecksum, 5, 20}.Word();
    e.bytes = bytes.data();
    log.Record(e);
  }
}

void BM_CommLogWindowRebuild(benchmark::State& state) {
  static const char* const kFiles[] = {"", QUILLON_PROGRAM_DIR "/English.ini",
                                       QUILLON_PROGRAM_DIR "/SimpleChinese.ini"};
  g_langFilePath = QString::fromUtf8(kFiles[state.range(0)]);
  hart::CCommLog log;
  Fill(log);
  CCommLogWindow window(log);
  for (auto _ : state) {
    window.Rebuild();
    benchmark::DoNotOptimize(window.list()->topLevelItemCount());
  }
  if (window.list()->topLevelItemCount() != static_cast<int>(log.capacity()))
    state.SkipWithError("not every entry listed");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.capacity()));
  static const char* const kLabels[] = {"no language file", "English", "Simple Chinese"};
  state.SetLabel(kLabels[state.range(0)]);
  g_langFilePath = QString();
}
BENCHMARK(BM_CommLogWindowRebuild)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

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
