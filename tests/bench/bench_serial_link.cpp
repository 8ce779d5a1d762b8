// What closing and probing the serial link costs on real pseudo-terminals:
// ClosePort while the receive thread waits for bytes (or holds a chunk waiting for
// silence), and the start-up probe that opens and closes COM1..COM16. The machine's
// own ttys are left alone: one of them may be its console. And a whole exchange on
// a pseudo-terminal, with and without the communication log.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "CommLog.h"
#include "Frame.h"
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

// The far end of `pty` in a process of its own, so that its work is not counted with
// the engine's: for every command-2 request it reads, it answers with a loop current
// of 12 and 13 mA in turn, in one write, as a modem that hands over a whole frame.
pid_t StartFarEnd(const PtyPair& pty, const std::array<std::uint8_t, 5>& address,
                  std::size_t requestLength) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const std::vector<std::uint8_t> answers[2] = {
      hartframe::BuildResponse(true, address, 2, 0, 0, {0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0}, 5),
      hartframe::BuildResponse(true, address, 2, 0, 0, {0x41, 0x50, 0, 0, 0x42, 0x48, 0, 0}, 5)};
  std::size_t held = 0;
  for (int turn = 0;;) {
    std::uint8_t buffer[256];
    const ssize_t n = ::read(pty.farEnd(), buffer, sizeof buffer);
    if (n <= 0) ::_exit(0);  // the engine's side closed
    for (held += static_cast<std::size_t>(n); held >= requestLength; held -= requestLength) {
      const auto& answer = answers[turn++ % 2];
      if (::write(pty.farEnd(), answer.data(), answer.size()) < 0) ::_exit(1);
    }
  }
}

// range(0) 1: the communication log records every frame. One round is a command-2
// request out through the port and its answer in through the receive thread (which
// hands a chunk over after 50 ms of silence) to the parser. The CPU time is the whole
// process's: the user-interface thread and the receive thread, kernel time included.
void ExchangeOverPty(benchmark::State& state) {
  constexpr std::array<std::uint8_t, 5> kAddress = {0xA6, 0x08, 0x01, 0x02, 0x03};
  std::vector<std::unique_ptr<PtyPair>> ptys;
  ptys.push_back(std::make_unique<PtyPair>());
  const DeviceRecord probe;
  const hart::Target target = hart::Target::Long(0, kAddress);
  std::array<std::uint8_t, hart::kRequestFrameSize> request{};
  const auto requestLength =
      static_cast<std::size_t>(hart::BuildRequestFrame(2, target, probe, request));
  const pid_t farEnd = StartFarEnd(*ptys[0], kAddress, requestLength);
  {
    CSerialLinkFactory links(OnPtys(ptys));
    CStdEventLoop loop;
    CHartProtocol hart(loop, &links);
    hart::CCommLog journal;
    if (state.range(0)) hart.SetObserver(&journal);
    if (!hart.OpenPort(1)) state.SkipWithError("cannot open the pty");
    int round = 0;
    for (auto _ : state) {
      const float want = round++ % 2 ? 13.0f : 12.0f;
      hart.StartCommand(target, nullptr, nullptr, 2);
      if (!loop.RunUntil([&] { return hart.record.loopCurrent == want; }, 2000))
        state.SkipWithError("no answer");
      hart.Stop();
    }
    hart.SetObserver(nullptr);
    hart.ClosePort();
    state.counters["logged"] = static_cast<double>(journal.size());
  }
  ptys.clear();
  ::kill(farEnd, SIGTERM);
  ::waitpid(farEnd, nullptr, 0);
}
BENCHMARK(ExchangeOverPty)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"log"})
    ->Iterations(100)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
