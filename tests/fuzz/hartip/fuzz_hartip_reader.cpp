// Fuzz target of the HART-IP message reader: any bytes, cut into reads of any size,
// must give the same messages as the whole stream at once, each message must be the
// bytes it came from, and a datagram parse must agree with the stream on one message.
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

  std::size_t start = 0, frameLength = 0;
  if (hartip::FindFrame(bytes, length, start, frameLength)) Check(start + frameLength <= length);
  return 0;
}
