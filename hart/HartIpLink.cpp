#include "HartIpLink.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "HartProtocol.h"

namespace {

using hartip::MessageId;
using hartip::MessageType;

// The steady clock keeps deadlines and poll timings unaffected by changes to the wall clock.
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
    // A signal restarts the wait with the full `ms` again; a poll error counts as not readable.
    return r > 0;
  }
}

}  // namespace

bool IsHartIpUrl(const std::string& text) {
  // rfind at position 0 only tests for a prefix.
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
    error = "not a HART-IP address: '" + text +
            "' (give hartip://HOST[:PORT] or hartip+tcp://HOST[:PORT])";
    return false;
  }
  std::string portText;
  const bool bracketed = !rest.empty() && rest[0] == '[';
  if (bracketed) {
    const auto close = rest.find(']');
    if (close == std::string::npos) {
      error = "unclosed '[' in '" + text + "'";
      return false;
    }
    // "[::1]:5094" gives the host "::1" and the port text "5094".
    t.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        error = "unexpected text after ']' in '" + text + "'";
        return false;
      }
      portText = after.substr(1);
      // A colon with no port after it becomes "-", which strtol cannot read whole, so the check
      // below reports a bad port instead of keeping the default.
      if (portText.empty()) portText = "-";
    }
  } else {
    // rfind takes the last colon, so "a:1:2" leaves the host "a:1", which the colon check below
    // refuses.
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
  // Brackets hold a whole IPv6 address and nothing else holds one: the address the
  // settings keep must read back as the same host.
  if (t.host.find_first_of("[]") != std::string::npos ||
      (!bracketed && t.host.find(':') != std::string::npos)) {
    error = "bad host in '" + text + "' (an IPv6 address goes in brackets: [::1])";
    return false;
  }
  if (!portText.empty()) {
    // "5094/" is read as 5094.
    if (!portText.empty() && portText.back() == '/') portText.pop_back();
    long port = 0;
    char* end = nullptr;
    errno = 0;
    port = std::strtol(portText.c_str(), &end, 10);
    // errno catches a value too large for long, `end` not at the terminator catches "-" and
    // trailing text, and 0 or 65536 fail the range.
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
  // Any colon marks an IPv6 host, which ParseHartIpUrl accepts only in brackets, so the text
  // parses back to the same target.
  const bool v6 = t.host.find(':') != std::string::npos;
  return std::string(t.tcp ? "hartip+tcp://" : "hartip://") + (v6 ? "[" + t.host + "]" : t.host) +
         ":" + std::to_string(t.port);
}

namespace {

constexpr hart::KeyedText kWhere = {"strHipWhere", "%1 port %2"};
// Indexed by HartIpError: the order must follow the enum, from kNone at 0 to kProtocol at 8.
constexpr hart::KeyedText kErrorTexts[] = {
    {"strHipOpen", "%1: open"},
    {"strHipLookup", "name lookup failed for %1"},
    {"strHipConnRefused", "%1: connection refused"},
    {"strHipSessionRefused", "%1: session refused with status %2"},
    {"strHipTimeOut", "%1: time-out, no answer to the session initiate"},
    {"strHipClosed", "%1: the server closed the connection before the session was opened"},
    {"strHipNetwork", "%1: network error"},
    {"strHipGivenUp", "%1: the opening was given up"},
    {"strHipProtocol", "%1: the gateway broke the HART-IP protocol: %2"},
};
// What the status of a refused session initiate means, as HART-IP publishes it.
constexpr struct {
  std::uint8_t status;
  hart::KeyedText text;
} kSessionStatus[] = {
    {2, {"strHipStatus2", "invalid master type"}},
    {5, {"strHipStatus5", "too few data bytes"}},
    {6, {"strHipStatus6", "device-specific error"}},
    {14, {"strHipStatus14", "protocol version not supported"}},
    {15, {"strHipStatus15", "all available sessions in use"}},
    {16, {"strHipStatus16", "a session is already open"}},
};

}  // namespace

std::vector<hart::KeyedText> HartIpErrorTexts() {
  // kWhere comes first, then the error texts, then the status texts.
  std::vector<hart::KeyedText> texts{kWhere};
  texts.insert(texts.end(), std::begin(kErrorTexts), std::end(kErrorTexts));
  for (const auto& s : kSessionStatus) texts.push_back(s.text);
  return texts;
}

std::string HartIpErrorText(const HartIpTarget& t, const HartIpOpenOutcome& o,
                            const hart::TextLookup& lookup) {
  const std::string where = hart::FillText(hart::LookText(lookup, kWhere),
                                           {t.host, std::to_string(t.port)}) +
                            (t.tcp ? " (TCP)" : " (UDP)");
  // The system's wording is added only when an errno was recorded.
  const std::string sys = o.sysErrno ? std::string(" (") + std::strerror(o.sysErrno) + ")" : "";
  const auto index = static_cast<std::size_t>(o.error);
  const std::string format =
      hart::LookText(lookup, kErrorTexts[index < std::size(kErrorTexts) ? index : 0]);
  switch (o.error) {
    case HartIpError::kNameLookup:
      // A lookup failure names the bare host rather than host and port, with the resolver's words
      // added.
      return hart::FillText(format, {t.host}) + (o.detail.empty() ? "" : " (" + o.detail + ")");
    case HartIpError::kSessionRefused: {
      std::string text = hart::FillText(format, {where, std::to_string(o.status)});
      for (const auto& s : kSessionStatus)
        if (s.status == o.status) text += " (" + hart::LookText(lookup, s.text) + ")";
      return text;
    }
    case HartIpError::kNetwork:
      return hart::FillText(format, {where}) + sys;
    case HartIpError::kProtocol:
      return hart::FillText(format, {where, o.detail});
    default:
      return hart::FillText(format, {where});
  }
}

CHartIpPort::CHartIpPort(HartIpTarget target, HartIpTiming timing, IEventLoop* loop,
                         std::function<void(const HartIpOpenOutcome&)> opened,
                         HartIpOpenWait wait)
    : target_(std::move(target)),
      timing_(timing),
      loop_(loop),
      waitMs_(timing.responseTimeoutMs),
      opened_(std::move(opened)),
      wait_(std::move(wait)) {}

CHartIpPort::~CHartIpPort() {
  Close();
}

namespace {

// Held by shared_ptr, so the detached thread's copy keeps it alive after Open has given up and
// returned.
struct Opening {
  HartIpTarget target;
  HartIpTiming timing;
  int fd = -1;
  std::uint16_t sequence = 0;
  HartIpOpenOutcome outcome;
  bool ok = false;
  // Between the opening's thread and the waiting user interface.
  std::mutex mutex;
  // finished and givenUp are read and written only under mutex. Whichever side sees the other's
  // flag second calls EndUnseen.
  bool finished = false;
  bool givenUp = false;
};

bool SendAll(int fd, const std::vector<std::uint8_t>& m) {
  if (fd < 0) return false;
  std::size_t sent = 0;
  while (sent < m.size()) {
    // MSG_NOSIGNAL makes a peer that has closed show up as an error return here rather than as
    // SIGPIPE.
    const ssize_t n = ::send(fd, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Connects and initiates the session. Touches nothing but itself, so that it may run
// on a thread of its own while the user interface waits.
bool Connect(Opening& o) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // The socket type in the hints makes each result fit the chosen transport.
  hints.ai_socktype = o.target.tcp ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(o.target.port);
  const int rc = ::getaddrinfo(o.target.host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    o.outcome.error = HartIpError::kNameLookup;
    o.outcome.detail = ::gai_strerror(rc);
    return false;
  }
  int lastErrno = 0;
  // Only the addresses the host name stands for are tried, one after the other.
  for (addrinfo* a = found; a; a = a->ai_next) {
    // SOCK_CLOEXEC keeps the socket out of child processes.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    // A connected UDP socket takes datagrams from that peer only, and reports a port
    // nobody listens on as a refused connection.
    if (o.target.tcp) {
      const int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
      if (r < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int w;
        do {
          w = ::poll(&p, 1, o.timing.connectTimeoutMs);
        } while (w < 0 && errno == EINTR);
        // 0 is a time-out. A poll failure other than EINTR falls through to getsockopt.
        if (w == 0) {
          ::close(fd);
          lastErrno = ETIMEDOUT;
          continue;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        // SO_ERROR tells whether the pending connect succeeded; it is copied into errno so the
        // shared failure path below reads it.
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
    o.fd = fd;
    break;
  }
  ::freeaddrinfo(found);
  // The first address that connects wins; lastErrno holds only the failure of the last address
  // tried.
  if (o.fd >= 0) return true;
  o.outcome.sysErrno = lastErrno;
  o.outcome.error = lastErrno == ECONNREFUSED ? HartIpError::kConnectionRefused
                   : lastErrno == ETIMEDOUT  ? HartIpError::kTimeOut
                                             : HartIpError::kNetwork;
  return false;
}

bool InitiateSession(Opening& o) {
  const auto body = hartip::SessionInitiateBody(hartip::kPrimaryMaster, o.timing.inactivityMs);
  // The initiate uses the Opening's first number (0), and later messages continue from the
  // incremented value.
  const std::uint16_t seq = o.sequence++;
  const auto request = hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 0, seq,
                                      body.data(), body.size());
  // Over UDP the request itself may be lost: it goes out again, with the same number.
  const int sends = o.target.tcp ? 1 : 3;
  // Over UDP, 3000 ms gives three slices of 1000 ms, one per send; over TCP, the single send waits
  // the whole 3000.
  const int slice = o.timing.connectTimeoutMs / sends;
  // The reader lives across sends and reads, so a message split over two recv calls is joined.
  hartip::CStreamReader reader;
  for (int s = 0; s < sends; ++s) {
    if (!SendAll(o.fd, request)) {
      o.outcome.sysErrno = errno;
      o.outcome.error = errno == ECONNREFUSED ? HartIpError::kConnectionRefused : HartIpError::kNetwork;
      return false;
    }
    // Each send gets a fresh deadline of its own slice.
    const std::uint64_t until = SteadyMs() + static_cast<std::uint64_t>(slice);
    for (;;) {
      const std::uint64_t now = SteadyMs();
      // A time-out ends this slice and leads to the next send, or to the time-out outcome after
      // the last one.
      if (now >= until || !WaitReadable(o.fd, static_cast<int>(until - now))) break;
      std::uint8_t buffer[512];
      const ssize_t n = ::recv(o.fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // On UDP, 0 bytes is an empty datagram; only on TCP does it mean the peer closed.
      if (n == 0 && !o.target.tcp) continue;  // an empty datagram says nothing
      if (n <= 0) {
        o.outcome.sysErrno = n < 0 ? errno : 0;
        o.outcome.error = n < 0 && errno == ECONNREFUSED ? HartIpError::kConnectionRefused
                         : n == 0 ? HartIpError::kClosed
                                  : HartIpError::kNetwork;
        return false;
      }
      // A read may hold several messages (a keep-alive answer and the session's in one
      // segment): each is looked at.
      std::vector<hartip::Message> messages;
      if (o.target.tcp) {
        reader.Feed(buffer, static_cast<std::size_t>(n));
        while (auto m = reader.Next()) messages.push_back(std::move(*m));
        if (reader.broken()) {
          o.outcome.error = HartIpError::kProtocol;
          o.outcome.detail = reader.brokenReason();
          return false;
        }
      } else if (auto m = hartip::ParseDatagram(buffer, static_cast<std::size_t>(n))) {
        messages.push_back(std::move(*m));
      }
      for (const auto& m : messages) {
        // Only the answer to this initiate's number counts; keep-alive answers and others are
        // skipped.
        if (m.header.id != MessageId::kSessionInitiate || m.header.sequence != seq) continue;
        // Status 0 opens the session; 8 opens it with the inactivity time changed by the
        // server. Anything else, or an error or NAK message, is a refusal.
        const std::uint8_t status = m.header.status;
        if (m.header.type == MessageType::kResponse && (status == 0 || status == 8)) return true;
        o.outcome.error = HartIpError::kSessionRefused;
        o.outcome.status = status;
        return false;
      }
    }
  }
  // Every slice ran out without a matching answer.
  o.outcome.error = HartIpError::kTimeOut;
  return false;
}

void RunOpening(Opening& o) {
  // InitiateSession runs only once a socket exists. A failed opening closes its socket here, so an
  // fd of 0 or more afterwards means an open session.
  o.ok = Connect(o) && InitiateSession(o);
  if (!o.ok && o.fd >= 0) {
    ::close(o.fd);
    o.fd = -1;
  }
}

// A session nobody waits for any more: the server hears at once that it is over.
void EndUnseen(Opening& o) {
  if (o.fd < 0) return;
  // The close takes the next number after the initiate's.
  SendAll(o.fd, hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, 0, o.sequence++));
  ::close(o.fd);
  o.fd = -1;
}

}  // namespace

bool CHartIpPort::SendMessage(const std::vector<std::uint8_t>& m) {
  if (!SendAll(fd_, m)) return false;
  // Taken from the loop's clock, which is the clock the keep-alive timer compares against.
  lastSentMs_ = loop_ ? loop_->NowMs() : 0;
  return true;
}

int CHartIpPort::Open(int) {
  // An open session is ended first, so calling Open twice leaves one socket.
  Close();
  auto o = std::make_shared<Opening>();
  o->target = target_;
  o->timing = timing_;
  bool ok = false;
  if (!wait_) {
    RunOpening(*o);
    ok = o->ok;
  } else {
    std::thread([o] {
      RunOpening(*o);
      std::lock_guard<std::mutex> lock(o->mutex);
      o->finished = true;
      // Open gave up before this finished, so nobody will take the socket: the thread ends the
      // session itself.
      if (o->givenUp) EndUnseen(*o);
    }).detach();
    const bool waited = wait_(target_, [o] {
      std::lock_guard<std::mutex> lock(o->mutex);
      return o->finished;
    });
    std::lock_guard<std::mutex> lock(o->mutex);
    // wait_ returning true before finished is set is treated as giving up too.
    if (!waited || !o->finished) {
      // The opening's thread still owns what it has not finished: it is only told.
      o->givenUp = true;
      // The thread finished between wait_ returning and this lock. It has already checked givenUp,
      // so Open ends the session itself.
      if (o->finished) EndUnseen(*o);
      outcome_ = HartIpOpenOutcome{};
      outcome_.error = HartIpError::kGivenUp;
      if (opened_) opened_(outcome_);
      return 0;
    }
    ok = o->ok;
  }
  outcome_ = o->outcome;
  if (ok) {
    fd_ = o->fd;
    // The Opening no longer holds the socket, so it is never closed twice.
    o->fd = -1;
    // Later messages continue the numbering after the initiate's number.
    sequence_ = o->sequence;
  }
  if (opened_) opened_(outcome_);
  if (!ok) return 0;
  // The first idle interval counts from the opening.
  lastSentMs_ = loop_ ? loop_->NowMs() : 0;
  ArmKeepAlive();
  return 1;
}

void CHartIpPort::ArmKeepAlive() {
  if (!loop_ || timing_.keepAliveMs <= 0) return;
  // alive_ dies with the port, so a timer that fires afterwards finds the weak pointer expired and
  // leaves `this` untouched.
  std::weak_ptr<int> alive = alive_;
  keepAliveTimer_ = loop_->StartTimer(timing_.keepAliveMs, [this, alive] {
    if (alive.expired()) return;
    keepAliveTimer_ = 0;
    if (fd_ < 0) return;
    // Only a link that said nothing for the whole interval needs to remind the
    // server that the session is still wanted.
    if (loop_->NowMs() - lastSentMs_ + 1 >= static_cast<std::uint64_t>(timing_.keepAliveMs)) {
      // Keep-alives draw from the same counter, so no pass-through number is ever reused by one.
      if (SendMessage(hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 0, ++sequence_)))
        ++keepAlives_;
    }
    // Re-armed every time, whether or not anything was sent.
    ArmKeepAlive();
  });
}

int CHartIpPort::WaitFor(bool poll) const {
  const int full = timing_.responseTimeoutMs;
  const int slowest = slowestPollMs_.load(std::memory_order_relaxed);
  if (!poll || slowest < 0) return full;
  // With a slowest poll answer of 40 ms, a minimum of 100 and a full wait of 1500: clamp(160, 100,
  // 1500) = 160. A slowest of 10 gives 100, and 500 gives 1500. std::min keeps the lower bound at
  // or below the upper one.
  return std::clamp(slowest * 4, std::min(timing_.pollWaitMinMs, full), full);
}

int CHartIpPort::Write(const std::uint8_t* data, std::size_t length) {
  std::size_t start = 0;
  std::size_t frameLength = 0;
  if (fd_ < 0 || !hartip::FindFrame(data, length, start, frameLength)) return 0;
  // A resend of the previous request must not fire after a new request has gone out.
  CancelResend();
  const std::uint8_t* frame = data + start;
  // A repeat of a request that got no answer keeps its number, so that a late answer
  // to it still counts; anything else is a new request with a number of its own, so
  // that an answer to an older one can never be taken for it.
  if (newRequest_ || answered_.load(std::memory_order_acquire) == frameSequence_ ||
      lastRequest_.empty())
    frameSequence_ = ++sequence_;
  newRequest_ = false;
  // A short frame (bit 7 of the delimiter clear) with command 0 in the byte after delimiter and
  // address is a poll.
  const bool poll = (frame[0] & 0x80) == 0 && frame[2] == 0;
  waitMs_ = WaitFor(poll);
  lastRequest_ = hartip::Encode(MessageType::kRequest, MessageId::kPassThrough, 0, frameSequence_,
                                frame, frameLength);
  poll_.store(poll, std::memory_order_relaxed);
  sentAtMs_.store(SteadyMs(), std::memory_order_relaxed);
  // Stored last with release, after poll_ and sentAtMs_, so a receive thread that acquires the new
  // number sees the matching send time.
  expected_.store(frameSequence_, std::memory_order_release);
  if (!SendMessage(lastRequest_)) return 0;
  ArmResend();
  return 1;
}

bool CHartIpPort::TakeAnswer(std::uint16_t sequence) {
  // Turned away when the number is not the one awaited or was already taken; the compare-exchange
  // also refuses when another caller took it first, so each number is taken at most once.
  std::int32_t before = answered_.load(std::memory_order_acquire);
  if (sequence != expected_.load(std::memory_order_acquire) || before == sequence ||
      !answered_.compare_exchange_strong(before, sequence, std::memory_order_acq_rel)) {
    ++stale_;
    return false;
  }
  if (poll_.load(std::memory_order_relaxed)) {
    // The time since this number's request went out.
    const auto took = static_cast<int>(SteadyMs() - sentAtMs_.load(std::memory_order_relaxed));
    int slowest = slowestPollMs_.load(std::memory_order_relaxed);
    // The loop only raises the value. When it fails, `slowest` is reloaded, and a concurrent value
    // at least as large ends the loop.
    while (took > slowest &&
           !slowestPollMs_.compare_exchange_weak(slowest, took, std::memory_order_relaxed)) {
    }
  }
  return true;
}

void CHartIpPort::ArmResend() {
  // A stream loses nothing: a request sent once has arrived, or the connection fails.
  if (target_.tcp || !loop_ || waitMs_ < 2) return;
  std::weak_ptr<int> alive = alive_;
  resendTimer_ = loop_->StartTimer(waitMs_ / 2, [this, alive] {
    if (alive.expired()) return;
    resendTimer_ = 0;
    // Nothing is resent once this number's answer has been taken.
    if (fd_ < 0 || answered_.load(std::memory_order_acquire) == frameSequence_) return;
    // The datagram or its answer was lost: the same request under the same number.
    if (SendMessage(lastRequest_)) ++resent_;
  });
}

void CHartIpPort::CancelResend() {
  if (resendTimer_ && loop_) loop_->CancelTimer(resendTimer_);
  resendTimer_ = 0;
}

void CHartIpPort::Close() {
  // The timers go first, so neither fires against a closed socket.
  if (keepAliveTimer_ && loop_) loop_->CancelTimer(keepAliveTimer_);
  keepAliveTimer_ = 0;
  CancelResend();
  if (fd_ < 0) return;
  // The server learns at once that the session is over instead of waiting out the
  // inactivity time; its answer is not waited for.
  SendMessage(hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, 0, ++sequence_));
  ::close(fd_);
  fd_ = -1;
  lastRequest_.clear();
  newRequest_ = true;
  // -1 matches no 16-bit number, so the next Write starts a new request.
  answered_.store(-1);
  slowestPollMs_.store(-1);
  // The poll wait restarts from the full time-out, since slowestPollMs_ is cleared for the next
  // session.
  waitMs_ = timing_.responseTimeoutMs;
}

struct CHartIpReceiveThread::Impl {
  std::thread thread;
  // Writing to wake[1] ends the thread's poll on wake[0].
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
  // The thread keeps this pointer, so the port must outlive Stop.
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
      // No time-out: only data, the wake pipe or an error ends the wait.
      const int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // Any byte on the wake pipe ends the thread without a call to the owner.
      if (r < 0 || (p[1].revents & POLLIN)) return;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // UDP: an ICMP "port unreachable" for a datagram of ours shows up here; the
      // server may come back, so only a stream that ends is a lost link. An empty
      // datagram carries nothing.
      if (!ip->tcp() && n <= 0) continue;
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
        // The awaited number is read for each message, so a Write between two messages changes the
        // verdict for the later one.
        switch (hartip::Classify(m.header, ip->expectedSequence())) {
          case hartip::Verdict::kSessionOver:
            // This link is gone until it is opened again.
            owner.OnLinkLost();
            return;
          case hartip::Verdict::kAnswer:
            // An answer with an empty body is taken but not handed on.
            if (ip->TakeAnswer(m.header.sequence) && !m.body.empty())
              owner.OnFrameReceived(m.body.data(), static_cast<unsigned>(m.body.size()));
            break;
          case hartip::Verdict::kIgnore:
            if (m.header.id == MessageId::kPassThrough && m.header.type == MessageType::kResponse)
              ip->TakeAnswer(m.header.sequence);  // an older number: counted, never taken
            break;
        }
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
    // Joined before the pipe ends are closed, so the thread never polls a closed descriptor.
    impl_->thread.join();
  }
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  impl_.reset();
}

std::unique_ptr<IHartPort> CHartIpLinkFactory::CreatePort() {
  // A port that outlives the factory reports its outcome to nothing.
  std::weak_ptr<Shared> shared = shared_;
  return std::make_unique<CHartIpPort>(target_, timing_, loop_,
                                       [shared](const HartIpOpenOutcome& o) {
                                         if (auto s = shared.lock()) {
                                           std::lock_guard<std::mutex> lock(s->mutex);
                                           s->last = o;
                                         }
                                       },
                                       wait_);
}

HartIpOpenOutcome CHartIpLinkFactory::lastOpen() const {
  // The same mutex the port's callback writes under.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->last;
}
