// A HART-IP gateway written for the tests from the published message layout, byte by
// byte and apart from the project's codec: an 8-byte header (version 1, message type,
// message id, status, sequence number, byte count of the whole message, both numbers
// big-endian) and, in a pass-through, one HART frame from delimiter to check byte.
// It serves one client on loopback over UDP or TCP, answers command 1 (the primary
// variable) with the number of pass-throughs it has answered so far as the value, and
// plays a gateway's ways with a stream or datagrams as a test asks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace handgw {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Header(std::uint8_t type, std::uint8_t id, std::uint8_t status, std::uint16_t sequence,
                    std::size_t bodyLength) {
  const std::size_t count = 8 + bodyLength;
  return {0x01,
          type,
          id,
          status,
          static_cast<std::uint8_t>(sequence >> 8),
          static_cast<std::uint8_t>(sequence & 0xFF),
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count & 0xFF)};
}

inline Bytes Message(std::uint8_t type, std::uint8_t id, std::uint8_t status, std::uint16_t sequence,
                     const Bytes& body = {}) {
  Bytes m = Header(type, id, status, sequence, body.size());
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// The answer to command 1 in the long frame to `address`: 86, address, 01, count 7,
// response code 0, device status 0, unit 32 (degrees Celsius), the value as a
// big-endian IEEE float, check byte.
inline Bytes PvAnswer(const std::uint8_t* address, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  Bytes f{0x86, address[0], address[1], address[2], address[3], address[4], 0x01, 0x07, 0x00, 0x00,
          0x20, static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
  std::uint8_t x = 0;
  for (std::uint8_t b : f) x ^= b;
  f.push_back(x);
  return f;
}

struct Ways {
  bool pairWithKeepAlive = false;  // TCP: each answer shares its segment with a keep-alive answer
  bool emptyDatagrams = false;     // UDP: an empty datagram ahead of each answer
  bool lateCopies = false;         // ahead of each answer, a copy of the one before, under its number
  bool damagedFirst = false;       // ahead of each answer, a copy with a wrong check byte, same number
  bool damagedUntilRepeated = false;  // UDP: a request's first datagram gets a damaged answer
                                      // only; its repeat under the same number the good one
};

class CHandGateway {
 public:
  CHandGateway(bool tcp, Ways ways) : tcp_(tcp), ways_(ways) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (tcp) ::listen(fd_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CHandGateway() {
    stop_ = true;
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Every request as it arrived, header included.
  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Send(const Bytes& m) {
    if (tcp_)
      ::send(conn_, m.data(), m.size(), MSG_NOSIGNAL);
    else
      ::sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
  }

  void Handle(const Bytes& m) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(m);
    }
    const std::uint8_t id = m[2];
    const auto sequence = static_cast<std::uint16_t>((m[4] << 8) | m[5]);
    const Bytes body(m.begin() + 8, m.end());
    Bytes answer;
    if (id == 0) {
      answer = Message(1, 0, 0, sequence, body);  // the session as asked
    } else if (id == 3 && body.size() >= 8 && body[0] == 0x82) {
      Bytes frame = PvAnswer(&body[1], static_cast<float>(answered_));
      Bytes damaged = frame;
      damaged.back() ^= 0x5A;
      const bool firstTime = sequence != lastSequence_;
      lastSequence_ = sequence;
      if (ways_.damagedUntilRepeated && firstTime) {
        Send(Message(1, 3, 0, sequence, damaged));
        return;
      }
      if (ways_.damagedFirst) Send(Message(1, 3, 0, sequence, damaged));
      answer = Message(1, 3, 0, sequence, frame);
      ++answered_;
    } else {
      answer = Message(1, id, 0, sequence);
    }
    if (ways_.lateCopies && id == 3 && !lastAnswer_.empty()) Send(lastAnswer_);
    if (ways_.emptyDatagrams && !tcp_) ::sendto(fd_, "", 0, 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
    if (ways_.pairWithKeepAlive && tcp_) {
      // One segment: a keep-alive answer under a number of its own, then the answer.
      Bytes both = Message(1, 2, 0, static_cast<std::uint16_t>(sequence + 1000));
      both.insert(both.end(), answer.begin(), answer.end());
      Send(both);
    } else {
      Send(answer);
    }
    if (id == 3) lastAnswer_ = answer;
  }

  void Serve() {
    Bytes stream;
    std::uint8_t buffer[2048];
    while (!stop_) {
      const int fd = tcp_ && conn_ >= 0 ? conn_ : fd_;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (tcp_ && conn_ < 0) {
        conn_ = ::accept(fd_, nullptr, nullptr);
        continue;
      }
      socklen_t len = sizeof peer_;
      const ssize_t n = tcp_ ? ::recv(conn_, buffer, sizeof buffer, 0)
                             : ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                          reinterpret_cast<sockaddr*>(&peer_), &len);
      if (n <= 0) {
        if (tcp_) return;
        continue;
      }
      stream.insert(stream.end(), buffer, buffer + n);
      while (stream.size() >= 8) {
        const std::size_t count = static_cast<std::size_t>((stream[6] << 8) | stream[7]);
        if (count < 8 || stream.size() < count) break;
        Handle(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(count)));
        stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(count));
      }
      if (!tcp_) stream.clear();
    }
  }

  bool tcp_;
  Ways ways_;
  int fd_ = -1;
  int conn_ = -1;
  sockaddr_in peer_{};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Bytes> requests_;
  Bytes lastAnswer_;
  int answered_ = 0;
  int lastSequence_ = -1;
  std::thread thread_;
};

}  // namespace handgw
