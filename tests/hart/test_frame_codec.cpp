/*
 * Checks byte-level framing. Request frames are written with ten FF preambles and two trailing FF.
 * Answers are found in received bytes under several conditions: too few preambles, noise ahead,
 * delivery in chunks, a wrong byte count, a bad check byte, and bytes after an accepted frame.
 * Each test starts a command, feeds bytes with Receive, and reads the peer's accepting,
 * responseValid and rxCount along with the parsed record.
 */
#include <gtest/gtest.h>

#include "Encodings.h"
#include "EngineFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Preamble(int n) {
  return Bytes(static_cast<std::size_t>(n), 0xFF);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FrameCodec : public EngineTest {};

TEST_F(FrameCodec, RequestFramesAreByteExact) {
  target.pollingAddress = 3;
  Start(0);
  ASSERT_EQ(log.writes.size(), 1u);
  // Ten preambles, a 5-byte short frame and two trailing FF make 17 bytes, matching txLength.
  EXPECT_EQ(log.writes[0].bytes, Cat(Preamble(10), {0x02, 0x83, 0x00, 0x00, 0x81, 0xFF, 0xFF}));
  EXPECT_EQ(peer.txLength(), 17);

  target.longAddress = kLong;
  Start(1);
  EXPECT_EQ(log.writes[1].bytes,
            Cat(Preamble(10), {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x01, 0x00, 0x2D, 0xFF, 0xFF}));
  EXPECT_EQ(peer.txLength(), 21);

  // An empty message still sends 24 data bytes. The count sits at index 17, after the ten
  // preambles, the delimiter, five address bytes and the command, so the total is 10 + 8 + 24 + 1
  // + 2 = 45.
  Start(hart::Request::WriteMessage(""));
  EXPECT_EQ(peer.txLength(), 45);
  EXPECT_EQ(log.writes[2].bytes.size(), 45u);
  EXPECT_EQ(log.writes[2].bytes[17], 24);  // byte count
}

TEST_F(FrameCodec, AcceptsTheExampleAnswerToCommand1) {
  target.longAddress = kLong;
  Start(1);
  // The stored response frame starts at the delimiter. Its 16 bytes put the check byte 0x87 at
  // index 15.
  const Bytes answer = Cat(Preamble(5), {0x86, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x01, 0x07, 0x00, 0x00,
                                         0x20, 0x41, 0xC8, 0x00, 0x00, 0x87});
  Receive(answer);
  EXPECT_EQ(peer.responseValid(), 1);
  EXPECT_EQ(peer.accepting(), 0);
  EXPECT_EQ(hart.record.pv, 25.0f);
  EXPECT_EQ(hart.record.pvUnitText, kCelsiusLatin);
  EXPECT_EQ(peer.responseFrame()[15], 0x87);
  EXPECT_EQ(peer.responseFrame()[16], 0x00);  // the rest of the stored frame is zero
}

struct AcceptCase {
  const char* name;
  Bytes before;       // bytes ahead of the answer (preambles included)
  std::uint8_t code;  // response code
  bool corrupt;       // flip a data byte after the checksum was made
  bool taken;         // the frame ends collection for the attempt
  bool valid;         // and its data was parsed
};

// Each case starts command 2 afresh and sends an 8-byte answer. One preamble is too few, two
// suffice, and noise ahead of the preambles is skipped. Without preambles, the delimiter is not
// found. Code 0x40 ends collection without parsing, while a bad check byte leaves the receiver
// waiting.
TEST_F(FrameCodec, FindsAndChecksTheFrame) {
  const Bytes noise = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x11, 0x22, 0x33, 0x44, 0x55};
  const AcceptCase cases[] = {
      {"five preambles", Preamble(5), 0, false, true, true},
      {"two preambles", Preamble(2), 0, false, true, true},
      {"one preamble", Preamble(1), 0, false, false, false},
      {"noise then preamble", Cat({0x12, 0x34, 0x56, 0x78, 0x9A}, Preamble(5)), 0, false, true, true},
      {"twelve bytes of noise, then two preambles", Cat(noise, Preamble(2)), 0, false, true, true},
      {"noise and no preamble before the delimiter", noise, 0, false, false, false},
      {"response code 0x40: refused, not parsed", Preamble(5), 0x40, false, true, false},
      {"bad checksum", Preamble(5), 0, true, false, false},
  };
  for (const auto& c : cases) {
    target.longAddress = kLong;
    Start(2);
    Bytes answer = hartframe::BuildResponse(true, kLong, 2, c.code, 0, Bytes(8, 0x41), 0);
    // Index 12 falls within the data: the delimiter, five address bytes, the command, the count,
    // the code and the status come first. It is flipped after the check byte was computed.
    if (c.corrupt) answer[12] ^= 0x01;
    Receive(Cat(c.before, answer));
    EXPECT_EQ(peer.responseValid(), c.valid ? 1 : 0) << c.name;
    EXPECT_EQ(peer.accepting(), c.taken ? 0 : 1) << c.name;
  }
}

// The answer is 5 preambles plus a 23-byte frame, 28 bytes in all. It is delivered as 7, 12 and 9
// bytes, and only the last chunk completes it.
TEST_F(FrameCodec, FrameInChunksIsAcceptedWhenTheLastArrives) {
  target.longAddress = kLong;
  Start(2);
  const Bytes answer = Cat(
      Preamble(5),
      hartframe::BuildResponse(true, kLong, 2, 0, 0x40, {0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0}, 4));
  ASSERT_EQ(answer.size(), 28u);
  Receive(Bytes(answer.begin(), answer.begin() + 7));
  EXPECT_EQ(peer.responseValid(), 0);
  Receive(Bytes(answer.begin() + 7, answer.begin() + 19));
  EXPECT_EQ(peer.responseValid(), 0);
  Receive(Bytes(answer.begin() + 19, answer.end()));
  EXPECT_EQ(peer.responseValid(), 1);
  EXPECT_EQ(hart.record.loopCurrent, 12.0f);
  EXPECT_EQ(hart.record.percentOfRange, 50.0f);
}

// Once an answer is accepted, a later one carrying 100.0 changes neither the record nor the count
// of held bytes.
TEST_F(FrameCodec, BytesAfterAnAcceptedFrameAreDropped) {
  target.longAddress = kLong;
  Start(1);
  Receive(Answer(1, {32, 0x41, 0xC8, 0, 0}));
  ASSERT_EQ(hart.record.pv, 25.0f);
  const int held = peer.rxCount();
  Receive(Answer(1, {32, 0x42, 0xC8, 0, 0}));  // 100.0
  EXPECT_EQ(hart.record.pv, 25.0f);
  EXPECT_EQ(peer.rxCount(), held);
}

// Byte count 6 is one data byte short for command 1. The frame is passed over and accepting stays
// on.
TEST_F(FrameCodec, WrongByteCountIsPassedOverAndTheGoodFrameAfterItIsTaken) {
  target.longAddress = kLong;
  Start(1);
  Receive(Answer(1, {32, 0x41, 0xC8, 0}));  // byte count 6: not an answer to command 1
  EXPECT_EQ(peer.responseValid(), 0);
  EXPECT_EQ(peer.accepting(), 1);
  Receive(Answer(1, {32, 0x41, 0xC8, 0, 0}));
  EXPECT_EQ(peer.responseValid(), 1);
  EXPECT_EQ(hart.record.pv, 25.0f);
}

// 600 bytes of noise must not push held bytes past kRxHeld, and the answer that follows is still
// found.
TEST_F(FrameCodec, NoiseAheadOfTheAnswerDoesNotCrowdItOut) {
  target.longAddress = kLong;
  Start(1);
  Receive(Bytes(300, 0x00));
  Receive(Bytes(300, 0x86));
  EXPECT_LE(peer.rxCount(), CHartProtocol::kRxHeld);
  Receive(Answer(1, {32, 0x41, 0xC8, 0, 0}));
  EXPECT_EQ(peer.responseValid(), 1);
}

// A frame with a bad check byte followed by a good one in the same chunk: the scan continues past
// the bad frame.
TEST_F(FrameCodec, BadFrameDoesNotEndTheScan) {
  target.longAddress = kLong;
  Start(1);
  Bytes bad = Answer(1, {32, 0x41, 0xC8, 0, 0});
  bad.back() ^= 0xFF;
  const Bytes good = hartframe::BuildResponse(true, kLong, 1, 0, 0, {32, 0x41, 0xC8, 0, 0}, 2);
  Receive(Cat(bad, good));
  EXPECT_EQ(peer.responseValid(), 1);
  EXPECT_EQ(peer.accepting(), 0);
}

}  // namespace
