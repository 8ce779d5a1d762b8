// Cost of collecting and checking a response as the receive thread delivers it:
// a command-2 answer behind its preamble, in the chunks a 1200-baud line gives.
// The second argument attaches the communication log (100,000 entries): the request
// and the answer of every round are then recorded, and the difference is its cost.
// log:2 uses a ring of 1,024 entries that stays in the cache, to tell the cost of the
// recording itself from that of writing into cold memory.
// A round (OnBytesReceivedChunked) sends the request too; ReceivePathOnly times the
// answers alone: the receive thread's share and the hand-over to the parser.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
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

std::unique_ptr<hart::CCommLog> MakeLog(std::int64_t log) {
  if (!log) return nullptr;
  return std::make_unique<hart::CCommLog>(log == 2 ? 1024 : hart::CCommLog::kDefaultCapacity);
}

// The engine on a port that swallows requests, talking to kAddress, recording into
// `journal` when it is given.
struct RxEngine {
  explicit RxEngine(hart::CCommLog* journal) {
    hart.OpenPort(1);
    if (journal) hart.SetObserver(journal);
  }
  // The answer `line`, fed in pieces of `chunk` bytes, and parsed. Not inlined, so
  // that a profiler counts one call per answer.
  [[gnu::noinline]] void Answer(const std::vector<std::uint8_t>& line, std::size_t chunk) {
    for (std::size_t i = 0; i < line.size(); i += chunk) {
      const std::size_t n = std::min(chunk, line.size() - i);
      hart.OnBytesReceived(line.data() + i, static_cast<unsigned>(n));
    }
    loop.RunPosted();
  }

  CVirtualEventLoop loop;
  CSilentLinks links;
  CHartProtocol hart{loop, &links};
  const hart::Target target = hart::Target::Long(0, kAddress);
};

// `log` 1 attaches the full log, 2 the small one.
struct RxBench {
  explicit RxBench(std::int64_t log) : journal(MakeLog(log)), engine(journal.get()) {}
  // One command answered by `line`, fed in pieces of `chunk` bytes (one call per
  // round for a profiler, as Answer).
  [[gnu::noinline]] void Round(std::uint8_t command, const std::vector<std::uint8_t>& line,
                               std::size_t chunk) {
    engine.hart.StartCommand(engine.target, nullptr, nullptr, command);
    engine.Answer(line, chunk);
  }

  std::unique_ptr<hart::CCommLog> journal;
  RxEngine engine;
  CHartProtocol& hart = engine.hart;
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
BENCHMARK(OnBytesReceivedChunked)->ArgsProduct({{1, 7, 64}, {0, 1, 2}})->ArgNames({"chunk", "log"});

// The same answers without the requests in the time: kBatch engines are each sent
// their request untimed, then all their answers are timed together, so the clock is
// read twice for every kBatch answers. The time is that of kBatch answers; the
// counter `answer` gives it per answer.
void ReceivePathOnly(benchmark::State& state) {
  constexpr int kBatch = 64;
  const auto journal = MakeLog(state.range(1));
  std::vector<std::unique_ptr<RxEngine>> engines;
  for (int i = 0; i < kBatch; ++i) engines.push_back(std::make_unique<RxEngine>(journal.get()));
  const std::vector<std::uint8_t> answer =
      hartframe::BuildResponse(true, kAddress, 2, 0, 0, {0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0}, 5);
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (auto& e : engines) e->hart.StartCommand(e->target, nullptr, nullptr, 2);
    const Clock::time_point start = Clock::now();
    for (auto& e : engines) e->Answer(answer, chunk);
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    benchmark::DoNotOptimize(engines.back()->hart.record.loopCurrent);
  }
  state.counters["answer"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ReceivePathOnly)
    ->ArgsProduct({{1, 7, 64}, {0, 1, 2}})
    ->ArgNames({"chunk", "log"})
    ->UseManualTime();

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
BENCHMARK(OnBytesReceivedNoisyLongest)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"log"});

}  // namespace

BENCHMARK_MAIN();
