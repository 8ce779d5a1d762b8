// HART-IP version 2 security: the credentials of a gateway's key file, and a TLS (TCP)
// or DTLS (UDP) channel with a pre-shared key that works on bytes handed in and out,
// so that the link (and the simulator's server) keep their own sockets and threads.
// A key never leaves this file's types: no message, trace or error quotes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hartip {

inline constexpr std::uint8_t kSecureVersion = 2;
// Session initiate status of a server that has no security set up for this version.
inline constexpr std::uint8_t kStatusSecurityNotInitialized = 9;
// A PSK is at least this long.
inline constexpr std::size_t kMinKeyBytes = 16;

// How the key becomes the PSK: its bytes, or its hexadecimal text and a NUL byte (what
// servers built on the open reference implementation take); kAuto tries raw, then the
// text after a failed handshake.
enum class PskForm { kAuto, kRaw, kHexText };
const char* PskFormName(PskForm form);

struct Credentials {
  std::string identity;
  std::vector<std::uint8_t> key;
  std::string password;  // SRP: read, but this build's OpenSSL use takes keys only
  PskForm pskForm = PskForm::kAuto;
  std::string file;  // where they came from, for messages
  bool present() const { return !identity.empty(); }
};

// The lines `identity NAME`, `key HEX`, `password TEXT`, `psk-form raw|hex-text`; blank
// lines and lines starting with # are skipped. False with `error` naming the line.
bool ParseKeyFile(const std::string& text, Credentials& out, std::string& error);
// Reads a key file, refusing one that another user owns or that group or others may
// read or write ("key file FILE is readable by others (mode 0644): chmod 600 FILE").
bool ReadKeyFile(const std::string& path, Credentials& out, std::string& error);
// The PSK for `form` (kAuto counts as raw).
std::vector<std::uint8_t> PskBytes(const std::vector<std::uint8_t>& key, PskForm form);

// Why a handshake failed, as far as the peer's alert tells.
enum class SecureFailure {
  kNone,
  kWrongKey,         // the records do not decrypt: the keys differ
  kUnknownIdentity,  // the server has no key for our identity
  kSuiteMismatch,    // no cipher suite both sides take
  kClosed,           // the peer went away during the handshake
  kTimeOut,          // the handshake did not finish in time
  kOther,            // anything else the library reported (in detail)
};

class CSecureChannel {
 public:
  enum class Role { kClient, kServer };
  // Datagrams: DTLS 1.2, each datagram handed in and out whole; else TLS 1.2 on a stream.
  CSecureChannel(Role role, bool datagram);
  ~CSecureChannel();
  CSecureChannel(const CSecureChannel&) = delete;
  CSecureChannel& operator=(const CSecureChannel&) = delete;

  // Client: the identity and the PSK; server: the key for an identity, none when unknown.
  void SetClientPsk(const std::string& identity, std::vector<std::uint8_t> psk);
  using PskLookup = std::function<std::optional<std::vector<std::uint8_t>>(const std::string&)>;
  void SetServerPsk(PskLookup lookup);
  // OpenSSL cipher list; the default is the HART-IP PSK suites with AES-128.
  void SetSuites(const std::string& suites);
  // Hears each handshake step in words ("write client hello"), never a key.
  void SetTrace(std::function<void(const std::string&)> trace);
  // Makes the library objects; false with `error`.
  bool Start(std::string& error);

  // Bytes from the network: a whole datagram, or any piece of the stream.
  void Feed(const std::uint8_t* bytes, std::size_t length);
  // Moves the handshake on: 1 done, 0 waits for more bytes, -1 failed.
  int Handshake();
  bool established() const { return established_; }
  // Encrypts one message (one record, one datagram over DTLS).
  bool Write(const std::uint8_t* bytes, std::size_t length);
  // Decrypted data that came in: each element one record (one message over DTLS; a
  // piece of the stream over TLS). False once the peer ended the channel or it failed.
  bool Read(std::vector<std::vector<std::uint8_t>>& out);
  // What is to be sent: datagrams, or pieces of the stream.
  std::vector<std::vector<std::uint8_t>> TakeOutput();
  // Sends the end of the channel (close_notify) into the output.
  void Shutdown();
  // DTLS: milliseconds until a handshake datagram is due again (-1: none); then
  // OnTimer re-sends it into the output.
  int TimerMs() const;
  void OnTimer();

  SecureFailure failure() const { return failure_; }
  const std::string& failureDetail() const { return detail_; }
  std::string protocol() const;  // "TLSv1.2", "DTLSv1.2"
  std::string suite() const;     // "PSK-AES128-GCM-SHA256"

  struct Impl;

 private:
  void NoteFailure();
  std::unique_ptr<Impl> impl_;
  bool established_ = false;
  SecureFailure failure_ = SecureFailure::kNone;
  std::string detail_;
};

}  // namespace hartip
