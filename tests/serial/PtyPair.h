// A pseudo-terminal for tests: the program opens the device side by its path, as it
// would open a modem's tty; the test plays the far end on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class PtyPair {
 public:
  // Opens the master side, then grant and unlock make the device path openable; any failure
  // throws. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
    path_ = name;
    // Raw mode turns off line editing and translation, so test bytes cross the pair unchanged.
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
  }
  ~PtyPair() { CloseFarEnd(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& devicePath() const { return path_; }
  int farEnd() const { return master_; }

  void Send(const std::vector<std::uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write may take only part of the buffer, so the loop resumes at done; zero or an error
      // throws, as after CloseFarEnd has set master_ to -1.
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("far end write failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads until `count` bytes have come or `timeoutMs` has passed.
  std::vector<std::uint8_t> Receive(std::size_t count, int timeoutMs) const {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{master_, POLLIN, 0};
      // A poll that times out or fails loops back to the deadline check. One read may return more
      // than count still needs, so the result can exceed count; it is shorter when time runs out
      // or read fails.
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  void CloseFarEnd() {
    // Resetting to -1 makes a second call, and the destructor after it, skip the close.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};
