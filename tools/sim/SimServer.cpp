/*
 * Serves a simulated line of devices over a pseudo-terminal. The constructor builds the devices
 * and line from the options and wires up the optional trace and log output. Open must succeed
 * before Run or Start, because Run polls both the wake pipe and the pty master that Open creates.
 * Run waits with ppoll until one of three things happens: the master writes bytes, which go to
 * line_.Receive with a timestamp; the line's next answer comes due; or a stop byte arrives on the
 * wake pipe. Stop, Join and the destructor share that one pipe to end Run.
 */
#include "SimServer.h"

#include "CommLogFormat.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quillonsim {

namespace {

// Builds one device per configuration, in the order the options list them.
std::vector<CSimDevice> MakeDevices(const SimOptions& options) {
  std::vector<CSimDevice> devices;
  for (const auto& config : options.devices) devices.emplace_back(config);
  return devices;
}

// While nobody has the device side open, our end reports a hang-up at once on every
// poll; look again only now and then.
constexpr double kIdleRecheck = 0.020;

}  // namespace

CSimServer::CSimServer(const SimOptions& options)
    : options_(options),
      line_(MakeDevices(options), options.timing, options.faults),
      start_(std::chrono::steady_clock::now()) {
  if (options_.trace) {
    // The lambda captures this, so tracing lives only as long as the server; stamps are seconds
    // since start_.
    line_.trace = [this](const std::string& text) {
      std::fprintf(stderr, "%10.3f %s\n", Now(), text.c_str());
    };
  }
  if (options_.log) StartLog();
}

// After the constructor's trace set-up, the communication log: the same lines as the
// program's, so the two sides of the line can be read side by side.
void CSimServer::StartLog() {
  log_ = std::make_unique<hart::CCommLog>(256);
  log_->SetSink([](const hart::LogEntry& e) {
    std::fprintf(stderr, "%s\n", hart::FormatLogLine(e, hart::EnglishText).c_str());
  });
  // line_.observer is a plain pointer into log_, which the server owns for its own lifetime.
  line_.observer = log_.get();
}

CSimServer::~CSimServer() {
  if (thread_.joinable()) {
    Stop();
    thread_.join();
  }
  ClosePtyLine(pty_);
  if (linked_) RemoveLink(options_.link, pty_.devicePath);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

bool CSimServer::Open(std::string& error) {
  if (pipe(wake_) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // With a non-blocking write end, Stop never blocks on a full pipe; a byte already waiting ends
  // Run just the same.
  for (int fd : wake_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (!OpenPtyLine(pty_, error)) {
    error = "cannot make the pseudo-terminal: " + error;
    return false;
  }
  if (!options_.link.empty()) {
    // A failed link leaves the pty open; the destructor closes it.
    if (!MakeLink(options_.link, pty_.devicePath, error)) return false;
    linked_ = true;
  }
  return true;
}

void CSimServer::Stop() {
  // errno is saved and restored because Stop may run inside a signal handler.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
  errno = saved;
}

void CSimServer::Start() {
  thread_ = std::thread([this] { threadEnd_ = Run(); });
}

CSimServer::End CSimServer::Join() {
  if (thread_.joinable()) {
    Stop();
    thread_.join();
  }
  return threadEnd_;
}

double CSimServer::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

CSimServer::End CSimServer::Run() {
  End end = End::kError;
  double masterIdleUntil = 0.0;
  bool masterAway = false;
  for (;;) {
    const double now = Now();
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    // After a hang-up the master is left out of the poll until masterIdleUntil, so the loop does
    // not spin on the repeated POLLHUP.
    const bool watchMaster = now >= masterIdleUntil;
    if (watchMaster) fds.push_back({pty_.master, POLLIN, 0});
    const bool watchStdin = options_.exitOnEof;
    if (watchStdin) fds.push_back({STDIN_FILENO, POLLIN, 0});

    double wait = -1.0;
    // A wait of -1 means no timeout. With an answer due at 1.25 s and now at 1.0 s, wait is 0.25,
    // giving tv_sec 0 and tv_nsec 250000000.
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
      break;
    }

    if (fds[0].revents) {
      end = End::kStopped;
      break;
    }
    std::size_t next = 1;
    if (watchMaster) {
      const short events = fds[next++].revents;
      // A hang-up that still carries data is read first; the master counts as away only if
      // ReadMaster then reports end-of-file or an error.
      bool away = (events & (POLLHUP | POLLERR)) && !(events & POLLIN);
      if ((events & POLLIN) && !ReadMaster()) away = true;
      if (away) {
        // The master closed its port: what it had half sent or not yet received is
        // gone with it.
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
      // A read of zero is end-of-file; EINTR and EAGAIN only mean there was nothing to read yet.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        end = End::kEndOfInput;
        break;
      }
    }
    // Checked after reading, so a hang-up triggered by a request just received ends serving.
    if (line_.HungUp()) {
      end = End::kHungUp;
      break;
    }
    // Runs on every pass, timeouts included, since a timeout is how due answers get sent.
    WriteDue();
  }
  // The device hangs up, or leaves: either way the line goes dead for the master.
  ClosePtyLine(pty_);
  return end;
}

// Drains the master. It returns true only when reading stops at EAGAIN; end-of-file or any other
// error returns false.
bool CSimServer::ReadMaster() {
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

void CSimServer::WriteDue() {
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
      // Waits at most 100 ms for the master to become writable, then tries again.
      poll(&out, 1, 100);
    } else {
      return;  // the master is gone; the answer is lost with it
    }
  }
}

}  // namespace quillonsim
