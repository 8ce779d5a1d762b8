// quillon-cli get on one, two and four simulated transmitters at 1200 baud, each on its
// own pseudo-terminal, run as the program itself: the wall time of a whole run, and
// that time against a run with one port ("vs_one_port"; the goal is at most 1.3).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "CliProcess.h"

namespace {

using clitest::Cli;
using clitest::Clock;
using clitest::Sim;

// Four transmitters in real time (the line's own timing, not --no-delay).
std::vector<std::unique_ptr<Sim>>& Transmitters() {
  static std::vector<std::unique_ptr<Sim>> sims = [] {
    std::vector<std::unique_ptr<Sim>> all;
    for (const char* celsius : {"--temperature=20", "--temperature=45", "--temperature=80",
                                "--temperature=120"})
      all.push_back(std::make_unique<Sim>(std::vector<std::string>{"--steady", celsius}));
    return all;
  }();
  return sims;
}

double g_onePortSeconds = 0;

void BM_GetOnSeveralPorts(benchmark::State& state) {
  const auto ports = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> args{"--json"};
  for (std::size_t i = 0; i < ports; ++i) {
    if (Transmitters()[i]->path().empty()) {
      state.SkipWithError("the simulator did not start");
      return;
    }
    args.insert(args.end(), {"--port", Transmitters()[i]->path()});
  }
  args.push_back("get");
  Cli cli;
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const clitest::Outcome r = cli(args);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.status != 0) {
      state.SkipWithError(("quillon-cli ended with status " + std::to_string(r.status)).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double mean = total / static_cast<double>(state.iterations());
  if (ports == 1) g_onePortSeconds = mean;
  if (g_onePortSeconds > 0) state.counters["vs_one_port"] = mean / g_onePortSeconds;
}
BENCHMARK(BM_GetOnSeveralPorts)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
