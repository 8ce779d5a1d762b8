// What closing and probing the serial link costs on real pseudo-terminals:
// ClosePort while the receive thread waits for bytes (or holds a chunk waiting for
// silence), and the start-up probe that opens and closes COM1..COM16. The machine's
// own ttys are left alone: one of them may be its console.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "HartProtocol.h"
#include "PtyPair.h"
#include "SerialLink.h"
#include "StdEventLoop.h"

namespace {

// COM<n> on the n-th of `ptys`; ports beyond them map to nothing.
PortNameSources OnPtys(const std::vector<std::unique_ptr<PtyPair>>& ptys) {
  std::map<std::string, std::string> env;
  for (std::size_t i = 0; i < ptys.size(); ++i) {
    env["QUILLON_COM" + std::to_string(i + 1)] = ptys[i]->devicePath();
  }
  return {[env](const std::string& key) {
            auto it = env.find(key);
            return it == env.end() ? std::string("/dev/quillon-absent") : it->second;
          },
          {},
          "/nonexistent"};
}

// range(0): bytes that arrive just before the close (0: the read is simply pending).
void ClosePortWithReadPending(benchmark::State& state) {
  std::vector<std::unique_ptr<PtyPair>> ptys;
  ptys.push_back(std::make_unique<PtyPair>());
  CSerialLinkFactory links(OnPtys(ptys));
  CStdEventLoop loop;
  CHartProtocol hart(loop, &links);
  const std::vector<std::uint8_t> noise(static_cast<std::size_t>(state.range(0)), 0xFF);
  for (auto _ : state) {
    state.PauseTiming();
    if (!hart.OpenPort(1)) state.SkipWithError("cannot open the pty");
    if (!noise.empty()) ptys[0]->Send(noise);
    // Let the receive thread reach its wait (and take the bytes in).
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
    hart.ClosePort();
  }
}
BENCHMARK(ClosePortWithReadPending)->Arg(0)->Arg(10)->UseRealTime()->Unit(benchmark::kMicrosecond);

// range(0): how many of the 16 names lead to an openable pty.
void ProbeSixteenPorts(benchmark::State& state) {
  std::vector<std::unique_ptr<PtyPair>> ptys;
  for (int i = 0; i < state.range(0); ++i) ptys.push_back(std::make_unique<PtyPair>());
  CSerialLinkFactory links(OnPtys(ptys));
  CStdEventLoop loop;
  CHartProtocol hart(loop, &links);
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
      found += hart.OpenPort(n);
      hart.ClosePort();
    }
  }
  state.counters["found"] = found;
}
BENCHMARK(ProbeSixteenPorts)->Arg(0)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
