/*
 * Serves HART-IP on loopback over TCP and UDP, passes each pass-through request to the simulated
 * devices on a shared line, and can inject configurable faults into the exchanges. Open must run
 * before Start: it binds the TCP listener, a UDP socket on the same port and a wake pipe. Serve
 * then runs on its own thread. It polls all descriptors and routes incoming bytes through Receive,
 * HandleMessages and Handle. Answers go out through Reply, SendNow and SendRaw into a per-session
 * outbox that Flush drains. Fault settings are shared with other threads under faultsMutex_, and
 * locked_ holds the protocol version the first session fixed (0 while none has).
 */
#include "SimHartIp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "HartIp.h"

namespace quillonsim {

namespace {

using hartip::MessageId;
using hartip::MessageType;

// Starting inactivity limit of every new session, and the limit for connections that never
// initiate one unless idle-close is set.
constexpr std::uint32_t kDefaultInactivityMs = 60000;
// Answers a TCP client has not read may pile up to this many bytes per connection.
constexpr std::size_t kMaxUnread = 1 << 20;
// The pause between the pieces of a split answer: separate reads at the client.
constexpr std::uint64_t kSplitGapMs = 3;
// When accepting fails for want of descriptors or memory, the listening socket stays
// readable: it is left alone this long, so the server does not spin on it.
constexpr std::uint64_t kAcceptBackOffMs = 100;

// One device per configured entry, in the order of options.devices; the line owns the list.
std::vector<CSimDevice> MakeDeviceList(const SimOptions& options) {
  std::vector<CSimDevice> devices;
  for (const auto& config : options.devices) devices.emplace_back(config);
  return devices;
}

LineTiming AtOnce(LineTiming timing) {
  // Over the network the answer is a message, not bytes at 1200 baud.
  timing.realTime = false;
  return timing;
}

// Accepts only a whole decimal number inside [lo, hi]: "12x" fails on the leftover 'x', an
// out-of-range value fails through errno or the bounds, and "-1" fails when lo is 0.
bool ParseInt(const std::string& text, long lo, long hi, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

// Takes "name=value". A bare "refuse" sets refuse and keeps the current status, while "refuse=N"
// needs N in 1..255. Every other name needs a value in 0..3600000; without '=' the value is empty
// and is rejected. For example, "late=250" sets lateMs to 250.
bool ParseHartIpFault(const std::string& text, HartIpFaults& f) {
  const auto eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
  long n = 0;
  if (name == "refuse") {
    f.refuse = true;
    if (eq == std::string::npos) return true;
    if (!ParseInt(value, 1, 255, n)) return false;
    f.refuseStatus = static_cast<std::uint8_t>(n);
    return true;
  }
  if (!ParseInt(value, 0, 3600000, n)) return false;
  if (name == "drop-session") {
    f.dropSessionAfter = static_cast<int>(n);
  } else if (name == "late") {
    f.lateMs = static_cast<int>(n);
  } else if (name == "drop-answer") {
    f.dropUdpAnswers = static_cast<int>(n);
  } else if (name == "idle-close") {
    f.idleCloseMs = static_cast<int>(n);
  } else if (name == "split") {
    f.splitSize = static_cast<int>(n);
  } else if (name == "late-copy") {
    f.lateCopyMs = static_cast<int>(n);
  } else {
    return false;
  }
  return true;
}

// One per TCP connection or UDP peer address, stored in sessions_ under "t<fd>" or
// "u<addr>:<port>". An ended session is closed and erased only at the end of a Serve pass.
struct CSimHartIp::Session {
  int fd = -1;  // TCP connection; -1 for a UDP peer
  sockaddr_in peer{};
  bool initiated = false;
  bool ended = false;
  // Replaced by the agreed value when the session is initiated.
  std::uint32_t inactivityMs = kDefaultInactivityMs;
  std::uint64_t lastHeardMs = 0;
  int answers = 0;
  // Compared with each new pass-through sequence number to count repeated requests.
  int lastPassThrough = -1;  // sequence number of the last pass-through
  hartip::CStreamReader reader;
  std::uint8_t version = hartip::kVersion;
  // Once set, every byte in and out of this session passes through it.
  std::unique_ptr<hartip::CSecureChannel> channel;  // version 2
  // TCP: bytes waiting for the client, each piece from its moment on.
  struct Piece {
    std::uint64_t dueMs;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Piece> outbox;
  // sentOfFront counts the bytes of the front piece already on the socket; queued counts all
  // unsent outbox bytes and is checked against kMaxUnread.
  std::size_t sentOfFront = 0;
  std::size_t queued = 0;
};

// An answer held back until dueMs. It is found again by session key and dropped if that session is
// gone or has ended by then.
struct CSimHartIp::Late {
  std::uint64_t dueMs;
  std::string key;
  std::vector<std::uint8_t> message;
};

CSimHartIp::CSimHartIp(const SimOptions& options)
    : options_(options),
      line_(MakeDeviceList(options), AtOnce(options.timing), options.faults),
      faults_(options.hartIp.faults) {}

// The thread is joined first, so Serve no longer touches the sessions while their descriptors are
// being closed.
CSimHartIp::~CSimHartIp() {
  Stop();
  for (auto& [key, s] : sessions_)
    if (s->fd >= 0) ::close(s->fd);
  for (int fd : {tcpListen_, udp_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

// Steady clock, so time-outs and due times do not jump with wall-clock changes.
std::uint64_t CSimHartIp::NowMs() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Time since Open; this is the time the line and its devices see.
double CSimHartIp::Seconds() const {
  return static_cast<double>(NowMs() - startMs_) / 1000.0;
}

// May be called while Serve runs; every read of faults_ takes the same mutex.
void CSimHartIp::SetFaults(const HartIpFaults& faults) {
  std::lock_guard<std::mutex> lock(faultsMutex_);
  faults_ = faults;
}

// A key file is needed for version 2, and it must hold a key line. Without a key file locked_
// starts at 1; otherwise it starts at the configured locked version. A value of 0 leaves the lock
// to the first session.
bool CSimHartIp::Open(std::string& error) {
  startMs_ = NowMs();
  const auto& o = options_.hartIp;
  if (!o.keyFile.empty() && !hartip::ReadKeyFile(o.keyFile, key_, error)) return false;
  if (!o.keyFile.empty() && key_.key.empty()) {
    error = "key file " + o.keyFile + ": the server needs a key line";
    return false;
  }
  locked_ = o.keyFile.empty() ? 1 : o.lockedVersion;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never anything but loopback
  a.sin_port = htons(options_.hartIp.port);
  tcpListen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(tcpListen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (tcpListen_ < 0 || ::bind(tcpListen_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
      ::listen(tcpListen_, 16) < 0) {
    error = std::string("cannot listen on 127.0.0.1 TCP port ") +
            std::to_string(options_.hartIp.port) + ": " + std::strerror(errno);
    return false;
  }
  // With port 0 the kernel picks a free port. getsockname writes it back into a, so the UDP socket
  // binds the same number.
  socklen_t len = sizeof a;
  ::getsockname(tcpListen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp_ < 0 || ::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    error = "cannot bind 127.0.0.1 UDP port " + std::to_string(port_) + ": " + std::strerror(errno);
    return false;
  }
  // Stop writes to this pipe so that a blocked poll returns at once.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void CSimHartIp::Start() {
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
}

// Returns at once when no thread runs, so a second Stop or the destructor's call is harmless.
// stop_ is set before the wake byte, so Serve sees it when poll returns.
void CSimHartIp::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  const std::uint8_t b = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &b, 1);
  thread_.join();
}

// Sends straight away and skips the drop and lateness faults. On a secure channel the message is
// written in clear and the channel's output records are sent; if Write fails nothing goes out.
void CSimHartIp::SendNow(Session& s, const std::vector<std::uint8_t>& m) {
  if (!s.channel) {
    SendRaw(s, m);
    return;
  }
  if (!s.channel->Write(m.data(), m.size())) return;
  for (const auto& chunk : s.channel->TakeOutput()) SendRaw(s, chunk);
}

// UDP sends at once. TCP queues pieces instead: with split=4, a 10-byte answer becomes 4, 4 and 2
// bytes due at now, now+3 and now+6 ms. A new answer is never due before the last queued piece, so
// order holds.
void CSimHartIp::SendRaw(Session& s, const std::vector<std::uint8_t>& m) {
  if (s.fd < 0) {
    // A datagram the client's buffer has no room for is lost, as on a network.
    ::sendto(udp_, m.data(), m.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&s.peer),
             sizeof s.peer);
    return;
  }
  int split = 0;
  {
    std::lock_guard<std::mutex> lock(faultsMutex_);
    split = faults_.splitSize;
  }
  const std::size_t piece = split > 0 ? static_cast<std::size_t>(split) : m.size();
  std::uint64_t due = NowMs();
  if (!s.outbox.empty()) due = std::max(due, s.outbox.back().dueMs);
  for (std::size_t at = 0; at < m.size(); at += piece) {
    const std::size_t n = std::min(piece, m.size() - at);
    s.outbox.push_back({due, std::vector<std::uint8_t>(m.begin() + static_cast<std::ptrdiff_t>(at),
                                                       m.begin() + static_cast<std::ptrdiff_t>(at + n))});
    s.queued += n;
    if (split > 0) due += kSplitGapMs;
  }
  // Checked after queueing, so one large answer alone can pass the limit.
  if (s.queued > kMaxUnread) {
    // The client reads nothing: it loses its connection, nobody else waits for it.
    ++droppedUnread_;
    EndSession(s);
    return;
  }
  Flush(s, NowMs());
}

// Sends due pieces front first. A partial send keeps its place in sentOfFront, and a piece not yet
// due holds back everything behind it.
void CSimHartIp::Flush(Session& s, std::uint64_t now) {
  while (!s.ended && !s.outbox.empty() && s.outbox.front().dueMs <= now) {
    auto& front = s.outbox.front();
    const ssize_t n = ::send(s.fd, front.bytes.data() + s.sentOfFront,
                             front.bytes.size() - s.sentOfFront, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) EndSession(s);
      return;  // the socket is full: the rest goes when it has room
    }
    s.sentOfFront += static_cast<std::size_t>(n);
    s.queued -= static_cast<std::size_t>(n);
    if (s.sentOfFront < front.bytes.size()) return;
    s.outbox.pop_front();
    s.sentOfFront = 0;
  }
}

// Used for pass-through answers with passThrough set. With lateMs=200 and lateCopyMs=500, the
// answer goes at +200 ms and a copy at +700 ms. With lateMs=0 the answer goes now and only the
// copy waits. Drops apply to UDP only and use up one count each.
void CSimHartIp::Reply(Session& s, const std::vector<std::uint8_t>& m, bool passThrough) {
  HartIpFaults f;
  {
    std::lock_guard<std::mutex> lock(faultsMutex_);
    f = faults_;
    if (passThrough && s.fd < 0 && faults_.dropUdpAnswers > 0) {
      --faults_.dropUdpAnswers;
      return;  // lost on the way
    }
  }
  // Built the same way as the sessions_ keys, so the late delivery finds this session again.
  const std::string key = s.fd >= 0 ? "t" + std::to_string(s.fd)
                                     : "u" + std::to_string(s.peer.sin_addr.s_addr) + ":" +
                                           std::to_string(s.peer.sin_port);
  // A gateway that sends an answer once more later: the copy still carries the number
  // of the request it answered, older by then than the client's request on the way.
  if (passThrough && f.lateCopyMs > 0)
    late_.push_back(std::make_unique<Late>(
        Late{NowMs() + static_cast<std::uint64_t>(f.lateMs + f.lateCopyMs), key, m}));
  if (passThrough && f.lateMs > 0) {
    late_.push_back(std::make_unique<Late>(Late{NowMs() + static_cast<std::uint64_t>(f.lateMs), key, m}));
    return;
  }
  SendNow(s, m);
}

// The idle-close fault shortens the limit for sessions that were never initiated.
std::uint64_t CSimHartIp::UnstartedLimitMs() {
  std::lock_guard<std::mutex> lock(faultsMutex_);
  return faults_.idleCloseMs > 0 ? static_cast<std::uint64_t>(faults_.idleCloseMs)
                                 : kDefaultInactivityMs;
}

// Safe to call more than once: open_ counts only initiated sessions and is decremented once.
// Closing the descriptor waits for the end of the Serve pass.
void CSimHartIp::EndSession(Session& s) {
  if (s.ended) return;
  s.ended = true;
  if (s.initiated) --open_;
  s.initiated = false;
}

// Plain sessions go straight to HandleMessages. Secure ones feed the channel and run the handshake
// until it reports done (r>0), failed (r<0) or needs more (0). Its output is sent even on failure,
// before the session ends, so the client receives it.
void CSimHartIp::Receive(Session& s, const std::uint8_t* bytes, std::size_t length) {
  if (!s.channel) {
    HandleMessages(s, bytes, length);
    return;
  }
  s.lastHeardMs = NowMs();
  s.channel->Feed(bytes, length);
  if (!s.channel->established()) {
    const int r = s.channel->Handshake();
    // Counted before the last flight goes out: the client may look as soon as it has it.
    if (r > 0) {
      ++secured_;
      int unlocked = 0;
      // Locks the server to version 2 only if no session has locked it yet.
      locked_.compare_exchange_strong(unlocked, hartip::kSecureVersion);
    } else if (r < 0) {
      ++failedHandshakes_;
    }
    for (const auto& chunk : s.channel->TakeOutput()) SendRaw(s, chunk);
    if (r < 0) {
      EndSession(s);
      return;
    }
    if (r == 0) return;
  }
  std::vector<std::vector<std::uint8_t>> clear;
  // A false result means the peer closed the channel. The messages already decrypted are still
  // handled first.
  const bool open = s.channel->Read(clear);
  for (const auto& chunk : s.channel->TakeOutput()) SendRaw(s, chunk);
  for (const auto& piece : clear) {
    HandleMessages(s, piece.data(), piece.size());
    if (s.ended) return;
  }
  if (!open) EndSession(s);
}

// A UDP datagram is one message. A TCP stream is cut into messages by the reader, and each is
// re-encoded as header plus body so Handle parses it like a datagram.
void CSimHartIp::HandleMessages(Session& s, const std::uint8_t* bytes, std::size_t length) {
  if (s.fd < 0) {
    Handle(s, std::vector<std::uint8_t>(bytes, bytes + length));
    return;
  }
  s.reader.Feed(bytes, length);
  while (auto m = s.reader.Next()) {
    std::vector<std::uint8_t> raw(hartip::kHeaderSize);
    hartip::EncodeHeader(m->header, raw.data());
    raw.insert(raw.end(), m->body.begin(), m->body.end());
    Handle(s, raw);
    if (s.ended) break;
  }
  if (s.reader.broken()) EndSession(s);
}

// Only requests are answered. Answers reuse the request's id, sequence and version. lastHeardMs is
// set only after the version check, so ignored clear-text traffic does not keep a session alive.
void CSimHartIp::Handle(Session& s, const std::vector<std::uint8_t>& raw) {
  auto m = hartip::ParseDatagram(raw.data(), raw.size());
  if (!m || m->header.type != MessageType::kRequest) return;
  const auto& h = m->header;
  // A server locked to version 2 ignores whatever comes in the clear, version 1
  // initiates included.
  if (!s.channel && locked_.load() == hartip::kSecureVersion &&
      h.version != hartip::kSecureVersion)
    return;
  s.lastHeardMs = NowMs();
  auto answer = [&](std::uint8_t status, const std::vector<std::uint8_t>& body,
                    MessageType type = MessageType::kResponse) {
    return hartip::Encode(type, h.id, status, h.sequence, body.data(), body.size(), h.version);
  };
  HartIpFaults f;
  {
    std::lock_guard<std::mutex> lock(faultsMutex_);
    f = faults_;
  }
  switch (h.id) {
    case MessageId::kSessionInitiate: {
      // An empty optional means the body was too short (status 5); a master type other than
      // primary gets status 2.
      const auto asked = hartip::InactivityOf(m->body);
      if (!asked || m->body[0] != hartip::kPrimaryMaster) {
        // Too few data bytes, or a master type this server does not serve.
        SendNow(s, answer(asked ? 2 : 5, {}));
        return;
      }
      if (f.refuse) {
        SendNow(s, answer(f.refuseStatus, {}));
        return;
      }
      if (h.version == hartip::kSecureVersion && s.channel) {
        SendNow(s, answer(16, {}));  // a session is already open on this channel
        return;
      }
      if (h.version == hartip::kSecureVersion && locked_.load() == hartip::kVersion) {
        SendNow(s, answer(hartip::kStatusSecurityNotInitialized, {}));
        return;
      }
      // The agreed value is the asked value capped by idle-close. For example, asking 60000 with
      // idle-close 5000 agrees 5000 and answers status 8.
      std::uint32_t agreed = *asked;
      if (f.idleCloseMs > 0) agreed = std::min<std::uint32_t>(agreed, static_cast<std::uint32_t>(f.idleCloseMs));
      // A second initiate on an open session is not counted again.
      if (!s.initiated) {
        ++open_;
        ++initiated_;
      }
      s.initiated = true;
      s.ended = false;
      s.inactivityMs = agreed;
      SendNow(s, answer(agreed == *asked ? 0 : 8, hartip::SessionInitiateBody(m->body[0], agreed)));
      // The channel is created after the clear answer has been queued, so only later bytes go
      // through it. Its second argument is true for a UDP peer. The key is returned only for the
      // configured identity.
      if (h.version == hartip::kSecureVersion) {
        // The answer went in the clear; the handshake follows on the same connection.
        s.version = hartip::kSecureVersion;
        s.channel = std::make_unique<hartip::CSecureChannel>(hartip::CSecureChannel::Role::kServer,
                                                             s.fd < 0);
        const auto psk = hartip::PskBytes(key_.key, key_.pskForm);
        const std::string identity = key_.identity;
        s.channel->SetServerPsk(
            [psk, identity](const std::string& who) -> std::optional<std::vector<std::uint8_t>> {
              if (who != identity) return std::nullopt;
              return psk;
            });
        if (!options_.hartIp.suites.empty()) s.channel->SetSuites(options_.hartIp.suites);
        std::string error;
        if (!s.channel->Start(error)) EndSession(s);
      } else {
        // The first plain initiate locks the server to version 1 if it is still unlocked.
        int unlocked = 0;
        locked_.compare_exchange_strong(unlocked, hartip::kVersion);
      }
      return;
    }
    case MessageId::kSessionClose:
      SendNow(s, answer(0, {}));
      EndSession(s);
      return;
    // Keep-alive outside a session is answered with an error-type message.
    case MessageId::kKeepAlive:
      if (!s.initiated) {
        SendNow(s, answer(0, {}, MessageType::kError));
        return;
      }
      ++keepAlives_;
      SendNow(s, answer(0, {}));
      return;
    case MessageId::kPassThrough: {
      if (!s.initiated) {
        // No session (never opened, or ended by the server): nothing is passed on.
        SendNow(s, answer(0, {}, MessageType::kError));
        return;
      }
      ++passThroughs_;
      // Counts a client retry that reuses the previous pass-through's sequence number.
      if (s.lastPassThrough == h.sequence) ++repeated_;
      s.lastPassThrough = h.sequence;
      const double now = Seconds();
      // Five 0xFF preamble bytes are put before the frame. TakeDue with a far-future time then
      // collects everything the line produced, regardless of its timing.
      std::vector<std::uint8_t> line(5, 0xFF);
      line.insert(line.end(), m->body.begin(), m->body.end());
      line_.Receive(line.data(), line.size(), now);
      const auto out = line_.TakeDue(now + 1e6);
      std::size_t start = 0;
      std::size_t length = 0;
      if (!hartip::FindFrame(out.data(), out.size(), start, length)) return;  // the device is silent
      Reply(s, answer(0, std::vector<std::uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(start),
                                                   out.begin() + static_cast<std::ptrdiff_t>(start + length))),
            true);
      ++s.answers;
      // dropSessionAfter=0 ends the session after its first answer; a negative value never does. A
      // late answer to the final request is then lost, because late delivery skips ended sessions.
      if (f.dropSessionAfter >= 0 && s.answers >= f.dropSessionAfter) {
        ++serverClosed_;
        EndSession(s);
      }
      return;
    }
    // Unknown message ids get a NAK.
    default:
      SendNow(s, answer(0, {}, MessageType::kNak));
      return;
  }
}

// Each pass builds the poll set: wake pipe, listener (left out while accepting is paused), UDP,
// and then one entry per TCP session with order[i] at fds[3+i]. Sessions accepted in this pass
// join the set on the next pass.
void CSimHartIp::Serve() {
  std::vector<std::uint8_t> buffer(4096);
  while (!stop_) {
    const std::uint64_t before = NowMs();
    const bool acceptPaused = before < acceptPausedUntil_;
    // A negative descriptor is left out of the poll.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0},
                            {acceptPaused ? -1 : tcpListen_, POLLIN, 0},
                            {udp_, POLLIN, 0}};
    std::vector<Session*> order;
    // Wake for late answers, for pieces of answers that fall due, for sessions
    // that run out of time and for the end of a pause in accepting.
    std::uint64_t next = before + 1000;
    if (acceptPaused) next = std::min(next, acceptPausedUntil_);
    const std::uint64_t unstartedLimit = UnstartedLimitMs();
    for (auto& [key, s] : sessions_) {
      if (s->fd < 0) continue;
      short events = POLLIN;
      if (!s->outbox.empty()) {
        if (s->outbox.front().dueMs <= before)
          events |= POLLOUT;  // waits for room in the socket
        else
          next = std::min(next, s->outbox.front().dueMs);
      }
      fds.push_back({s->fd, events, 0});
      order.push_back(s.get());
    }
    for (const auto& l : late_) next = std::min(next, l->dueMs);
    // The +1 makes poll wake just after the strict > time-out check below would fire.
    for (auto& [key, s] : sessions_)
      next = std::min(next, s->lastHeardMs + (s->initiated ? s->inactivityMs : unstartedLimit) + 1);
    const std::uint64_t now0 = NowMs();
    const int timeout = next > now0 ? static_cast<int>(next - now0) : 0;
    const int r = ::poll(fds.data(), fds.size(), timeout);
    // Any poll error other than EINTR ends the server thread.
    if (r < 0 && errno != EINTR) return;
    if (stop_) return;
    if (r > 0 && (fds[1].revents & POLLIN)) {
      const int fd = ::accept4(tcpListen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto s = std::make_unique<Session>();
        s->fd = fd;
        s->lastHeardMs = NowMs();
        // Keys by descriptor. A descriptor number is reused only after the erase below closes it,
        // so keys never collide.
        sessions_["t" + std::to_string(fd)] = std::move(s);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ++acceptFailures_;
        acceptPausedUntil_ = NowMs() + kAcceptBackOffMs;
      }
    }
    if (r > 0 && (fds[2].revents & POLLIN)) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const ssize_t n = ::recvfrom(udp_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &len);
      if (n > 0) {
        const std::string key =
            "u" + std::to_string(peer.sin_addr.s_addr) + ":" + std::to_string(peer.sin_port);
        // The first datagram from an address creates its session; one datagram is read per pass.
        auto& s = sessions_[key];
        if (!s) {
          s = std::make_unique<Session>();
          s->peer = peer;
        }
        Receive(*s, buffer.data(), static_cast<std::size_t>(n));
      }
    }
    for (std::size_t i = 0; r > 0 && i < order.size(); ++i) {
      Session& s = *order[i];
      if (fds[3 + i].revents & POLLOUT) Flush(s, NowMs());
      if (!(fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) || s.ended) continue;
      const ssize_t n = ::recv(s.fd, buffer.data(), buffer.size(), 0);
      // Zero means the client closed the connection; an error ends the session too.
      if (n <= 0) {
        EndSession(s);
        continue;
      }
      Receive(s, buffer.data(), static_cast<std::size_t>(n));
    }
    const std::uint64_t now = NowMs();
    // Sends what this pass queued as well as pieces that have since fallen due.
    for (Session* s : order) Flush(*s, now);
    for (auto it = late_.begin(); it != late_.end();) {
      if ((*it)->dueMs > now) {
        ++it;
        continue;
      }
      auto found = sessions_.find((*it)->key);
      if (found != sessions_.end() && !found->second->ended) SendNow(*found->second, (*it)->message);
      it = late_.erase(it);
    }
    // A session silent for longer than agreed is over; a TCP connection goes with it.
    // A connection (or a UDP peer) that never initiated a session is closed after the
    // session time-out too: it would otherwise hold a descriptor for ever.
    for (auto& [key, s] : sessions_) {
      if (s->ended) continue;
      if (s->initiated && now > s->lastHeardMs + s->inactivityMs) {
        ++serverClosed_;
        EndSession(*s);
      } else if (!s->initiated && now > s->lastHeardMs + unstartedLimit) {
        ++closedUnstarted_;
        EndSession(*s);
      }
    }
    // Ended sessions are erased here, after every other use in the pass, so the Session pointers
    // in order stay valid throughout.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      Session& s = *it->second;
      // An ended UDP peer that comes back finds no session, as after any other end.
      if (s.ended) {
        if (s.fd >= 0) ::close(s.fd);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace quillonsim
