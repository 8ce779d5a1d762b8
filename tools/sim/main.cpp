// quillon-sim: a simulated HART temperature transmitter on a pseudo-terminal.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "SimHartIp.h"
#include "SimOptions.h"
#include "SimServer.h"

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0"
#endif

namespace {

// Null except between the two assignments below; OnSignal loads it atomically and does nothing
// while it is null.
std::atomic<quillonsim::CSimServer*> g_server{nullptr};

void OnSignal(int) {
  if (auto* server = g_server.load()) server->Stop();
}

void InstallSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // With SIGPIPE ignored, a write to a closed peer fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  using quillonsim::CSimServer;
  quillonsim::SimOptions options;
  std::string error;
  if (!quillonsim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "quillon-sim: %s\nTry 'quillon-sim --help' for more information.\n",
                 error.c_str());
    // Exit codes: 2 for bad arguments, 1 when the port or HART-IP side cannot be opened or Run
    // ends in error, 0 otherwise.
    return 2;
  }
  if (options.help) {
    std::fputs(quillonsim::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quillon-sim %s\n", QUILLON_VERSION);
    return 0;
  }

  CSimServer server(options);
  if (!server.Open(error)) {
    std::fprintf(stderr, "quillon-sim: %s\n", error.c_str());
    return 1;
  }
  // Published before the handlers are installed, so any signal they catch already finds the server
  // to stop.
  g_server = &server;
  InstallSignals();
  // Whoever started us waits for this line: the port to open.
  std::printf("%s\n", server.DevicePath().c_str());
  // The network side is a device of its own, served beside the terminal.
  quillonsim::CSimHartIp hartIp(options);
  if (options.hartIp.enabled) {
    if (!hartIp.Open(error)) {
      std::fprintf(stderr, "quillon-sim: %s\n", error.c_str());
      return 1;
    }
    hartIp.Start();
    std::printf("hartip://127.0.0.1:%u\n", static_cast<unsigned>(hartIp.port()));
  }
  // stdout may be a pipe and thus fully buffered; flushing hands the printed lines to the waiting
  // starter before Run blocks.
  std::fflush(stdout);

  const CSimServer::End end = server.Run();
  g_server = nullptr;
  if (end == CSimServer::End::kHungUp && options.trace) {
    std::fprintf(stderr, "quillon-sim: hung up\n");
  }
  // A hang-up or a stop through a signal both exit with 0; only kError gives 1.
  return end == CSimServer::End::kError ? 1 : 0;
}
