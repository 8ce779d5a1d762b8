// A Get (commands 0, 1, 2) over HART-IP on loopback against the simulator's server,
// with the engine on the event loop the command line uses, in the clear (version 1) and
// secured (version 2); items per second is the number of Gets one link sustains, one
// transaction at a time. BM_HartIpOpen times opening and closing a session.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

// Version 2: the server's and the client's key file (the same slot), owner-only, in a
// folder of their own for the benchmark's run.
struct Keys {
  Keys() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir = pattern;
    file = dir + "/gateway.key";
    std::ofstream(file) << "identity bench\nkey 00112233445566778899aabbccddeeff\n";
    ::chmod(file.c_str(), 0600);
    auto c = std::make_shared<hartip::Credentials>();
    std::string error;
    if (hartip::ReadKeyFile(file, *c, error)) credentials = c;
  }
  ~Keys() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  std::string file;
  std::shared_ptr<const hartip::Credentials> credentials;
};

// Arguments: transport (0 UDP, 1 TCP) and HART-IP version (1 or 2).
bool StartServer(benchmark::State& state, const Keys& keys, quillonsim::SimOptions& options,
                 std::unique_ptr<quillonsim::CSimHartIp>& server) {
  std::vector<std::string> args{"--hart-ip=0", "--steady"};
  if (state.range(1) == 2) args.push_back("--hart-ip-key-file=" + keys.file);
  std::string error;
  quillonsim::ParseOptions(args, options, error);
  server = std::make_unique<quillonsim::CSimHartIp>(options);
  if (!server->Open(error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  server->Start();
  return true;
}

void Aim(benchmark::State& state, const Keys& keys, CHartIpLinkFactory& links,
         const quillonsim::CSimHartIp& server) {
  links.SetTarget({"127.0.0.1", server.port(), state.range(0) != 0});
  HartIpSecurity security;
  if (state.range(1) == 2) security.credentials = keys.credentials;
  links.SetSecurity(security);
  state.SetLabel(std::string(state.range(0) ? "TCP" : "UDP") + " v" + std::to_string(state.range(1)));
}

void BM_HartIpGet(benchmark::State& state) {
  Keys keys;
  quillonsim::SimOptions options;
  std::unique_ptr<quillonsim::CSimHartIp> owned;
  if (!StartServer(state, keys, options, owned)) return;
  quillonsim::CSimHartIp& server = *owned;
  CStdEventLoop loop;
  CHartIpLinkFactory links(&loop);
  Aim(state, keys, links, server);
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
  hart.ClosePort();
  server.Stop();
}
BENCHMARK(BM_HartIpGet)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Opening a session (connect, session initiate, and on version 2 the handshake) and
// closing it again.
void BM_HartIpOpen(benchmark::State& state) {
  Keys keys;
  quillonsim::SimOptions options;
  std::unique_ptr<quillonsim::CSimHartIp> server;
  if (!StartServer(state, keys, options, server)) return;
  CStdEventLoop loop;
  CHartIpLinkFactory links(&loop);
  Aim(state, keys, links, *server);
  for (auto _ : state) {
    auto port = links.CreatePort();
    if (!port->Open(1)) {
      state.SkipWithError("session not opened");
      return;
    }
    port->Close();
  }
  server->Stop();
}
BENCHMARK(BM_HartIpOpen)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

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
