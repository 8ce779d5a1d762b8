// quillon-sim: a simulated HART temperature transmitter on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Pty.h"
#include "SimLine.h"
#include "SimOptions.h"

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0"
#endif

namespace {

using namespace quillonsim;

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

bool InstallSignals(std::string& error) {
  if (pipe(g_signalPipe) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  for (int fd : g_signalPipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

enum class End { kSignal, kEof, kHangUp, kError };

class Server {
 public:
  Server(const SimOptions& options, PtyLine& line)
      : options_(options),
        pty_(line),
        line_(MakeDevices(options), options.timing, options.faults),
        start_(std::chrono::steady_clock::now()) {
    if (options.trace) {
      line_.trace = [this](const std::string& text) {
        std::fprintf(stderr, "%10.3f %s\n", Now(), text.c_str());
      };
    }
  }

  End Run() {
    // While nobody has the device side open, our end reports a hang-up at once on
    // every poll; look again only now and then.
    constexpr double kIdleRecheck = 0.020;
    double masterIdleUntil = 0.0;
    bool masterAway = false;
    for (;;) {
      const double now = Now();
      std::vector<pollfd> fds;
      fds.push_back({g_signalPipe[0], POLLIN, 0});
      const bool watchMaster = now >= masterIdleUntil;
      if (watchMaster) fds.push_back({pty_.master, POLLIN, 0});
      const bool watchStdin = options_.exitOnEof;
      if (watchStdin) fds.push_back({STDIN_FILENO, POLLIN, 0});

      double wait = -1.0;
      if (auto due = line_.NextDue()) wait = std::max(0.0, *due - now);
      if (!watchMaster) {
        const double idle = masterIdleUntil - now;
        wait = wait < 0 ? idle : std::min(wait, idle);
      }
      timespec timeout{};
      if (wait >= 0) {
        timeout.tv_sec = static_cast<time_t>(wait);
        timeout.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
      }
      if (ppoll(fds.data(), fds.size(), wait >= 0 ? &timeout : nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "quillon-sim: poll: %s\n", std::strerror(errno));
        return End::kError;
      }

      if (fds[0].revents) return End::kSignal;
      std::size_t next = 1;
      if (watchMaster) {
        const short events = fds[next++].revents;
        bool away = (events & (POLLHUP | POLLERR)) && !(events & POLLIN);
        if ((events & POLLIN) && !ReadMaster()) away = true;
        if (away) {
          if (!masterAway) line_.Drop();
          masterAway = true;
          masterIdleUntil = Now() + kIdleRecheck;
        } else if (events) {
          masterAway = false;
        }
      }
      if (watchStdin && fds[next].revents) {
        char sink[256];
        const ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return End::kEof;
      }
      if (line_.HungUp()) return End::kHangUp;
      WriteDue();
    }
  }

 private:
  static std::vector<CSimDevice> MakeDevices(const SimOptions& options) {
    std::vector<CSimDevice> devices;
    for (const auto& config : options.devices) devices.emplace_back(config);
    return devices;
  }

  double Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  // Reads what the master wrote; false when its side is gone.
  bool ReadMaster() {
    std::uint8_t buffer[512];
    for (;;) {
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      if (n > 0) {
        line_.Receive(buffer, static_cast<std::size_t>(n), Now());
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;
    }
  }

  void WriteDue() {
    const auto due = line_.TakeDue(Now());
    std::size_t done = 0;
    while (done < due.size()) {
      const ssize_t n = write(pty_.master, due.data() + done, due.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        pollfd out{pty_.master, POLLOUT, 0};
        poll(&out, 1, 100);
      } else {
        return;  // the master is gone; the answer is lost with it
      }
    }
  }

  const SimOptions& options_;
  PtyLine& pty_;
  CSimLine line_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "quillon-sim: %s\nTry 'quillon-sim --help' for more information.\n",
                 error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quillon-sim %s\n", QUILLON_VERSION);
    return 0;
  }

  if (!InstallSignals(error)) {
    std::fprintf(stderr, "quillon-sim: %s\n", error.c_str());
    return 1;
  }
  PtyLine pty;
  if (!OpenPtyLine(pty, error)) {
    std::fprintf(stderr, "quillon-sim: cannot make the pseudo-terminal: %s\n", error.c_str());
    return 1;
  }
  if (!options.link.empty() && !MakeLink(options.link, pty.devicePath, error)) {
    std::fprintf(stderr, "quillon-sim: %s\n", error.c_str());
    ClosePtyLine(pty);
    return 1;
  }
  std::printf("%s\n", pty.devicePath.c_str());
  std::fflush(stdout);

  End end;
  {
    Server server(options, pty);
    end = server.Run();
  }
  ClosePtyLine(pty);
  if (!options.link.empty()) RemoveLink(options.link, pty.devicePath);
  if (end == End::kHangUp && options.trace) std::fprintf(stderr, "quillon-sim: hung up\n");
  return end == End::kError ? 1 : 0;
}
