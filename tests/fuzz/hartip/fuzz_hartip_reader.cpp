// Fuzz target of the HART-IP message reader: any bytes, cut into reads of any size,
// must give the same messages as the whole stream at once, each message must be the
// bytes it came from, and a datagram parse must agree with the stream on one message.
// Liveness: an answer laid out here from the published header (version 1, type 1, id 3,
// status, sequence number, byte count, both big-endian) behind whole messages, cut into
// the same pieces, comes out whole and is the link's answer for its number only.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "HartIp.h"

namespace {

std::vector<std::uint8_t> Reencode(const hartip::Message& m) {
  std::vector<std::uint8_t> out(hartip::kHeaderSize);
  hartip::EncodeHeader(m.header, out.data());
  out.insert(out.end(), m.body.begin(), m.body.end());
  return out;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = (data[0] % 16) + 1;
  const std::uint8_t* bytes = data + 1;
  const std::size_t length = size - 1;

  hartip::CStreamReader whole;
  whole.Feed(bytes, length);
  std::vector<std::vector<std::uint8_t>> expected;
  std::size_t consumed = 0;
  while (auto m = whole.Next()) {
    const auto raw = Reencode(*m);
    Check(raw.size() == m->header.byteCount);
    Check(consumed + raw.size() <= length);
    Check(std::equal(raw.begin(), raw.end(), bytes + consumed));
    consumed += raw.size();
    expected.push_back(raw);
  }

  hartip::CStreamReader pieces;
  std::vector<std::vector<std::uint8_t>> got;
  for (std::size_t at = 0; at < length; at += piece) {
    pieces.Feed(bytes + at, std::min(piece, length - at));
    while (auto m = pieces.Next()) got.push_back(Reencode(*m));
  }
  Check(got == expected);
  Check(pieces.broken() == whole.broken());

  if (auto d = hartip::ParseDatagram(bytes, length)) {
    Check(Reencode(*d) == std::vector<std::uint8_t>(bytes, bytes + length));
    if (length <= hartip::kMaxMessage) Check(expected.size() == 1 && expected[0].size() == length);
  }

  // Behind a stream of whole messages (or on its own) the answer must come out whole.
  const std::size_t bodyLength = std::min<std::size_t>(length, hartip::kMaxMessage - 8);
  const auto sequence = static_cast<std::uint16_t>(data[0] << 8 | (length & 0xFF));
  const std::size_t count = 8 + bodyLength;
  std::vector<std::uint8_t> answer{0x01, 0x01, 0x03, 0x00, static_cast<std::uint8_t>(sequence >> 8),
                                   static_cast<std::uint8_t>(sequence & 0xFF),
                                   static_cast<std::uint8_t>(count >> 8),
                                   static_cast<std::uint8_t>(count & 0xFF)};
  answer.insert(answer.end(), bytes, bytes + bodyLength);
  std::vector<std::uint8_t> stream;
  if (!whole.broken() && whole.held() == 0) stream.assign(bytes, bytes + length);
  const std::size_t before = stream.empty() ? 0 : expected.size();
  stream.insert(stream.end(), answer.begin(), answer.end());
  hartip::CStreamReader live;
  std::vector<hartip::Message> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    live.Feed(stream.data() + at, std::min(piece, stream.size() - at));
    while (auto m = live.Next()) out.push_back(std::move(*m));
  }
  Check(!live.broken() && out.size() == before + 1 && Reencode(out.back()) == answer);
  Check(hartip::Classify(out.back().header, sequence) == hartip::Verdict::kAnswer);
  Check(hartip::Classify(out.back().header, static_cast<std::uint16_t>(sequence + 1)) ==
        hartip::Verdict::kIgnore);

  std::size_t start = 0, frameLength = 0;
  if (hartip::FindFrame(bytes, length, start, frameLength)) Check(start + frameLength <= length);
  return 0;
}
