/*
 * Reads a key file into Credentials, turns a key into PSK bytes, and runs a TLS 1.2 or DTLS 1.2
 * session with a pre-shared key entirely in memory. A custom BIO keeps a Chunks queue that both
 * sides share: Feed appends network bytes that ChunkRead drains, and ChunkWrite collects library
 * output that TakeOutput hands back for sending. The caller sets the PSK (client identity and key,
 * or a server lookup), calls Start, and then loops Feed, Handshake and TakeOutput until Handshake
 * returns 1; after that it uses Write, Read and TakeOutput. Impl's address is stored as the SSL
 * app data so that the static PSK and info callbacks can reach the channel's key, lookup and
 * trace.
 */
#include "HartIpSecurity.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

namespace hartip {

// Any value that is not kRaw or kHexText, kAuto included, falls through to "auto".
const char* PskFormName(PskForm form) {
  switch (form) {
    case PskForm::kRaw:
      return "raw";
    case PskForm::kHexText:
      return "hex-text";
    case PskForm::kAuto:
      break;
  }
  return "auto";
}

namespace {

// Returns 0 to 15, or -1 for any other character, which the key parser treats as a bad digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips spaces, tabs and the CR that getline leaves on CRLF lines; a line of blanks only becomes
// empty.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

// Builds into a local Credentials and moves it into `out` only when every check passes, so `out`
// is untouched on failure. A repeated word overwrites the earlier value, and the first bad line
// ends the parse.
bool ParseKeyFile(const std::string& text, Credentials& out, std::string& error) {
  Credentials c;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Captures `number` by reference, so each message names the line being parsed when it is raised.
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The word runs to the first space or tab; a word with nothing after it gets an empty value.
    const auto space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : Trim(line.substr(space));
    if (word == "identity") {
      if (value.empty() || value.size() > 128) return fail("identity: 1 to 128 characters");
      c.identity = value;
    } else if (word == "key") {
      // The value is never quoted back: a key that does not read is described only.
      if (value.size() % 2 != 0) return fail("key: an even number of hexadecimal digits");
      std::vector<std::uint8_t> key;
      // Each pair of digits gives one byte, high digit first: "a5" gives 10*16+5 = 165.
      for (std::size_t i = 0; i < value.size(); i += 2) {
        const int hi = HexDigit(value[i]);
        const int lo = HexDigit(value[i + 1]);
        if (hi < 0 || lo < 0) return fail("key: hexadecimal digits only");
        key.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      // Byte count is half the digit count: 40 digits give 20 bytes and pass, 30 give 15 and fail;
      // an empty value gives 0 bytes and fails here.
      if (key.size() < kMinKeyBytes || key.size() > 64)
        return fail("key: 16 to 64 bytes (32 to 128 hexadecimal digits)");
      c.key = std::move(key);
    } else if (word == "password") {
      if (value.empty()) return fail("password: empty");
      c.password = value;
    } else if (word == "psk-form") {
      // A file can only choose raw or hex-text; without this line pskForm stays kAuto.
      if (value == "raw")
        c.pskForm = PskForm::kRaw;
      else if (value == "hex-text")
        c.pskForm = PskForm::kHexText;
      else
        return fail("psk-form: raw or hex-text");
    } else {
      // Only a plain word is quoted back: a mistyped "key=..." holds the key itself.
      const bool plain = word.size() <= 16 && word.find_first_not_of(
                                                  "abcdefghijklmnopqrstuvwxyz-") == std::string::npos;
      return fail((plain ? "unknown word '" + word + "'" : std::string("unknown word")) +
                  " (identity, key, password, psk-form)");
    }
  }
  number = 0;
  if (c.identity.empty()) return fail("no identity line");
  // An identity is always needed, plus at least one of key or password.
  if (c.key.empty() && c.password.empty()) return fail("no key or password line");
  out = std::move(c);
  return true;
}

// Refuses the file before opening it unless it exists, is a regular file, is owned by the
// effective user and grants group and others nothing; `file` is set only after a successful parse.
bool ReadKeyFile(const std::string& path, Credentials& out, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "key file " + path + ": " + std::strerror(errno);
    return false;
  }
  char mode[8];
  // Formatted as four octal digits, such as 0644, for the message only.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (!S_ISREG(st.st_mode)) {
    error = "key file " + path + " is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = "key file " + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
            "): only its owner may use it";
    return false;
  }
  // 077 covers every group and other bit: 0600 and 0400 pass, 0640 and 0604 fail.
  if (st.st_mode & 077) {
    error = "key file " + path + " may be read or written by others (mode " + mode +
            "): make it the owner's alone with chmod 600 " + path;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "key file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  if (!ParseKeyFile(text.str(), out, why)) {
    error = "key file " + path + ", " + why;
    return false;
  }
  out.file = path;
  return true;
}

// kRaw and kAuto return the key unchanged. kHexText returns lowercase hex text plus a NUL: {0xA5,
// 0x01} becomes 'a','5','0','1',0, and a 32-byte key becomes 65 bytes.
std::vector<std::uint8_t> PskBytes(const std::vector<std::uint8_t>& key, PskForm form) {
  if (form != PskForm::kHexText) return key;
  static const char kDigits[] = "0123456789abcdef";
  std::vector<std::uint8_t> text;
  for (std::uint8_t b : key) {
    text.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
    text.push_back(static_cast<std::uint8_t>(kDigits[b & 15]));
  }
  text.push_back(0);
  return text;
}

// ---------------------------------------------------------------------------------
// The channel. A BIO of our own holds what came in and what is to go out as chunks, so
// that a datagram stays one datagram both ways; the library never touches a socket.

namespace {

// OpenSSL cipher-list syntax, used unless SetSuites replaces it.
constexpr char kDefaultSuites[] =
    "PSK-AES128-GCM-SHA256:PSK-AES128-CBC-SHA256:PSK-AES128-CCM";
// Used both as the DTLS link MTU that Start sets and as the answer to the library's MTU queries.
constexpr long kMtu = 1400;

// The state behind each channel's BIO. `datagram` chooses how ChunkRead consumes `in`, and
// `inOffset` matters only on a stream. Each ChunkWrite call adds one element to `out`, so under
// DTLS each element is one datagram.
struct Chunks {
  bool datagram = false;
  std::deque<std::vector<std::uint8_t>> in;
  std::size_t inOffset = 0;  // of the front chunk, on a stream
  std::vector<std::vector<std::uint8_t>> out;
};

// Always takes the whole buffer and never sets a retry flag, so writes never stall; bytes wait in
// `out` until TakeOutput.
int ChunkWrite(BIO* bio, const char* data, int length) {
  auto* c = static_cast<Chunks*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  c->out.emplace_back(reinterpret_cast<const std::uint8_t*>(data),
                      reinterpret_cast<const std::uint8_t*>(data) + length);
  return length;
}

// An empty queue sets the retry-read flag and returns -1, which the library reports as
// SSL_ERROR_WANT_READ; Handshake then returns 0 and Read returns true.
int ChunkRead(BIO* bio, char* data, int length) {
  auto* c = static_cast<Chunks*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (c->in.empty()) {
    BIO_set_retry_read(bio);
    return -1;
  }
  auto& front = c->in.front();
  if (c->datagram) {
    // A datagram is read whole or its rest is lost, as from a socket.
    const int n = std::min(length, static_cast<int>(front.size()));
    std::memcpy(data, front.data(), static_cast<std::size_t>(n));
    c->in.pop_front();
    return n;
  }
  // Stream mode: with a 100-byte front chunk and a 30-byte request, 30 bytes are copied and the
  // offset becomes 30. Later reads continue from there, and the chunk is popped when the offset
  // reaches 100.
  const std::size_t left = front.size() - c->inOffset;
  const std::size_t n = std::min(static_cast<std::size_t>(length), left);
  std::memcpy(data, front.data() + c->inOffset, n);
  c->inOffset += n;
  if (c->inOffset == front.size()) {
    c->in.pop_front();
    c->inOffset = 0;
  }
  return static_cast<int>(n);
}

long ChunkCtrl(BIO* bio, int cmd, long, void*) {
  auto* c = static_cast<Chunks*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      // Counts only what is left of the front chunk, not the whole queue.
      return c->in.empty() ? 0 : static_cast<long>(c->in.front().size() - c->inOffset);
    case BIO_CTRL_WPENDING:
      return 0;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return kMtu;
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
      // 20 for IPv4 plus 8 for UDP.
      return 28;  // IPv4 and UDP headers
    case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT:
    case BIO_CTRL_DGRAM_SET_CONNECTED:
    case BIO_CTRL_DGRAM_MTU_EXCEEDED:
      return 0;
    default:
      return 0;
  }
}

// Marks the BIO ready; its Chunks pointer is attached later in Start.
int ChunkCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Built once, on first call, and shared by every channel; function-local static initialization
// runs once even if callers race.
BIO_METHOD* ChunkMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hartip chunks");
    BIO_meth_set_write(m, ChunkWrite);
    BIO_meth_set_read(m, ChunkRead);
    BIO_meth_set_ctrl(m, ChunkCtrl);
    BIO_meth_set_create(m, ChunkCreate);
    return m;
  }();
  return method;
}

}  // namespace

// `chunks` is the BIO's data and the Impl itself is the SSL app data, so the Impl must outlive
// `ssl`; the destructor frees `ssl` first.
struct CSecureChannel::Impl {
  Role role;
  Chunks chunks;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::string identity;
  std::vector<std::uint8_t> psk;
  PskLookup lookup;
  std::string suites = kDefaultSuites;
  std::function<void(const std::string&)> trace;
  bool peerClosed = false;

  static Impl* Of(SSL* ssl) { return static_cast<Impl*>(SSL_get_app_data(ssl)); }

  // Returns 0, which aborts the handshake, when the identity with its NUL or the PSK does not fit
  // the library's buffers. The identity is copied with its terminating NUL.
  static unsigned ClientPsk(SSL* ssl, const char*, char* identity, unsigned maxIdentity,
                            unsigned char* psk, unsigned maxPsk) {
    Impl* self = Of(ssl);
    if (self->identity.size() + 1 > maxIdentity || self->psk.size() > maxPsk) return 0;
    std::memcpy(identity, self->identity.c_str(), self->identity.size() + 1);
    std::memcpy(psk, self->psk.data(), self->psk.size());
    return static_cast<unsigned>(self->psk.size());
  }

  // Returns 0 when there is no lookup or identity, or when the lookup has no key or a key too long
  // for `maxPsk`. The trace names the identity, never a key.
  static unsigned ServerPsk(SSL* ssl, const char* identity, unsigned char* psk, unsigned maxPsk) {
    Impl* self = Of(ssl);
    if (!self->lookup || !identity) return 0;
    const auto key = self->lookup(identity);
    if (!key || key->size() > maxPsk) {
      if (self->trace) self->trace(std::string("no key for identity '") + identity + "'");
      return 0;  // the library answers "unknown PSK identity"
    }
    std::memcpy(psk, key->data(), key->size());
    return static_cast<unsigned>(key->size());
  }

  // For alerts `ret` holds the alert code; loop steps report the state name, and the end of the
  // handshake reports the version and suite.
  static void Info(const SSL* ssl, int where, int ret) {
    Impl* self = Of(const_cast<SSL*>(ssl));
    if (!self->trace) return;
    if (where & SSL_CB_ALERT) {
      self->trace(std::string(where & SSL_CB_READ ? "alert received: " : "alert sent: ") +
                  SSL_alert_desc_string_long(ret));
    } else if (where & SSL_CB_LOOP) {
      self->trace(SSL_state_string_long(ssl));
    } else if (where & SSL_CB_HANDSHAKE_DONE) {
      self->trace(std::string("done, ") + SSL_get_version(ssl) + " " +
                  SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)));
    }
  }
};

// Only records role and mode; no library objects exist until Start.
CSecureChannel::CSecureChannel(Role role, bool datagram) : impl_(std::make_unique<Impl>()) {
  impl_->role = role;
  impl_->chunks.datagram = datagram;
}

CSecureChannel::~CSecureChannel() {
  if (impl_->ssl) SSL_free(impl_->ssl);  // frees its BIO
  if (impl_->ctx) SSL_CTX_free(impl_->ctx);
  // Wipes the PSK bytes before the vector releases its memory.
  OPENSSL_cleanse(impl_->psk.data(), impl_->psk.size());
}

void CSecureChannel::SetClientPsk(const std::string& identity, std::vector<std::uint8_t> psk) {
  impl_->identity = identity;
  impl_->psk = std::move(psk);
}

void CSecureChannel::SetServerPsk(PskLookup lookup) {
  impl_->lookup = std::move(lookup);
}

void CSecureChannel::SetSuites(const std::string& suites) {
  impl_->suites = suites;
}

void CSecureChannel::SetTrace(std::function<void(const std::string&)> trace) {
  impl_->trace = std::move(trace);
}

// Picks the method from role and mode and pins both the minimum and maximum version to 1.2. On a
// failure after SSL_CTX_new, `ctx` is kept and the destructor frees it.
bool CSecureChannel::Start(std::string& error) {
  Impl& m = *impl_;
  const bool dgram = m.chunks.datagram;
  const bool client = m.role == Role::kClient;
  const SSL_METHOD* method = dgram ? (client ? DTLS_client_method() : DTLS_server_method())
                                   : (client ? TLS_client_method() : TLS_server_method());
  m.ctx = SSL_CTX_new(method);
  if (!m.ctx) {
    error = "cannot set up TLS";
    return false;
  }
  // The HART-IP suites are TLS 1.2 suites; DTLS 1.2 is their datagram form.
  SSL_CTX_set_min_proto_version(m.ctx, dgram ? DTLS1_2_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(m.ctx, dgram ? DTLS1_2_VERSION : TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(m.ctx, m.suites.c_str()) != 1) {
    error = "no cipher suite of '" + m.suites + "' is available";
    // Clears the queue so a later NoteFailure does not report this setup error as a handshake
    // failure.
    ERR_clear_error();
    return false;
  }
  if (client)
    SSL_CTX_set_psk_client_callback(m.ctx, &Impl::ClientPsk);
  else
    SSL_CTX_set_psk_server_callback(m.ctx, &Impl::ServerPsk);
  SSL_CTX_set_info_callback(m.ctx, &Impl::Info);
  // A session is opened whole each time: no tickets for resuming it.
  SSL_CTX_set_options(m.ctx, SSL_OP_NO_TICKET);
  m.ssl = SSL_new(m.ctx);
  if (!m.ssl) {
    error = "cannot set up TLS";
    return false;
  }
  // Must come before any handshake call, since the callbacks fetch the Impl through this pointer.
  SSL_set_app_data(m.ssl, &m);
  BIO* bio = BIO_new(ChunkMethod());
  BIO_set_data(bio, &m.chunks);
  SSL_set_bio(m.ssl, bio, bio);
  if (dgram) {
    // Stops DTLS from asking the BIO for the path MTU and fixes it at kMtu.
    SSL_set_options(m.ssl, SSL_OP_NO_QUERY_MTU);
    DTLS_set_link_mtu(m.ssl, kMtu);
  }
  if (client)
    SSL_set_connect_state(m.ssl);
  else
    SSL_set_accept_state(m.ssl);
  return true;
}

// An empty call is ignored. Each call is one queue element, so in datagram mode each call must be
// one whole datagram.
void CSecureChannel::Feed(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;
  impl_->chunks.in.emplace_back(bytes, bytes + length);
}

// Takes the reason of the last queued error. The detail is its reason string, else the full error
// text, or empty when nothing was queued. The queue is then cleared and the reason mapped to a
// category: a server rejecting the identity shows up as SSL_R_TLSV1_ALERT_UNKNOWN_PSK_IDENTITY,
// giving kUnknownIdentity. Reasons not listed become kOther.
void CSecureChannel::NoteFailure() {
  const unsigned long e = ERR_peek_last_error();
  const int reason = ERR_GET_REASON(e);
  char text[256] = "";
  if (e) ERR_error_string_n(e, text, sizeof text);
  detail_ = e ? ERR_reason_error_string(e) ? ERR_reason_error_string(e) : text : "";
  ERR_clear_error();
  switch (reason) {
    case SSL_R_SSLV3_ALERT_BAD_RECORD_MAC:
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
    case SSL_R_DIGEST_CHECK_FAILED:
      failure_ = SecureFailure::kWrongKey;
      break;
    case SSL_R_TLSV1_ALERT_UNKNOWN_PSK_IDENTITY:
    case SSL_R_PSK_IDENTITY_NOT_FOUND:
      failure_ = SecureFailure::kUnknownIdentity;
      break;
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_WRONG_CIPHER_RETURNED:
      failure_ = SecureFailure::kSuiteMismatch;
      break;
    default:
      failure_ = SecureFailure::kOther;
      break;
  }
}

// Success and failure both stick: later calls return 1 or -1 without touching the library. After
// each call the caller should TakeOutput, since handshake records pile up in `out`.
int CSecureChannel::Handshake() {
  if (established_) return 1;
  if (failure_ != SecureFailure::kNone) return -1;
  ERR_clear_error();
  const int r = SSL_do_handshake(impl_->ssl);
  if (r == 1) {
    established_ = true;
    return 1;
  }
  const int e = SSL_get_error(impl_->ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
  NoteFailure();
  // A close_notify during the handshake overrides the category from NoteFailure with kClosed; the
  // detail stays.
  if (e == SSL_ERROR_ZERO_RETURN) failure_ = SecureFailure::kClosed;
  return -1;
}

// Only after the handshake. True only when one SSL_write takes every byte; the record then waits
// in `out`.
bool CSecureChannel::Write(const std::uint8_t* bytes, std::size_t length) {
  if (!established_) return false;
  ERR_clear_error();
  return SSL_write(impl_->ssl, bytes, static_cast<int>(length)) == static_cast<int>(length);
}

// Calls SSL_read until input runs out, appending one element of at most 16384 bytes per record
// read. True means it is waiting for more input. After the peer's close_notify `peerClosed` makes
// every later call return false.
bool CSecureChannel::Read(std::vector<std::vector<std::uint8_t>>& out) {
  if (!established_ || impl_->peerClosed) return false;
  std::vector<std::uint8_t> buffer(16384);
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(impl_->ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) {
      out.emplace_back(buffer.begin(), buffer.begin() + n);
      continue;
    }
    const int e = SSL_get_error(impl_->ssl, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
    if (e == SSL_ERROR_ZERO_RETURN) {
      impl_->peerClosed = true;
      return false;
    }
    // A datagram that does not decrypt is dropped by DTLS itself; anything that ends
    // up here ends the channel.
    NoteFailure();
    return false;
  }
}

// The swap returns everything queued and leaves `out` empty for new records.
std::vector<std::vector<std::uint8_t>> CSecureChannel::TakeOutput() {
  std::vector<std::vector<std::uint8_t>> out;
  out.swap(impl_->chunks.out);
  return out;
}

// Only on an established session; close_notify lands in `out`, so TakeOutput is still needed.
void CSecureChannel::Shutdown() {
  if (impl_->ssl && established_) SSL_shutdown(impl_->ssl);
  ERR_clear_error();
}

// -1 on a stream, once established, before Start, or when no retransmit timer is running. A
// timeout of 1 s and 500000 us gives 1500 ms.
int CSecureChannel::TimerMs() const {
  if (!impl_->chunks.datagram || established_ || !impl_->ssl) return -1;
  timeval tv{};
  if (!DTLSv1_get_timeout(impl_->ssl, &tv)) return -1;
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// When a handshake datagram is due, the library writes it again into `out`.
void CSecureChannel::OnTimer() {
  if (impl_->chunks.datagram && impl_->ssl) DTLSv1_handle_timeout(impl_->ssl);
}

std::string CSecureChannel::protocol() const {
  // Empty before Start.
  return impl_->ssl ? SSL_get_version(impl_->ssl) : "";
}

std::string CSecureChannel::suite() const {
  // Empty before Start and while no cipher has been chosen.
  const SSL_CIPHER* c = impl_->ssl ? SSL_get_current_cipher(impl_->ssl) : nullptr;
  return c ? SSL_CIPHER_get_name(c) : "";
}

}  // namespace hartip
