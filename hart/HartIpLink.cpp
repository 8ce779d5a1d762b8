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
  // Brackets hold a whole IPv6 address and nothing else holds one: the address the
  // settings keep must read back as the same host.
  if (t.host.find_first_of("[]") != std::string::npos ||
      (!bracketed && t.host.find(':') != std::string::npos)) {
    error = "bad host in '" + text + "' (an IPv6 address goes in brackets: [::1])";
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

namespace {

constexpr hart::KeyedText kWhere = {"strHipWhere", "%1 port %2"};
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
    {"strHipClearOnly",
     "%1: the gateway answers only in the clear (HART-IP version 1), and a link with a key file "
     "requires version 2 security; allow version 1 for this gateway only on a trusted network"},
    {"strHipSecurity", "%1: the secured session could not be opened: %2"},
};
// Why a version 2 handshake failed, and what to check.
constexpr hart::KeyedText kNeedV2 = {
    "strHipNeedV2", "the gateway may require HART-IP version 2 security: give its key file"};
constexpr hart::KeyedText kWrongKey = {
    "strHipWrongKey", "wrong key: the gateway's key for identity %1 differs from the one in %2"};
constexpr hart::KeyedText kUnknownIdentity = {
    "strHipUnknownIdentity", "the gateway knows no identity %1 (check the identity line of %2)"};
constexpr hart::KeyedText kSuiteMismatch = {
    "strHipSuiteMismatch",
    "no cipher suite in common: this tool offers PSK-AES128-GCM-SHA256, PSK-AES128-CBC-SHA256 "
    "and PSK-AES128-CCM"};
constexpr hart::KeyedText kHandshakeSilent = {
    "strHipHandshakeSilent",
    "the handshake got no answer in time (over UDP a wrong key shows this way: check %1)"};
constexpr hart::KeyedText kHandshakeClosed = {"strHipHandshakeClosed",
                                              "the gateway ended the handshake"};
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
    {9, {"strHipStatus9", "security not initialized"}},
    {16, {"strHipStatus16", "a session is already open"}},
};

}  // namespace

std::vector<hart::KeyedText> HartIpErrorTexts() {
  std::vector<hart::KeyedText> texts{kWhere,           kNeedV2,          kWrongKey,
                                     kUnknownIdentity, kSuiteMismatch,   kHandshakeSilent,
                                     kHandshakeClosed};
  texts.insert(texts.end(), std::begin(kErrorTexts), std::end(kErrorTexts));
  for (const auto& s : kSessionStatus) texts.push_back(s.text);
  return texts;
}

std::string HartIpErrorText(const HartIpTarget& t, const HartIpOpenOutcome& o,
                            const hart::TextLookup& lookup) {
  const std::string where = hart::FillText(hart::LookText(lookup, kWhere),
                                           {t.host, std::to_string(t.port)}) +
                            (t.tcp ? " (TCP)" : " (UDP)");
  const std::string sys = o.sysErrno ? std::string(" (") + std::strerror(o.sysErrno) + ")" : "";
  const auto index = static_cast<std::size_t>(o.error);
  const std::string format =
      hart::LookText(lookup, kErrorTexts[index < std::size(kErrorTexts) ? index : 0]);
  switch (o.error) {
    case HartIpError::kNameLookup:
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
    case HartIpError::kTimeOut:
      // A server locked to version 2 ignores a version 1 initiate.
      return hart::FillText(format, {where}) +
             (o.credentialsGiven ? "" : ": " + hart::LookText(lookup, kNeedV2));
    case HartIpError::kSecurity: {
      std::string why;
      switch (o.secure) {
        case hartip::SecureFailure::kWrongKey:
          why = hart::FillText(hart::LookText(lookup, kWrongKey), {o.identity, o.keyFile});
          break;
        case hartip::SecureFailure::kUnknownIdentity:
          why = hart::FillText(hart::LookText(lookup, kUnknownIdentity), {o.identity, o.keyFile});
          break;
        case hartip::SecureFailure::kSuiteMismatch:
          why = hart::LookText(lookup, kSuiteMismatch);
          break;
        case hartip::SecureFailure::kTimeOut:
          why = hart::FillText(hart::LookText(lookup, kHandshakeSilent), {o.keyFile});
          break;
        case hartip::SecureFailure::kClosed:
          why = hart::LookText(lookup, kHandshakeClosed);
          break;
        default:
          why = o.detail.empty() ? "TLS" : o.detail;
          break;
      }
      return hart::FillText(format, {where, why});
    }
    default:
      return hart::FillText(format, {where});
  }
}

CHartIpPort::CHartIpPort(HartIpTarget target, HartIpTiming timing, IEventLoop* loop,
                         std::function<void(const HartIpOpenOutcome&)> opened,
                         HartIpOpenWait wait, HartIpSecurity security, HartIpTrace trace)
    : target_(std::move(target)),
      timing_(timing),
      loop_(loop),
      waitMs_(timing.responseTimeoutMs),
      opened_(std::move(opened)),
      wait_(std::move(wait)),
      security_(std::move(security)),
      trace_(std::move(trace)) {}

CHartIpPort::~CHartIpPort() {
  Close();
}

namespace {

struct Opening {
  HartIpTarget target;
  HartIpTiming timing;
  HartIpSecurity security;
  HartIpTrace trace;
  int fd = -1;
  std::uint16_t sequence = 0;
  std::uint32_t inactivityMs = 0;  // as the server agreed
  std::uint8_t version = hartip::kVersion;
  std::unique_ptr<hartip::CSecureChannel> channel;  // a secured session's
  HartIpOpenOutcome outcome;
  bool ok = false;
  // Between the opening's thread and the waiting user interface.
  std::mutex mutex;
  bool finished = false;
  bool givenUp = false;
};

void TraceTo(const HartIpTrace& trace, const std::string& line) {
  if (trace) trace(line);
}

// "session initiate request v2 #0 status 0", for the trace.
std::string Describe(const char* way, const hartip::Header& h) {
  static const char* const kIds[] = {"session initiate", "session close", "keep-alive",
                                     "pass-through",     "direct PDU",    "read audit log"};
  static const char* const kTypes[] = {"request", "response", "publish", "error"};
  const auto id = static_cast<unsigned>(h.id);
  const auto type = static_cast<unsigned>(h.type);
  return std::string(way) + " " + (id < std::size(kIds) ? kIds[id] : "message " + std::to_string(id)) +
         " " + (type < std::size(kTypes) ? kTypes[type] : type == 15 ? "NAK" : "type " + std::to_string(type)) +
         " v" + std::to_string(h.version) + " #" + std::to_string(h.sequence) + " status " +
         std::to_string(h.status);
}

bool SendAll(int fd, const std::vector<std::uint8_t>& m) {
  if (fd < 0) return false;
  std::size_t sent = 0;
  while (sent < m.size()) {
    const ssize_t n = ::send(fd, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// What a secured channel has to send: each datagram on its own (DTLS), or on a stream
// all of it in one write, so that a flight of small records does not wait for the
// peer's acknowledgement of the first (Nagle).
bool Flush(int fd, bool stream, hartip::CSecureChannel& channel) {
  auto chunks = channel.TakeOutput();
  if (stream && chunks.size() > 1) {
    std::vector<std::uint8_t> all;
    for (const auto& chunk : chunks) all.insert(all.end(), chunk.begin(), chunk.end());
    return SendAll(fd, all);
  }
  bool ok = true;
  for (const auto& chunk : chunks) ok = SendAll(fd, chunk) && ok;
  return ok;
}

// A message in the clear, or through the secured channel as a record of its own.
bool SendOver(int fd, bool stream, hartip::CSecureChannel* channel,
              const std::vector<std::uint8_t>& m) {
  if (!channel) return SendAll(fd, m);
  return channel->Write(m.data(), m.size()) && Flush(fd, stream, *channel);
}

// Connects and initiates the session. Touches nothing but itself, so that it may run
// on a thread of its own while the user interface waits.
bool Connect(Opening& o) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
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
    o.fd = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (o.fd >= 0) return true;
  o.outcome.sysErrno = lastErrno;
  o.outcome.error = lastErrno == ECONNREFUSED ? HartIpError::kConnectionRefused
                   : lastErrno == ETIMEDOUT  ? HartIpError::kTimeOut
                                             : HartIpError::kNetwork;
  return false;
}

bool InitiateSession(Opening& o) {
  const auto body = hartip::SessionInitiateBody(hartip::kPrimaryMaster, o.timing.inactivityMs);
  const std::uint16_t seq = o.sequence++;
  const auto request = hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 0, seq,
                                      body.data(), body.size(), o.version);
  hartip::Header sent;
  hartip::DecodeHeader(request.data(), request.size(), sent);
  TraceTo(o.trace, Describe("sent", sent));
  // Over UDP the request itself may be lost: it goes out again, with the same number.
  const int sends = o.target.tcp ? 1 : 3;
  const int slice = o.timing.connectTimeoutMs / sends;
  hartip::CStreamReader reader;
  for (int s = 0; s < sends; ++s) {
    if (!SendAll(o.fd, request)) {
      o.outcome.sysErrno = errno;
      o.outcome.error = errno == ECONNREFUSED ? HartIpError::kConnectionRefused : HartIpError::kNetwork;
      return false;
    }
    const std::uint64_t until = SteadyMs() + static_cast<std::uint64_t>(slice);
    for (;;) {
      const std::uint64_t now = SteadyMs();
      if (now >= until || !WaitReadable(o.fd, static_cast<int>(until - now))) break;
      std::uint8_t buffer[512];
      const ssize_t n = ::recv(o.fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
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
        TraceTo(o.trace, Describe("received", m.header));
        if (m.header.id != MessageId::kSessionInitiate || m.header.sequence != seq) continue;
        // Status 0 opens the session; 8 opens it with the inactivity time changed by the
        // server. Anything else, or an error or NAK message, is a refusal.
        const std::uint8_t status = m.header.status;
        if (m.header.type == MessageType::kResponse && (status == 0 || status == 8)) {
          o.inactivityMs = hartip::InactivityOf(m.body).value_or(o.timing.inactivityMs);
          return true;
        }
        o.outcome.error = HartIpError::kSessionRefused;
        o.outcome.status = status;
        return false;
      }
    }
  }
  o.outcome.error = HartIpError::kTimeOut;
  return false;
}

// The TLS (TCP) or DTLS (UDP) handshake on the connection whose version 2 session
// initiate was answered, with the key in `form`.
bool Secure(Opening& o, hartip::PskForm form) {
  const hartip::Credentials& c = *o.security.credentials;
  auto channel = std::make_unique<hartip::CSecureChannel>(hartip::CSecureChannel::Role::kClient,
                                                          !o.target.tcp);
  channel->SetClientPsk(c.identity, hartip::PskBytes(c.key, form));
  // The channel outlives the opening (the port keeps it): the trace goes with it by value.
  channel->SetTrace(
      [trace = o.trace](const std::string& step) { TraceTo(trace, "handshake: " + step); });
  std::string error;
  if (!channel->Start(error)) {
    o.outcome.error = HartIpError::kSecurity;
    o.outcome.detail = error;
    return false;
  }
  TraceTo(o.trace, std::string("handshake with identity ") + c.identity + ", key taken " +
                       hartip::PskFormName(form));
  const std::uint64_t until = SteadyMs() + static_cast<std::uint64_t>(o.timing.connectTimeoutMs);
  for (;;) {
    const int r = channel->Handshake();
    Flush(o.fd, o.target.tcp, *channel);
    if (r == 1) break;
    if (r < 0) {
      o.outcome.error = HartIpError::kSecurity;
      o.outcome.secure = channel->failure();
      o.outcome.detail = channel->failureDetail();
      TraceTo(o.trace, "handshake failed: " + o.outcome.detail);
      return false;
    }
    const std::uint64_t now = SteadyMs();
    if (now >= until) {
      o.outcome.error = HartIpError::kSecurity;
      o.outcome.secure = hartip::SecureFailure::kTimeOut;
      TraceTo(o.trace, "handshake: no answer in time");
      return false;
    }
    int wait = static_cast<int>(until - now);
    const int timer = channel->TimerMs();
    if (timer >= 0) wait = std::min(wait, std::max(timer, 1));
    if (!WaitReadable(o.fd, wait)) {
      if (timer >= 0) channel->OnTimer();  // a DTLS flight goes out again
      Flush(o.fd, o.target.tcp, *channel);
      continue;
    }
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(o.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 && (o.target.tcp || n < 0)) {
      o.outcome.error = HartIpError::kSecurity;
      o.outcome.secure = hartip::SecureFailure::kClosed;
      o.outcome.sysErrno = n < 0 ? errno : 0;
      return false;
    }
    channel->Feed(buffer, static_cast<std::size_t>(n));
  }
  o.outcome.pskForm = form;
  o.outcome.suite = channel->protocol() + " " + channel->suite();
  TraceTo(o.trace, "secured: " + o.outcome.suite + ", key taken " + hartip::PskFormName(form));
  o.channel = std::move(channel);
  return true;
}

void Disconnect(Opening& o) {
  o.channel.reset();
  if (o.fd >= 0) ::close(o.fd);
  o.fd = -1;
}

// With credentials: a version 2 session, secured; the key as raw bytes first and, after
// a handshake the keys did not match (over UDP: one that got no answer), as its text,
// unless the key file says which. A server that answers only in the clear is refused
// unless the link allows version 1. Without credentials: version 1.
bool OpenSecured(Opening& o) {
  const hartip::Credentials& c = *o.security.credentials;
  o.outcome.credentialsGiven = true;
  o.outcome.identity = c.identity;
  o.outcome.keyFile = c.file;
  std::vector<hartip::PskForm> forms;
  if (c.pskForm == hartip::PskForm::kAuto)
    forms = {hartip::PskForm::kRaw, hartip::PskForm::kHexText};
  else
    forms = {c.pskForm};
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) {
      Disconnect(o);
      o.outcome = HartIpOpenOutcome{};
      o.outcome.credentialsGiven = true;
      o.outcome.identity = c.identity;
      o.outcome.keyFile = c.file;
      TraceTo(o.trace, "the raw key did not match: trying the key's hexadecimal text");
      if (!Connect(o)) return false;
    }
    o.version = hartip::kSecureVersion;
    if (!InitiateSession(o)) {
      const bool clearOnly =
          o.outcome.error == HartIpError::kSessionRefused &&
          (o.outcome.status == hartip::kStatusSecurityNotInitialized || o.outcome.status == 14);
      if (!clearOnly) return false;
      if (!o.security.allowVersion1) {
        o.outcome.error = HartIpError::kClearOnly;
        return false;
      }
      // Allowed for this gateway: clients adapt to the server's version.
      TraceTo(o.trace, "the gateway talks version 1 only: allowed for this link");
      o.outcome = HartIpOpenOutcome{};
      o.outcome.credentialsGiven = true;
      o.version = hartip::kVersion;
      return InitiateSession(o);
    }
    if (Secure(o, forms[i])) return true;
    const bool mismatch = o.outcome.secure == hartip::SecureFailure::kWrongKey ||
                          (!o.target.tcp && o.outcome.secure == hartip::SecureFailure::kTimeOut);
    if (!mismatch) return false;
  }
  return false;
}

void RunOpening(Opening& o) {
  o.ok = Connect(o) && (o.security.credentials && o.security.credentials->present()
                            ? OpenSecured(o)
                            : InitiateSession(o));
  if (o.ok) o.outcome.version = o.version;
  if (!o.ok) Disconnect(o);
}

// A session nobody waits for any more: the server hears at once that it is over.
void EndUnseen(Opening& o) {
  if (o.fd < 0) return;
  SendOver(o.fd, o.target.tcp, o.channel.get(),
           hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, 0, o.sequence++, nullptr,
                          0, o.version));
  Disconnect(o);
}

}  // namespace

bool CHartIpPort::SendMessage(const std::vector<std::uint8_t>& m) {
  if (m.size() > 2 && m[2] != static_cast<std::uint8_t>(MessageId::kPassThrough) && trace_) {
    hartip::Header h;
    if (hartip::DecodeHeader(m.data(), m.size(), h)) Trace(Describe("sent", h));
  }
  bool sent;
  {
    std::lock_guard<std::mutex> lock(channelMutex_);
    sent = SendOver(fd_, target_.tcp, channel_.get(), m);
  }
  if (!sent) return false;
  lastSentMs_ = loop_ ? loop_->NowMs() : 0;
  return true;
}

int CHartIpPort::Open(int) {
  Close();
  auto o = std::make_shared<Opening>();
  o->target = target_;
  o->timing = timing_;
  o->security = security_;
  o->trace = trace_;
  bool ok = false;
  if (!wait_) {
    RunOpening(*o);
    ok = o->ok;
  } else {
    std::thread([o] {
      RunOpening(*o);
      std::lock_guard<std::mutex> lock(o->mutex);
      o->finished = true;
      if (o->givenUp) EndUnseen(*o);
    }).detach();
    const bool waited = wait_(target_, [o] {
      std::lock_guard<std::mutex> lock(o->mutex);
      return o->finished;
    });
    std::lock_guard<std::mutex> lock(o->mutex);
    if (!waited || !o->finished) {
      // The opening's thread still owns what it has not finished: it is only told.
      o->givenUp = true;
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
    o->fd = -1;
    sequence_ = o->sequence;
    version_ = o->version;
    {
      std::lock_guard<std::mutex> lock(channelMutex_);
      channel_ = std::move(o->channel);
    }
    // The server ends a session silent for its inactivity time: a keep-alive goes out
    // well within it, whatever time the server agreed to.
    const auto third = static_cast<std::int64_t>(o->inactivityMs / 3);
    keepAliveMs_ = timing_.keepAliveMs <= 0
                       ? 0
                       : static_cast<int>(std::clamp<std::int64_t>(third, 1, timing_.keepAliveMs));
  }
  if (opened_) opened_(outcome_);
  if (!ok) return 0;
  lastSentMs_ = loop_ ? loop_->NowMs() : 0;
  ArmKeepAlive();
  return 1;
}

void CHartIpPort::ArmKeepAlive() {
  if (!loop_ || keepAliveMs_ <= 0) return;
  // Due the interval after the last message sent, not after the timer was last armed:
  // traffic just after a check must not push the keep-alive out to twice the interval.
  const std::uint64_t due = lastSentMs_ + static_cast<std::uint64_t>(keepAliveMs_);
  const std::uint64_t now = loop_->NowMs();
  std::weak_ptr<int> alive = alive_;
  keepAliveTimer_ = loop_->StartTimer(due > now ? static_cast<int>(due - now) : 0, [this, alive] {
    if (alive.expired()) return;
    keepAliveTimer_ = 0;
    if (fd_ < 0) return;
    // Only a link that said nothing for the whole interval needs to remind the
    // server that the session is still wanted.
    if (loop_->NowMs() - lastSentMs_ >= static_cast<std::uint64_t>(keepAliveMs_)) {
      if (SendMessage(hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 0, ++sequence_,
                                     nullptr, 0, version_)))
        ++keepAlives_;
      else
        lastSentMs_ = loop_->NowMs();  // tried: the next try a whole interval on
    }
    ArmKeepAlive();
  });
}

int CHartIpPort::WaitFor(bool poll) const {
  const int full = timing_.responseTimeoutMs;
  const int slowest = slowestPollMs_.load(std::memory_order_relaxed);
  if (!poll || slowest < 0) return full;
  return std::clamp(slowest * 4, std::min(timing_.pollWaitMinMs, full), full);
}

int CHartIpPort::Write(const std::uint8_t* data, std::size_t length) {
  std::size_t start = 0;
  std::size_t frameLength = 0;
  if (fd_ < 0 || !hartip::FindFrame(data, length, start, frameLength)) return 0;
  CancelResend();
  const std::uint8_t* frame = data + start;
  // A repeat of a request that got no answer keeps its number, so that a late answer
  // to it still counts; anything else is a new request with a number of its own, so
  // that an answer to an older one can never be taken for it.
  if (newRequest_ || answered_.load(std::memory_order_acquire) == frameSequence_ ||
      lastRequest_.empty())
    frameSequence_ = ++sequence_;
  newRequest_ = false;
  const bool poll = (frame[0] & 0x80) == 0 && frame[2] == 0;
  waitMs_ = WaitFor(poll);
  lastRequest_ = hartip::Encode(MessageType::kRequest, MessageId::kPassThrough, 0, frameSequence_,
                                frame, frameLength, version_);
  poll_.store(poll, std::memory_order_relaxed);
  sentAtMs_.store(SteadyMs(), std::memory_order_relaxed);
  expected_.store(frameSequence_, std::memory_order_release);
  if (!SendMessage(lastRequest_)) return 0;
  ArmResend();
  return 1;
}

bool CHartIpPort::Awaits(std::uint16_t sequence) {
  if (sequence != expected_.load(std::memory_order_acquire) ||
      answered_.load(std::memory_order_acquire) == sequence) {
    ++stale_;
    return false;
  }
  return true;
}

void CHartIpPort::AnswerTaken(std::uint16_t sequence) {
  answered_.store(sequence, std::memory_order_release);
  if (poll_.load(std::memory_order_relaxed)) {
    const auto took = static_cast<int>(SteadyMs() - sentAtMs_.load(std::memory_order_relaxed));
    int slowest = slowestPollMs_.load(std::memory_order_relaxed);
    while (took > slowest &&
           !slowestPollMs_.compare_exchange_weak(slowest, took, std::memory_order_relaxed)) {
    }
  }
}

bool CHartIpPort::Unwrap(const std::uint8_t* bytes, std::size_t length,
                         std::vector<std::vector<std::uint8_t>>& out) {
  std::lock_guard<std::mutex> lock(channelMutex_);
  if (!channel_) {
    out.emplace_back(bytes, bytes + length);
    return true;
  }
  channel_->Feed(bytes, length);
  const bool open = channel_->Read(out);
  // Alerts and retransmissions the library wants sent.
  Flush(fd_, target_.tcp, *channel_);
  return open;
}

void CHartIpPort::ArmResend() {
  // A stream loses nothing: a request sent once has arrived, or the connection fails.
  if (target_.tcp || !loop_ || waitMs_ < 2) return;
  std::weak_ptr<int> alive = alive_;
  resendTimer_ = loop_->StartTimer(waitMs_ / 2, [this, alive] {
    if (alive.expired()) return;
    resendTimer_ = 0;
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
  if (keepAliveTimer_ && loop_) loop_->CancelTimer(keepAliveTimer_);
  keepAliveTimer_ = 0;
  CancelResend();
  if (fd_ < 0) return;
  // The server learns at once that the session is over instead of waiting out the
  // inactivity time; its answer is not waited for.
  SendMessage(hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, 0, ++sequence_,
                             nullptr, 0, version_));
  {
    // The receive thread has been stopped before the port closes.
    std::lock_guard<std::mutex> lock(channelMutex_);
    if (channel_) {
      channel_->Shutdown();
      Flush(fd_, target_.tcp, *channel_);
      channel_.reset();
    }
  }
  ::close(fd_);
  fd_ = -1;
  version_ = hartip::kVersion;
  lastRequest_.clear();
  newRequest_ = true;
  answered_.store(-1);
  slowestPollMs_.store(-1);
  waitMs_ = timing_.responseTimeoutMs;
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
      // server may come back, so only a stream that ends is a lost link. An empty
      // datagram carries nothing.
      if (!ip->tcp() && n <= 0) continue;
      if (n <= 0) {
        owner.OnLinkLost();
        return;
      }
      // In a secured session each record of a datagram is one message.
      std::vector<std::vector<std::uint8_t>> clear;
      const bool open = ip->Unwrap(buffer.data(), static_cast<std::size_t>(n), clear);
      std::vector<hartip::Message> messages;
      for (const auto& piece : clear) {
        if (ip->tcp()) {
          reader.Feed(piece.data(), piece.size());
          while (auto m = reader.Next()) messages.push_back(std::move(*m));
        } else if (auto m = hartip::ParseDatagram(piece.data(), piece.size())) {
          messages.push_back(std::move(*m));
        }
      }
      if (reader.broken() || (!open && (ip->tcp() || messages.empty()))) {
        ip->Trace(open ? "the stream lost its message boundaries" : "the secured channel ended");
        owner.OnLinkLost();
        return;
      }
      for (const auto& m : messages) {
        if (m.header.id != MessageId::kPassThrough) ip->Trace(Describe("received", m.header));
        switch (hartip::Classify(m.header, ip->expectedSequence())) {
          case hartip::Verdict::kSessionOver:
            // This link is gone until it is opened again.
            owner.OnLinkLost();
            return;
          case hartip::Verdict::kAnswer:
            // The engine judges the frame; a damaged one leaves the wait running.
            if (ip->Awaits(m.header.sequence) && !m.body.empty() &&
                owner.OnFrameReceived(m.body.data(), static_cast<unsigned>(m.body.size())))
              ip->AnswerTaken(m.header.sequence);
            break;
          case hartip::Verdict::kIgnore:
            if (m.header.id == MessageId::kPassThrough && m.header.type == MessageType::kResponse)
              ip->Awaits(m.header.sequence);  // an older number: counted, never taken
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
                                       },
                                       wait_, security_, trace_);
}

HartIpOpenOutcome CHartIpLinkFactory::lastOpen() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->last;
}
