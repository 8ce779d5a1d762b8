// Cost of collecting and checking a response as the receive thread delivers it:
// a command-2 answer behind its preamble, in the chunks a 1200-baud line gives.
// The second argument attaches the communication log (100,000 entries): the request
// and the answer of every round are then recorded, and the difference is its cost.
// log:2 uses a ring of 1,024 entries that stays in the cache, to tell the cost of the
// recording itself from that of writing into cold memory. log:3 attaches an observer
// that keeps nothing: the engine's own share of the cost of watching the line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "CommLog.h"
#include "Frame.h"
#include "HartPort.h"
#include "HartProtocol.h"
#include "VirtualEventLoop.h"

namespace {

class CSilentPort : public IHartPort {
 public:
  int Open(int) override { return 1; }
  void Close() override {}
  int SetRts() override { return 1; }
  int ClearRts() override { return 1; }
  int Write(const std::uint8_t*, std::size_t) override { return 1; }
};

class CSilentLinks : public ILinkFactory {
 public:
  std::unique_ptr<IHartPort> CreatePort() override { return std::make_unique<CSilentPort>(); }
};

constexpr std::array<std::uint8_t, 5> kAddress = {0xA6, 0x08, 0x01, 0x02, 0x03};

// The engine on a port that swallows requests, talking to kAddress; `log` 1 attaches
// the full log, 2 the small one.
struct RxBench {
  explicit RxBench(std::int64_t log) : journal(log == 2 ? 1024 : hart::CCommLog::kDefaultCapacity) {
    hart.OpenPort(1);
    hart.record.longAddress = kAddress;
    if (log == 3) hart.SetObserver(&nobody);
    else if (log) hart.SetObserver(&journal);
  }
  // One command answered by `line`, fed in pieces of `chunk` bytes.
  void Round(std::uint8_t command, const std::vector<std::uint8_t>& line, std::size_t chunk) {
    hart.StartCommand(nullptr, nullptr, command);
    for (std::size_t i = 0; i < line.size(); i += chunk) {
      const std::size_t n = std::min(chunk, line.size() - i);
      hart.OnBytesReceived(line.data() + i, static_cast<unsigned>(n));
    }
    loop.RunPosted();
  }

  CVirtualEventLoop loop;
  CSilentLinks links;
  CHartProtocol hart{loop, &links};
  hart::CCommLog journal;
  struct CForgetful : hart::ILinkObserver {
    void OnLinkEvent(const hart::LinkEvent& e) override { benchmark::DoNotOptimize(e.length); }
  } nobody;
};

void OnBytesReceivedChunked(benchmark::State& state) {
  RxBench bench(state.range(1));
  const std::vector<std::uint8_t> answer =
      hartframe::BuildResponse(true, kAddress, 2, 0, 0, {0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0}, 5);
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    bench.Round(2, answer, chunk);
    benchmark::DoNotOptimize(bench.hart.record.loopCurrent);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(OnBytesReceivedChunked)->ArgsProduct({{1, 7, 64}, {0, 1, 2, 3}})->ArgNames({"chunk", "log"});

// The worst a loop sends: noise with false starts (FF FF 86 and a large count) ahead
// of 20 preambles and the longest answer (command 152, 45 bytes), byte by byte, so
// every byte rescans what is still undecided.
void OnBytesReceivedNoisyLongest(benchmark::State& state) {
  RxBench bench(state.range(0));
  std::vector<std::uint8_t> line;
  for (int i = 0; i < 4; ++i) line.insert(line.end(), {0xFF, 0xFF, 0x86, 1, 2, 3, 4, 5, 152, 0xF0});
  const std::vector<std::uint8_t> answer =
      hartframe::BuildResponse(true, kAddress, 152, 0, 0, std::vector<std::uint8_t>(34, 0x5A), 20);
  line.insert(line.end(), answer.begin(), answer.end());
  for (auto _ : state) {
    bench.Round(152, line, 1);
    benchmark::DoNotOptimize(bench.hart.record.cmd152Block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(OnBytesReceivedNoisyLongest)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgNames({"log"});

}  // namespace

BENCHMARK_MAIN();
