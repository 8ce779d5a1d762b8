// HART-IP messages (version 1, no security layer): the 8-byte header, the messages a
// client sends, and a reader that cuts a byte stream (TCP) or a datagram (UDP) into
// messages by their byte count. Plain bytes in and out; no sockets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hartip {

inline constexpr std::uint16_t kDefaultPort = 5094;
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;
// The longest message either side sends: a header and one HART frame (delimiter, five
// address bytes, command, count, 255 data bytes, checksum). Anything longer in a
// stream means we lost the message boundaries.
inline constexpr std::size_t kMaxMessage = kHeaderSize + 264;

enum class MessageType : std::uint8_t {
  kRequest = 0,
  kResponse = 1,
  kPublish = 2,
  kError = 3,
  kNak = 15,
};

enum class MessageId : std::uint8_t {
  kSessionInitiate = 0,
  kSessionClose = 1,
  kKeepAlive = 2,
  kPassThrough = 3,  // one HART frame, delimiter to checksum
  kDiscovery = 128,
};

// Master type in the session initiate payload.
inline constexpr std::uint8_t kPrimaryMaster = 1;

struct Header {
  std::uint8_t version = kVersion;
  MessageType type = MessageType::kRequest;
  MessageId id = MessageId::kKeepAlive;
  std::uint8_t status = 0;
  std::uint16_t sequence = 0;
  std::uint16_t byteCount = kHeaderSize;  // header included
};

struct Message {
  Header header;
  std::vector<std::uint8_t> body;
};

void EncodeHeader(const Header& header, std::uint8_t* out);
// False when fewer than 8 bytes, another version, or a byte count below the header.
bool DecodeHeader(const std::uint8_t* bytes, std::size_t length, Header& out);

// A whole message with its byte count set from the body.
std::vector<std::uint8_t> Encode(MessageType type, MessageId id, std::uint8_t status,
                                 std::uint16_t sequence, const std::uint8_t* body = nullptr,
                                 std::size_t bodyLength = 0);
// The session initiate body: master type, then the inactivity close time (ms, big-endian).
std::vector<std::uint8_t> SessionInitiateBody(std::uint8_t masterType, std::uint32_t inactivityMs);
// The inactivity time out of a session initiate body; nullopt when it is too short.
std::optional<std::uint32_t> InactivityOf(const std::vector<std::uint8_t>& body);

// One datagram holds one message; its byte count must match the datagram.
std::optional<Message> ParseDatagram(const std::uint8_t* bytes, std::size_t length);

// Cuts a TCP stream into messages however the reads split it.
class CStreamReader {
 public:
  // Adds bytes as they were read.
  void Feed(const std::uint8_t* bytes, std::size_t length);
  // The next complete message, if one is held. Once the stream is broken (a header no
  // message can have) nothing more comes out: the connection must be dropped.
  std::optional<Message> Next();
  bool broken() const { return broken_; }
  // What broke the stream, in words ("version 3 where 1 belongs"); empty while whole.
  const std::string& brokenReason() const { return brokenReason_; }
  std::size_t held() const { return buffer_.size() - start_; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  bool broken_ = false;
  std::string brokenReason_;
};

// What a client makes of a message from the server while the pass-through numbered
// `expected` waits for its answer.
enum class Verdict {
  kIgnore,       // anything else: keep-alive and close answers, other numbers, publishes
  kAnswer,       // the answer to the pass-through under way
  kSessionOver,  // the server ended the session, or refuses the pass-through under way
};
Verdict Classify(const Header& header, std::uint16_t expected);

// Where the HART frame in `bytes` starts (after any preamble bytes) and how long it
// is by its own byte count; false when no complete frame is there.
bool FindFrame(const std::uint8_t* bytes, std::size_t length, std::size_t& start,
               std::size_t& frameLength);

}  // namespace hartip
