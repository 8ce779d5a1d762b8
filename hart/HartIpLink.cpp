#include "HartIpLink.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "HartProtocol.h"

namespace {

using hartip::MessageId;
using hartip::MessageType;

std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Waits until `fd` is readable or `ms` have passed; false on time-out.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

bool IsHartIpUrl(const std::string& text) {
  return text.rfind("hartip://", 0) == 0 || text.rfind("hartip+tcp://", 0) == 0;
}

bool ParseHartIpUrl(const std::string& text, HartIpTarget& out, std::string& error) {
  HartIpTarget t;
  std::string rest;
  if (text.rfind("hartip://", 0) == 0) {
    rest = text.substr(9);
  } else if (text.rfind("hartip+tcp://", 0) == 0) {
    rest = text.substr(13);
    t.tcp = true;
  } else {
    error = "not a HART-IP address: '" + text + "' (give hartip://HOST[:PORT] or hartip+tcp://HOST[:PORT])";
    return false;
  }
  std::string portText;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) {
      error = "unclosed '[' in '" + text + "'";
      return false;
    }
    t.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        error = "unexpected text after ']' in '" + text + "'";
        return false;
      }
      portText = after.substr(1);
      if (portText.empty()) portText = "-";
    }
  } else {
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos) {
      t.host = rest.substr(0, colon);
      portText = rest.substr(colon + 1);
      if (portText.empty()) portText = "-";
    } else {
      t.host = rest;
    }
  }
  if (!t.host.empty() && t.host.back() == '/') t.host.pop_back();
  if (t.host.empty() || t.host.find('/') != std::string::npos) {
    error = "no host in '" + text + "'";
    return false;
  }
  if (!portText.empty()) {
    if (!portText.empty() && portText.back() == '/') portText.pop_back();
    long port = 0;
    char* end = nullptr;
    errno = 0;
    port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || errno != 0 || *end != '\0' || port < 1 || port > 65535) {
      error = "bad port in '" + text + "' (1 to 65535)";
      return false;
    }
    t.port = static_cast<std::uint16_t>(port);
  }
  out = t;
  return true;
}

std::string HartIpUrl(const HartIpTarget& t) {
  const bool v6 = t.host.find(':') != std::string::npos;
  return std::string(t.tcp ? "hartip+tcp://" : "hartip://") + (v6 ? "[" + t.host + "]" : t.host) +
         ":" + std::to_string(t.port);
}

std::string HartIpErrorText(const HartIpTarget& t, const HartIpOpenOutcome& o) {
  const std::string where = t.host + " port " + std::to_string(t.port) + (t.tcp ? " (TCP)" : " (UDP)");
  const std::string sys = o.sysErrno ? std::string(" (") + std::strerror(o.sysErrno) + ")" : "";
  switch (o.error) {
    case HartIpError::kNone:
      return where + ": open";
    case HartIpError::kNameLookup:
      return "name lookup failed for " + t.host + (o.detail.empty() ? "" : " (" + o.detail + ")");
    case HartIpError::kConnectionRefused:
      return where + ": connection refused";
    case HartIpError::kSessionRefused:
      return where + ": session refused with status " + std::to_string(o.status);
    case HartIpError::kTimeOut:
      return where + ": time-out, no answer to the session initiate";
    case HartIpError::kClosed:
      return where + ": the server closed the connection before the session was opened";
    case HartIpError::kNetwork:
      return where + ": network error" + sys;
  }
  return where;
}

CHartIpPort::CHartIpPort(HartIpTarget target, HartIpTiming timing, IEventLoop* loop,
                         std::function<void(const HartIpOpenOutcome&)> opened)
    : target_(std::move(target)), timing_(timing), loop_(loop), opened_(std::move(opened)) {}

CHartIpPort::~CHartIpPort() {
  Close();
}

bool CHartIpPort::Connect() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = target_.tcp ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(target_.port);
  const int rc = ::getaddrinfo(target_.host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    outcome_.error = HartIpError::kNameLookup;
    outcome_.detail = ::gai_strerror(rc);
    return false;
  }
  int lastErrno = 0;
  // Only the addresses the host name stands for are tried, one after the other.
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    // A connected UDP socket takes datagrams from that peer only, and reports a port
    // nobody listens on as a refused connection.
    if (target_.tcp) {
      const int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
      if (r < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int w;
        do {
          w = ::poll(&p, 1, timing_.connectTimeoutMs);
        } while (w < 0 && errno == EINTR);
        if (w == 0) {
          ::close(fd);
          lastErrno = ETIMEDOUT;
          continue;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        r = soError ? -1 : 0;
        errno = soError;
      }
      if (r < 0) {
        lastErrno = errno;
        ::close(fd);
        continue;
      }
      ::fcntl(fd, F_SETFL, flags);
    } else if (::connect(fd, a->ai_addr, a->ai_addrlen) < 0) {
      lastErrno = errno;
      ::close(fd);
      continue;
    }
    fd_ = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (fd_ >= 0) return true;
  outcome_.sysErrno = lastErrno;
  outcome_.error = lastErrno == ECONNREFUSED ? HartIpError::kConnectionRefused
                   : lastErrno == ETIMEDOUT  ? HartIpError::kTimeOut
                                             : HartIpError::kNetwork;
  return false;
}

bool CHartIpPort::SendMessage(const std::vector<std::uint8_t>& m) {
  if (fd_ < 0) return false;
  std::size_t sent = 0;
  while (sent < m.size()) {
    const ssize_t n = ::send(fd_, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  lastSentMs_ = loop_ ? loop_->NowMs() : 0;
  return true;
}

bool CHartIpPort::InitiateSession() {
  const auto body = hartip::SessionInitiateBody(hartip::kPrimaryMaster, timing_.inactivityMs);
  const std::uint16_t seq = sequence_++;
  const auto request = hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 0, seq,
                                      body.data(), body.size());
  // Over UDP the request itself may be lost: it goes out again, with the same number.
  const int sends = target_.tcp ? 1 : 3;
  const int slice = timing_.connectTimeoutMs / sends;
  hartip::CStreamReader reader;
  for (int s = 0; s < sends; ++s) {
    if (!SendMessage(request)) {
      outcome_.sysErrno = errno;
      outcome_.error = errno == ECONNREFUSED ? HartIpError::kConnectionRefused : HartIpError::kNetwork;
      return false;
    }
    const std::uint64_t until = SteadyMs() + static_cast<std::uint64_t>(slice);
    for (;;) {
      const std::uint64_t now = SteadyMs();
      if (now >= until || !WaitReadable(fd_, static_cast<int>(until - now))) break;
      std::uint8_t buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        outcome_.sysErrno = n < 0 ? errno : 0;
        outcome_.error = n < 0 && errno == ECONNREFUSED ? HartIpError::kConnectionRefused
                         : n == 0 ? HartIpError::kClosed
                                  : HartIpError::kNetwork;
        return false;
      }
      std::optional<hartip::Message> m;
      if (target_.tcp) {
        reader.Feed(buffer, static_cast<std::size_t>(n));
        m = reader.Next();
      } else {
        m = hartip::ParseDatagram(buffer, static_cast<std::size_t>(n));
      }
      if (!m || m->header.id != MessageId::kSessionInitiate || m->header.sequence != seq) continue;
      // Status 0 opens the session; 8 opens it with the inactivity time changed by the
      // server. Anything else, or an error or NAK message, is a refusal.
      const std::uint8_t status = m->header.status;
      if (m->header.type == MessageType::kResponse && (status == 0 || status == 8)) return true;
      outcome_.error = HartIpError::kSessionRefused;
      outcome_.status = status;
      return false;
    }
  }
  outcome_.error = HartIpError::kTimeOut;
  return false;
}

int CHartIpPort::Open(int) {
  Close();
  outcome_ = HartIpOpenOutcome{};
  const bool ok = Connect() && InitiateSession();
  if (!ok && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (opened_) opened_(outcome_);
  if (!ok) return 0;
  ArmKeepAlive();
  return 1;
}

void CHartIpPort::ArmKeepAlive() {
  if (!loop_ || timing_.keepAliveMs <= 0) return;
  std::weak_ptr<int> alive = alive_;
  keepAliveTimer_ = loop_->StartTimer(timing_.keepAliveMs, [this, alive] {
    if (alive.expired()) return;
    keepAliveTimer_ = 0;
    if (fd_ < 0) return;
    // Only a link that said nothing for the whole interval needs to remind the
    // server that the session is still wanted.
    if (loop_->NowMs() - lastSentMs_ + 1 >= static_cast<std::uint64_t>(timing_.keepAliveMs)) {
      if (SendMessage(hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 0, sequence_++)))
        ++keepAlives_;
    }
    ArmKeepAlive();
  });
}

int CHartIpPort::Write(const std::uint8_t* data, std::size_t length) {
  std::size_t start = 0;
  std::size_t frameLength = 0;
  if (fd_ < 0 || !hartip::FindFrame(data, length, start, frameLength)) return 0;
  const std::vector<std::uint8_t> frame(data + start, data + start + frameLength);
  // A repeat of the frame just sent is the engine's retry: it keeps its sequence
  // number, so a late answer to the first transmission still counts.
  if (frame != lastFrame_) {
    frameSequence_ = ++sequence_;
    lastFrame_ = frame;
  }
  const std::uint16_t seq = frameSequence_;
  expected_.store(seq, std::memory_order_release);
  return SendMessage(hartip::Encode(MessageType::kRequest, MessageId::kPassThrough, 0, seq,
                                    frame.data(), frame.size()))
             ? 1
             : 0;
}

void CHartIpPort::Close() {
  if (keepAliveTimer_ && loop_) loop_->CancelTimer(keepAliveTimer_);
  keepAliveTimer_ = 0;
  if (fd_ < 0) return;
  // The server learns at once that the session is over instead of waiting out the
  // inactivity time; its answer is not waited for.
  SendMessage(hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, 0, ++sequence_));
  ::close(fd_);
  fd_ = -1;
  lastFrame_.clear();
}

struct CHartIpReceiveThread::Impl {
  std::thread thread;
  int wake[2] = {-1, -1};
};

CHartIpReceiveThread::CHartIpReceiveThread(CHartIpPort& port) : port_(port) {}

CHartIpReceiveThread::~CHartIpReceiveThread() {
  Stop();
}

std::unique_ptr<IReceiveThread> CHartIpPort::CreateReceiveThread() {
  return std::make_unique<CHartIpReceiveThread>(*this);
}

int CHartIpReceiveThread::Start(ILinkReceiver& owner) {
  CHartIpPort* ip = &port_;
  if (ip->fd() < 0) return 0;
  impl_ = std::make_unique<Impl>();
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    impl_.reset();
    return 0;
  }
  const int fd = ip->fd();
  const int wake = impl_->wake[0];
  impl_->thread = std::thread([&owner, ip, fd, wake] {
    hartip::CStreamReader reader;
    std::vector<std::uint8_t> buffer(2048);
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      const int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN)) return;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // UDP: an ICMP "port unreachable" for a datagram of ours shows up here; the
      // server may come back, so only a stream that ends is a lost link.
      if (n < 0 && !ip->tcp()) continue;
      if (n <= 0) {
        owner.OnLinkLost();
        return;
      }
      std::vector<hartip::Message> messages;
      if (ip->tcp()) {
        reader.Feed(buffer.data(), static_cast<std::size_t>(n));
        while (auto m = reader.Next()) messages.push_back(std::move(*m));
        if (reader.broken()) {
          owner.OnLinkLost();
          return;
        }
      } else if (auto m = hartip::ParseDatagram(buffer.data(), static_cast<std::size_t>(n))) {
        messages.push_back(std::move(*m));
      }
      for (const auto& m : messages) {
        if (m.header.id == MessageId::kSessionClose ||
            (m.header.id == MessageId::kPassThrough && m.header.type != MessageType::kResponse &&
             m.header.sequence == ip->expectedSequence())) {
          // The server ended the session, or refuses requests in it: this link is gone
          // until it is opened again.
          owner.OnLinkLost();
          return;
        }
        if (m.header.type != MessageType::kResponse || m.header.id != MessageId::kPassThrough ||
            m.header.sequence != ip->expectedSequence())
          continue;
        // The engine looks for a delimiter after preamble bytes, as on the line.
        std::vector<std::uint8_t> bytes{0xFF, 0xFF};
        bytes.insert(bytes.end(), m.body.begin(), m.body.end());
        owner.OnBytesReceived(bytes.data(), static_cast<unsigned>(bytes.size()));
      }
    }
  });
  return 1;
}

void CHartIpReceiveThread::Stop() {
  if (!impl_) return;
  if (impl_->thread.joinable()) {
    const std::uint8_t b = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake[1], &b, 1);
    impl_->thread.join();
  }
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  impl_.reset();
}

std::unique_ptr<IHartPort> CHartIpLinkFactory::CreatePort() {
  std::weak_ptr<Shared> shared = shared_;
  return std::make_unique<CHartIpPort>(target_, timing_, loop_,
                                       [shared](const HartIpOpenOutcome& o) {
                                         if (auto s = shared.lock()) {
                                           std::lock_guard<std::mutex> lock(s->mutex);
                                           s->last = o;
                                         }
                                       });
}

HartIpOpenOutcome CHartIpLinkFactory::lastOpen() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->last;
}
