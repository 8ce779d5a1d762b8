/*
 * Packs and unpacks the 8-byte HART-IP header, with sequence and byte count big-endian, and builds
 * whole messages and the session initiate body. Received bytes are cut into messages in one of two
 * ways: ParseDatagram takes exactly one message per datagram, and CStreamReader gathers stream
 * reads through Feed while Next takes one message at a time by the header's byte count. Classify
 * sorts a server message against the pass-through number being awaited. FindFrame locates the HART
 * frame after its preamble bytes.
 */
#include "HartIp.h"

#include <cstring>

namespace hartip {

void EncodeHeader(const Header& h, std::uint8_t* out) {
  out[0] = h.version;
  out[1] = static_cast<std::uint8_t>(h.type);
  out[2] = static_cast<std::uint8_t>(h.id);
  out[3] = h.status;
  // Big-endian: sequence 0x1234 gives out[4] = 0x12 and out[5] = 0x34.
  out[4] = static_cast<std::uint8_t>(h.sequence >> 8);
  out[5] = static_cast<std::uint8_t>(h.sequence & 0xFF);
  out[6] = static_cast<std::uint8_t>(h.byteCount >> 8);
  out[7] = static_cast<std::uint8_t>(h.byteCount & 0xFF);
}

bool DecodeHeader(const std::uint8_t* b, std::size_t length, Header& out) {
  if (length < kHeaderSize || b[0] != kVersion) return false;
  out.version = b[0];
  out.type = static_cast<MessageType>(b[1]);
  out.id = static_cast<MessageId>(b[2]);
  out.status = b[3];
  out.sequence = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  out.byteCount = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  // A byte count below 8 cannot cover its own header. The fields are still written into `out` when
  // this returns false.
  return out.byteCount >= kHeaderSize;
}

std::vector<std::uint8_t> Encode(MessageType type, MessageId id, std::uint8_t status,
                                 std::uint16_t sequence, const std::uint8_t* body,
                                 std::size_t bodyLength) {
  std::vector<std::uint8_t> out(kHeaderSize + bodyLength);
  Header h;
  h.type = type;
  h.id = id;
  h.status = status;
  h.sequence = sequence;
  // The count includes the header: a 5-byte body gives 13.
  h.byteCount = static_cast<std::uint16_t>(out.size());
  EncodeHeader(h, out.data());
  if (bodyLength > 0) std::memcpy(out.data() + kHeaderSize, body, bodyLength);
  return out;
}

std::vector<std::uint8_t> SessionInitiateBody(std::uint8_t masterType, std::uint32_t ms) {
  return {masterType, static_cast<std::uint8_t>(ms >> 24), static_cast<std::uint8_t>(ms >> 16),
          static_cast<std::uint8_t>(ms >> 8), static_cast<std::uint8_t>(ms)};
}

std::optional<std::uint32_t> InactivityOf(const std::vector<std::uint8_t>& b) {
  // The master type plus four time bytes are needed; any bytes after them are ignored.
  if (b.size() < 5) return std::nullopt;
  return (std::uint32_t{b[1]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 8) |
         std::uint32_t{b[4]};
}

std::optional<Message> ParseDatagram(const std::uint8_t* bytes, std::size_t length) {
  Message m;
  // A datagram longer or shorter than its byte count is refused whole, not cut.
  if (!DecodeHeader(bytes, length, m.header) || m.header.byteCount != length) return std::nullopt;
  m.body.assign(bytes + kHeaderSize, bytes + length);
  return m;
}

void CStreamReader::Feed(const std::uint8_t* bytes, std::size_t length) {
  if (broken_ || length == 0) return;
  // Taken messages are dropped before the buffer grows.
  if (start_ > 0) {
    // The consumed prefix is erased only here, so Next merely advances start_ and stays cheap.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + length);
}

std::optional<Message> CStreamReader::Next() {
  if (broken_) return std::nullopt;
  const std::size_t held = buffer_.size() - start_;
  if (held < kHeaderSize) return std::nullopt;
  Message m;
  const std::uint8_t* at = buffer_.data() + start_;
  if (!DecodeHeader(at, held, m.header) || m.header.byteCount > kMaxMessage) {
    // held is at least 8 here, so the count bytes exist even when DecodeHeader refused the header.
    const unsigned count = static_cast<unsigned>((at[6] << 8) | at[7]);
    brokenReason_ =
        at[0] != kVersion ? "a message of version " + std::to_string(at[0]) + " where " +
                                std::to_string(kVersion) + " belongs"
        : count < kHeaderSize
            ? "a message length of " + std::to_string(count) + " bytes, shorter than its header"
            : "a message length of " + std::to_string(count) + " bytes, longer than the " +
                  std::to_string(kMaxMessage) + " a message may have";
    broken_ = true;
    // Once broken, Feed and Next both return at once, so the held bytes are never needed again.
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  // The header is complete but the body is still arriving. start_ stays put, so the next call
  // rereads the same header.
  if (held < m.header.byteCount) return std::nullopt;
  m.body.assign(at + kHeaderSize, at + m.header.byteCount);
  start_ += m.header.byteCount;
  return m;
}

Verdict Classify(const Header& h, std::uint16_t expected) {
  // The server ends the session with a close of its own.
  if (h.id == MessageId::kSessionClose) return Verdict::kSessionOver;
  // Keep-alive answers, publishes (burst data, never an answer), answers to other numbers.
  if (h.id != MessageId::kPassThrough || h.sequence != expected ||
      h.type == MessageType::kRequest || h.type == MessageType::kPublish)
    return Verdict::kIgnore;
  // An error or a NAK in place of the answer: the server will not pass requests on.
  return h.type == MessageType::kResponse ? Verdict::kAnswer : Verdict::kSessionOver;
}

bool FindFrame(const std::uint8_t* bytes, std::size_t length, std::size_t& start,
               std::size_t& frameLength) {
  std::size_t i = 0;
  while (i < length && bytes[i] == 0xFF) ++i;
  if (i >= length) return false;
  // Bit 7 of the delimiter: five address bytes instead of one.
  const std::size_t a = (bytes[i] & 0x80) ? 5 : 1;
  // The count follows the delimiter, the address and the command: with a one-byte address it sits
  // at i + 3.
  const std::size_t countAt = i + a + 2;
  if (countAt >= length) return false;
  // Delimiter, address, command, count and checksum, plus the data: a short frame with 2 data
  // bytes gives 1 + 4 + 2 = 7.
  const std::size_t n = a + 4 + bytes[countAt];
  if (i + n > length) return false;
  start = i;
  frameLength = n;
  return true;
}

}  // namespace hartip
