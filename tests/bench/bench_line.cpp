// A Get and a search of addresses 0-15 (one device, at 0) against the simulated
// transmitter at 1200 baud on a pseudo-terminal, through the serial link, the engine
// and the batch runner as the window runs them. Beside the time taken: the time the
// frames themselves take on the wire (11 bits a byte at 1200 baud, preambles
// included), added up from the communication log, and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "BatchRunner.h"
#include "Batches.h"
#include "CommLog.h"
#include "HartProtocol.h"
#include "LinkObserver.h"
#include "Search.h"
#include "SerialLink.h"
#include "SimOptions.h"
#include "SimServer.h"
#include "StdEventLoop.h"

namespace {

struct Line {
  quillonsim::SimOptions options;
  std::unique_ptr<quillonsim::CSimServer> sim;
  std::unique_ptr<CSerialLinkFactory> links;
  CStdEventLoop loop;
  std::unique_ptr<CHartProtocol> hart;
  std::unique_ptr<hart::CBatchRunner> runner;
  hart::CCommLog log{4096};

  bool Open(std::string& error) {
    quillonsim::ParseOptions({"--steady"}, options, error);
    sim = std::make_unique<quillonsim::CSimServer>(options);
    if (!sim->Open(error)) return false;
    sim->Start();
    const std::string path = sim->DevicePath();
    links = std::make_unique<CSerialLinkFactory>(PortNameSources{
        [path](const std::string& key) { return key == "QUILLON_COM1" ? path : std::string(); },
        {},
        "/nonexistent"});
    hart = std::make_unique<CHartProtocol>(loop, links.get());
    hart->SetObserver(&log);
    runner = std::make_unique<hart::CBatchRunner>(hart.get());
    if (!hart->OpenPort(1)) {
      error = "cannot open the simulator's terminal";
      return false;
    }
    return true;
  }

  // Seconds the frames logged since `after` take on the wire.
  double WireSeconds(std::uint64_t after) const {
    double bytes = 0;
    for (const hart::LogEntry& e : log.Since(after)) bytes += e.preambles + e.length;
    return bytes * 11.0 / 1200.0;
  }

  bool Run(const std::uint8_t* commands, std::size_t count, hart::BatchHandlers h, int limitMs) {
    int result = -1;
    h.done = [&result, done = h.done](const hart::BatchStep& s) {
      if (done) done(s);
      result = 1;
    };
    h.failed = [&result](const hart::BatchStep&) { result = 0; };
    if (!runner->Start(commands, count, std::move(h))) return false;
    loop.RunUntil([&result] { return result >= 0; }, limitMs);
    return result == 1;
  }
};

void Report(benchmark::State& state, double seconds, double wire, int runs) {
  state.counters["s_per_run"] = seconds / runs;
  state.counters["wire_s_per_run"] = wire / runs;
  state.counters["ratio"] = wire > 0 ? seconds / wire : 0;
}

void BM_Get1200Baud(benchmark::State& state) {
  Line line;
  std::string error;
  if (!line.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double seconds = 0, wire = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::uint64_t mark = line.log.lastSequence();
    const auto start = std::chrono::steady_clock::now();
    const batches::Batch get = batches::kGet;
    if (!line.Run(get.begin(), get.size(), {}, 10000)) {
      state.SkipWithError("Get failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wire += line.WireSeconds(mark);
    ++runs;
    // The next Get starts on a quiet loop, as a technician's next click does.
    line.loop.WaitPumping(200);
  }
  Report(state, seconds, wire, runs);
}
BENCHMARK(BM_Get1200Baud)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Search0To15OneDevice1200Baud(benchmark::State& state) {
  Line line;
  std::string error;
  if (!line.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double seconds = 0, wire = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::uint64_t mark = line.log.lastSequence();
    const auto start = std::chrono::steady_clock::now();
    hart::CSearch search;
    bool found = false;
    hart::BatchHandlers h = search.MakeHandlers(*line.runner, {});
    h.done = [&](const hart::BatchStep&) { found = search.found() == std::vector<int>{0}; };
    if (!line.Run(search.commands(), search.count(), std::move(h), 60000) || !found) {
      state.SkipWithError("search did not find the device at 0 alone");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wire += line.WireSeconds(mark);
    ++runs;
  }
  Report(state, seconds, wire, runs);
}
BENCHMARK(BM_Search0To15OneDevice1200Baud)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
