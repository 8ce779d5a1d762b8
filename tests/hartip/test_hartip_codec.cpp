// The HART-IP header and stream framing against messages written out byte by byte
// from the published layout: version, message type, message id, status, sequence
// number (2 bytes, big-endian), byte count (2 bytes, big-endian, header included).
#include <gtest/gtest.h>

#include <vector>

#include "HartIp.h"
#include "HartIpLink.h"

namespace {

using hartip::MessageId;
using hartip::MessageType;
using Bytes = std::vector<std::uint8_t>;

TEST(HartIpHeader, MessagesMatchHandWrittenBytes) {
  // Session initiate, sequence 0x1234, primary master, inactivity 60000 ms = 0x0000EA60.
  const Bytes initiate = {0x01, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x0D,
                          0x01, 0x00, 0x00, 0xEA, 0x60};
  // SessionInitiateBody must give five body bytes: kPrimaryMaster as 0x01, then 60000 as
  // big-endian 00 00 EA 60. With the 8-byte header, that makes a byte count of 13, or 0x0D.
  const auto body = hartip::SessionInitiateBody(hartip::kPrimaryMaster, 60000);
  EXPECT_EQ(hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 0, 0x1234,
                           body.data(), body.size()),
            initiate);
  // Keep-alive and session close carry nothing beyond the header.
  EXPECT_EQ(hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 0, 0x0102),
            (Bytes{0x01, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x08}));
  // Sequence 0xFFFF checks that the top of the 16-bit range is written whole, high byte first, in
  // the same header slots as any other number.
  EXPECT_EQ(hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, 0, 0xFFFF),
            (Bytes{0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x08}));
  // Pass-through of command 0 to polling address 0, short frame 02 80 00 00 82.
  const Bytes frame = {0x02, 0x80, 0x00, 0x00, 0x82};
  // Sequence 0x0300 checks the byte order: 03 comes before 00. The byte count is 8 header bytes
  // plus the 5 frame bytes, which is 0x0D.
  EXPECT_EQ(hartip::Encode(MessageType::kRequest, MessageId::kPassThrough, 0, 0x0300, frame.data(),
                           frame.size()),
            (Bytes{0x01, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x0D, 0x02, 0x80, 0x00, 0x00, 0x82}));
}

TEST(HartIpHeader, DecodesHandWrittenResponse) {
  // A response to a session initiate with status 8 (time changed), sequence 0xABCD.
  const Bytes r = {0x01, 0x01, 0x00, 0x08, 0xAB, 0xCD, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x75, 0x30};
  const auto m = hartip::ParseDatagram(r.data(), r.size());
  // ASSERT stops the test on a rejected datagram, so the dereferences below never touch an empty
  // result.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.type, MessageType::kResponse);
  EXPECT_EQ(m->header.id, MessageId::kSessionInitiate);
  EXPECT_EQ(m->header.status, 8);
  EXPECT_EQ(m->header.sequence, 0xABCD);
  EXPECT_EQ(m->header.byteCount, 13);
  // The body is 01 00 00 75 30. After the first byte, the four bytes read big-endian as 0x7530,
  // which is 30000.
  EXPECT_EQ(hartip::InactivityOf(m->body), 30000u);
}

TEST(HartIpHeader, RejectsDatagramsThatAreNoMessage) {
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"short header", {0x01, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00}},
      {"version 3", {0x03, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x08}},
      {"version 0", {0x00, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x08}},
      {"count below header", {0x01, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x07}},
      {"count beyond datagram", {0x01, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x09}},
      {"count short of datagram", {0x01, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00}},
  };
  // The datagram must hold exactly byte count bytes. A count of 9 with 8 bytes present fails, and
  // so does a count of 8 with 9 present, so extra bytes are not ignored.
  for (const auto& c : cases) EXPECT_FALSE(hartip::ParseDatagram(c.bytes.data(), c.bytes.size())) << c.what;
}

TEST(HartIpStream, MessagesComeOutWhateverTheReadsCut) {
  const Bytes a = {0x01, 0x01, 0x02, 0x00, 0x00, 0x07, 0x00, 0x08};
  const Bytes b = {0x01, 0x01, 0x03, 0x00, 0x00, 0x08, 0x00, 0x0D, 0x06, 0x80, 0x00, 0x00, 0x84};
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  // The piece sizes cut inside the first header (1, 2, 3, 7), exactly at its end (8), inside the
  // second message (9, 13) and beyond the whole 21-byte stream (21).
  for (std::size_t piece : {1u, 2u, 3u, 7u, 8u, 9u, 13u, 21u}) {
    hartip::CStreamReader reader;
    std::vector<hartip::Message> out;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // std::min keeps the last piece inside the stream. For example, pieces of 8 over 21 bytes
      // feed 8, then 8, then 5.
      reader.Feed(stream.data() + at, std::min(piece, stream.size() - at));
      while (auto m = reader.Next()) out.push_back(*m);
    }
    ASSERT_EQ(out.size(), 2u) << "pieces of " << piece;
    EXPECT_EQ(out[0].header.sequence, 7);
    EXPECT_TRUE(out[0].body.empty());
    EXPECT_EQ(out[1].header.sequence, 8);
    EXPECT_EQ(out[1].body, (Bytes{0x06, 0x80, 0x00, 0x00, 0x84}));
    // A held() of zero shows that no byte is kept back once both messages are out.
    EXPECT_EQ(reader.held(), 0u);
  }
}

TEST(HartIpStream, AHeaderNoMessageCanHaveBreaksTheStream) {
  hartip::CStreamReader reader;
  const Bytes bad = {0x01, 0x01, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF};  // 65535 bytes
  reader.Feed(bad.data(), bad.size());
  // The header alone is enough to reject the message: Next returns nothing without waiting for
  // 65535 bytes, and the reader is marked broken.
  EXPECT_FALSE(reader.Next());
  EXPECT_TRUE(reader.broken());
  const Bytes good = {0x01, 0x01, 0x02, 0x00, 0x00, 0x07, 0x00, 0x08};
  reader.Feed(good.data(), good.size());
  // Once broken, the reader stays broken. Even a well-formed 8-byte message fed afterwards comes
  // out as nothing.
  EXPECT_FALSE(reader.Next());
}

// What broke a stream is said: the version, or a length no message can have.
TEST(HartIpStream, SaysWhatBrokeIt) {
  const struct {
    Bytes header;
    const char* reason;
  } cases[] = {
      {{0x03, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x08}, "a message of version 3 where 1 belongs"},
      {{0x01, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x04},
       "a message length of 4 bytes, shorter than its header"},
      {{0x01, 0x01, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF},
       "a message length of 65535 bytes, longer than the 272 a message may have"},
  };
  // Each reason names the value taken from the header: version byte 3, count 0x0004 = 4, and count
  // 0xFFFF = 65535.
  for (const auto& c : cases) {
    hartip::CStreamReader reader;
    // A fresh reader has an empty reason, so the text below can only come from the break.
    EXPECT_TRUE(reader.brokenReason().empty());
    reader.Feed(c.header.data(), c.header.size());
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.broken());
    EXPECT_EQ(reader.brokenReason(), c.reason);
  }
}

TEST(HartIpFrame, FindsTheFrameBehindPreambles) {
  // Long-frame command 1 request to 26 08 5A 00 01: 82 A6 08 5A 00 01 01 00 checksum.
  Bytes line(10, 0xFF);
  // The check byte 0x76 is the XOR of the eight bytes before it: 82^A6^08^5A^00^01^01^00.
  const Bytes frame = {0x82, 0xA6, 0x08, 0x5A, 0x00, 0x01, 0x01, 0x00, 0x76};
  line.insert(line.end(), frame.begin(), frame.end());
  line.insert(line.end(), {0xFF, 0xFF});
  std::size_t start = 0, length = 0;
  // FindFrame must skip the ten 0xFF preambles and report start 10 and length 9, leaving out the
  // two trailing 0xFF bytes.
  ASSERT_TRUE(hartip::FindFrame(line.data(), line.size(), start, length));
  EXPECT_EQ(start, 10u);
  EXPECT_EQ(length, frame.size());
  // 15 bytes hold the ten preambles and only the first five frame bytes, so the frame is
  // incomplete and FindFrame must fail.
  EXPECT_FALSE(hartip::FindFrame(line.data(), 15, start, length));  // cut short
}

TEST(HartIpUrl, ParsesHostsPortsAndTransports) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool tcp;
  } cases[] = {
      {"hartip://gw1", true, "gw1", 5094, false},
      {"hartip://10.0.0.7:20004", true, "10.0.0.7", 20004, false},
      {"hartip+tcp://gw1.plant.local:5094", true, "gw1.plant.local", 5094, true},
      {"hartip+tcp://[fe80::1]:6000", true, "fe80::1", 6000, true},
      {"hartip://[::1]", true, "::1", 5094, false},
      {"hartip://", false, "", 0, false},
      {"hartip://gw1:", false, "", 0, false},
      {"hartip://gw1:0", false, "", 0, false},
      {"hartip://gw1:70000", false, "", 0, false},
      {"hartip://gw1:12x", false, "", 0, false},
      {"http://gw1", false, "", 0, false},
  };
  // A URL without a port gets 5094, and "hartip+tcp" selects TCP. Brackets around an IPv6 host are
  // stripped. Empty, 0, 70000 and non-digit ports are rejected, and so is any other scheme.
  for (const auto& c : cases) {
    HartIpTarget t;
    std::string error;
    // ASSERT stops at the first case whose success differs from what is expected, and prints the
    // error text the parser gave.
    ASSERT_EQ(ParseHartIpUrl(c.text, t, error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      // Every rejection must come with a non-empty message, so a failed parse can always be
      // reported.
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
    EXPECT_EQ(t.tcp, c.tcp) << c.text;
  }
}

}  // namespace
