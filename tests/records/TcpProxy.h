// A small TCP proxy between a client and the test program's PostgreSQL server (which
// listens on a unix socket): it forwards both ways until told to stall, then holds
// every byte where it is, as a server that stopped answering after the connection was
// made does; told to go on, it forwards what it held. Or it stalls by itself the
// moment the client sends a statement holding a given text (the connection made and
// the layout read, the write held).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace recordstest {

class TcpProxy {
 public:
  explicit TcpProxy(std::string unixPath) : target_(std::move(unixPath)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& [c, s] : pairs_) ::close(c), ::close(s);
    ::close(listen_);
  }
  int port() const { return port_; }
  void Stall(bool on) {
    std::lock_guard lock(m_);
    stalled_ = on;
    if (!on) marker_.clear();
  }
  // Stalls when a client's bytes hold `text`; those bytes never reach the server.
  void StallAt(std::string text) {
    std::lock_guard lock(m_);
    marker_ = std::move(text);
  }
  int connections() const { return accepted_; }

 private:
  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      const bool stalled = stalled_;
      for (auto& [c, s] : pairs_) {
        // Stalled, nothing is read: what was sent stays in the sockets' buffers.
        fds.push_back({c, static_cast<short>(stalled ? 0 : POLLIN), 0});
        fds.push_back({s, static_cast<short>(stalled ? 0 : POLLIN), 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      // Only the pairs polled have events; one accepted now waits for the next turn.
      const std::size_t polled = pairs_.size();
      std::vector<std::pair<int, int>> keep;
      if (fds[0].revents & POLLIN) Accept(keep);
      for (std::size_t i = 0; i < polled; ++i) {
        auto [c, s] = pairs_[i];
        const short rc = fds[1 + 2 * i].revents, rs = fds[2 + 2 * i].revents;
        bool open = true;
        if (rc & (POLLIN | POLLHUP | POLLERR)) open = Move(c, s, true);
        if (open && (rs & (POLLIN | POLLHUP | POLLERR))) open = Move(s, c);
        if (open) {
          keep.emplace_back(c, s);
        } else {
          ::close(c);
          ::close(s);
        }
      }
      pairs_ = std::move(keep);
    }
  }
  void Accept(std::vector<std::pair<int, int>>& into) {
    const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    target_.copy(u.sun_path, sizeof u.sun_path - 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
      ::close(c);
      ::close(s);
      return;
    }
    ++accepted_;
    into.emplace_back(c, s);
  }
  bool Move(int from, int to, bool fromClient = false) {
    char buffer[16384];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    if (fromClient) {
      std::lock_guard lock(m_);
      if (!marker_.empty() &&
          std::string_view(buffer, static_cast<std::size_t>(n)).find(marker_) != std::string::npos) {
        stalled_ = true;
        return true;
      }
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  std::string target_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<int> accepted_{0};
  std::mutex m_;
  std::string marker_;
  std::vector<std::pair<int, int>> pairs_;  // client, server
  std::thread thread_;
};

}  // namespace recordstest
