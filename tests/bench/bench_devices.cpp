// quillon-cli devices against the simulator as an I/O system of 2 cards of 4 channels
// (8 sub-devices), over the serial line at 1200 baud and over HART-IP on loopback, run
// as the program itself: the wall time of a whole listing beside the bytes of the
// frames it exchanged (preambles included, from --trace-file) and, on the line, the
// time those bytes take at 1200 baud.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CliProcess.h"

namespace {

using clitest::Child;
using clitest::Cli;
using clitest::Clock;
using clitest::Sim;
using clitest::TempDir;

// Bytes of every frame the trace file lists.
double TraceBytes(const std::string& path) {
  std::ifstream in(path);
  const std::regex sizes(R"~("preambles":(\d+),"length":(\d+))~");
  double bytes = 0;
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, sizes)) bytes += std::stod(m[1]) + std::stod(m[2]);
  return bytes;
}

void ListDevices(benchmark::State& state, const std::string& port, bool line) {
  Cli cli;
  TempDir dir;
  double total = 0, bytes = 0;
  for (auto _ : state) {
    const std::string trace = dir / "trace.jsonl";
    const auto start = Clock::now();
    const clitest::Outcome r = cli({"--port", port, "--json", "--trace-file", trace, "devices"});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.status != 0 || r.out.find("\"card\":1,\"channel\":3") == std::string::npos) {
      state.SkipWithError(("listing failed: " + r.err).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    bytes += TraceBytes(trace);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["s_per_listing"] = total / runs;
  state.counters["bytes_per_listing"] = bytes / runs;
  if (line) {
    const double wire = bytes / runs * 11.0 / 1200.0;
    state.counters["wire_s_per_listing"] = wire;
    state.counters["ratio"] = wire > 0 ? total / runs / wire : 0;
  }
}

void BM_DevicesSerial1200Baud(benchmark::State& state) {
  static Sim sim({"--steady", "--io-system=2:4"});
  if (sim.path().empty()) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  ListDevices(state, sim.path(), true);
}
BENCHMARK(BM_DevicesSerial1200Baud)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DevicesHartIp(benchmark::State& state) {
  static auto sim = std::make_unique<Child>(
      QUILLON_SIM_PATH,
      std::vector<std::string>{"--exit-on-eof", "--steady", "--hart-ip=0", "--io-system=2:4"},
      std::vector<std::string>{}, true);
  static const std::string url = sim->Line(1);
  if (url.rfind("hartip://", 0) != 0) {
    state.SkipWithError("the simulator's HART-IP server did not start");
    return;
  }
  ListDevices(state, url, false);
}
BENCHMARK(BM_DevicesHartIp)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
