// A Get (commands 0, 1, 2) over HART-IP on loopback against the simulator's server,
// with the engine on the event loop the command line uses. Items per second is the
// number of Gets one link sustains, one transaction at a time.
#include <benchmark/benchmark.h>

#include "Batches.h"
#include "HartIpLink.h"
#include "HartProtocol.h"
#include "SimHartIp.h"
#include "SimOptions.h"
#include "StdEventLoop.h"

namespace {

struct Done {
  int ok = -1;
};

void Record(void* context, int ok, std::uint8_t) {
  static_cast<Done*>(context)->ok = ok;
}

void BM_HartIpGet(benchmark::State& state) {
  quillonsim::SimOptions options;
  std::string error;
  quillonsim::ParseOptions({"--hart-ip=0", "--steady"}, options, error);
  quillonsim::CSimHartIp server(options);
  if (!server.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  server.Start();
  CStdEventLoop loop;
  CHartIpLinkFactory links(&loop);
  links.SetTarget({"127.0.0.1", server.port(), state.range(0) != 0});
  CHartProtocol hart(loop, &links);
  if (!hart.OpenPort(1)) {
    state.SkipWithError("session not opened");
    return;
  }
  hart::Target target;
  for (auto _ : state) {
    for (int command : batches::kGet) {
      Done done;
      hart.StartCommand(target, &done, &Record, command);
      loop.RunUntil([&done] { return done.ok >= 0; }, 5000);
      hart::TakeIdentity(target, hart.lastReply());
      if (done.ok != 1) {
        state.SkipWithError("a command of the Get failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "TCP" : "UDP");
  hart.ClosePort();
  server.Stop();
}
BENCHMARK(BM_HartIpGet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A search of polling addresses 0 to 15 with one device at address 0: each empty
// address costs one short wait for a poll nobody answers.
void BM_HartIpSearch(benchmark::State& state) {
  quillonsim::SimOptions options;
  std::string error;
  quillonsim::ParseOptions({"--hart-ip=0", "--steady"}, options, error);
  quillonsim::CSimHartIp server(options);
  if (!server.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  server.Start();
  CStdEventLoop loop;
  CHartIpLinkFactory links(&loop);
  links.SetTarget({"127.0.0.1", server.port(), state.range(0) != 0});
  for (auto _ : state) {
    // A session of its own, as a search from the command line has.
    CHartProtocol hart(loop, &links);
    if (!hart.OpenPort(1)) {
      state.SkipWithError("session not opened");
      return;
    }
    int found = 0;
    for (int address = 0; address <= 15; ++address) {
      Done done;
      hart.StartCommand(hart::Target::Polling(static_cast<std::uint8_t>(address)), &done, &Record,
                        0);
      loop.RunUntil([&done] { return done.ok >= 0; }, 5000);
      found += done.ok == 1;
    }
    if (found != 1) {
      state.SkipWithError("the device was not found once");
      return;
    }
    hart.ClosePort();
  }
  state.SetLabel(state.range(0) ? "TCP" : "UDP");
  server.Stop();
}
BENCHMARK(BM_HartIpSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
