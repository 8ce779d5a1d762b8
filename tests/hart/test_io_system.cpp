// I/O systems and burst mode against HART's published layouts: commands 74, 75, 77,
// 84 and 103-109 laid out by hand, answers parsed from hand-made frames, and a
// sub-device reached through command 77 on the engine, its answer checked as any
// answer and its status kept apart from the I/O system's.
#include <gtest/gtest.h>

#include <vector>

#include "CommandTable.h"
#include "EngineFixture.h"
#include "HandFrames.h"
#include "SubDevice.h"
#include "Target.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using handframes::Cat;
using handframes::Checked;
using handframes::Ff;

DeviceRecord Gateway(std::uint8_t revision = 7) {
  DeviceRecord r;
  r.universalRevision = revision;
  return r;
}

const hart::Target kGateway = hart::Target::Long(0, {0xA6, 0x08, 0x01, 0x02, 0x03});

// The request frame from its delimiter through its check byte.
Bytes Frame(const hart::Request& request, const DeviceRecord& r) {
  std::array<std::uint8_t, hart::kRequestFrameSize> frame{};
  const int n = hart::BuildRequestFrame(request, kGateway, r, frame);
  if (n == 0) return {};
  return Bytes(frame.begin() + 10, frame.begin() + n - 2);
}

// A long-frame request to A6 08 01 02 03 with `data`, check byte appended.
Bytes ToGateway(std::uint8_t command, const Bytes& data) {
  Bytes f = {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, command, static_cast<std::uint8_t>(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  return Checked(f);
}

TEST(IoSystemCommands, RequestsAsHartLaysThemOut) {
  using R = hart::Request;
  struct Case {
    R request;
    std::uint8_t revision;
    Bytes frame;
  };
  const Case cases[] = {
      {R(74), 7, ToGateway(74, {})},
      // Card 1, channel 3, polling address 0.
      {R::PollSubDevice(1, 3, 0), 7, ToGateway(75, {0x01, 0x03, 0x00})},
      // Sub-device index 2, big-endian.
      {R::ReadSubDeviceSummary(2), 7, ToGateway(84, {0x00, 0x02})},
      // Message 1 every 2 s (64000 = 00 00 FA 00 in 1/32 ms), at most 60 s (1920000 =
      // 00 1D 4C 00).
      {R::WriteBurstPeriod(1, 2.0, 60.0), 7,
       ToGateway(103, {0x01, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x1D, 0x4C, 0x00})},
      // Message 0 on a rising PV: classification 64 (temperature), unit 32, 50.0 (42 48 00 00).
      {R::WriteBurstTrigger(0, 2, 64, 32, 50.0f), 7,
       ToGateway(104, {0x00, 0x02, 0x40, 0x20, 0x42, 0x48, 0x00, 0x00})},
      {R::ReadBurstConfig(1), 7, ToGateway(105, {0x01})},
      {R::ReadBurstConfig(0), 5, ToGateway(105, {})},
      {R::WriteBurstVariables(0, {0, 1, 2, 3, 250, 250, 250, 250}), 7,
       ToGateway(107, {0x00, 0x01, 0x02, 0x03, 0xFA, 0xFA, 0xFA, 0xFA, 0x00})},
      {R::WriteBurstVariables(0, {0, 1, 2, 3, 250, 250, 250, 250}), 5,
       ToGateway(107, {0x00, 0x01, 0x02, 0x03})},
      {R::WriteBurstCommand(2, 9), 7, ToGateway(108, {0x00, 0x09, 0x02})},
      {R::WriteBurstCommand(0, 3), 5, ToGateway(108, {0x03})},
      {R::BurstControl(0, 1), 7, ToGateway(109, {0x01, 0x00})},
      {R::BurstControl(0, 0), 5, ToGateway(109, {0x00})},
      {R(106), 7, ToGateway(106, {})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Frame(c.request, Gateway(c.revision)), c.frame) << "command " << +c.request.command;
  // A HART 5 device has one byte for the burst command.
  EXPECT_TRUE(Frame(R::WriteBurstCommand(0, 1024), Gateway(5)).empty());
}

TEST(IoSystemCommands, Command77CarriesTheWholeEmbeddedRequest) {
  const DeviceRecord sub;
  const hart::Target to = hart::Target::Long(0, {0x91, 0x23, 0x00, 0x00, 0x07});
  const hart::SubDevicePath path{{0xA6, 0x08, 0x01, 0x02, 0x03}, 1, 2, 5};
  // Command 1 to the sub-device: card 1, channel 2, 5 preambles, then 82 91 23 00 00 07
  // 01 00 (delimiter, address, command, byte count) without its check byte.
  auto wrapped = hart::ForSubDevice(path, hart::Request(1), to, sub);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(Frame(*wrapped, Gateway()),
            ToGateway(77, {0x01, 0x02, 0x05, 0x82, 0x91, 0x23, 0x00, 0x00, 0x07, 0x01, 0x00}));
  // Command 0 in the short frame to polling address 0.
  wrapped = hart::ForSubDevice(path, hart::Request(0), to, sub);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(Frame(*wrapped, Gateway()), ToGateway(77, {0x01, 0x02, 0x05, 0x02, 0x80, 0x00, 0x00}));
  // The longest write the tool sends, the long tag, still fits.
  EXPECT_TRUE(hart::ForSubDevice(path, hart::Request::WriteLongTag("X"), to, sub));
}

// An answer frame from A6 08 01 02 03 with code 0 and `data`.
Bytes Answer(std::uint8_t command, const Bytes& data) {
  Bytes f = {0x86, 0xA6, 0x08,    0x01,
             0x02, 0x03, command, static_cast<std::uint8_t>(data.size() + 2),
             0x00, 0x00};
  f.insert(f.end(), data.begin(), data.end());
  return Checked(f);
}

TEST(IoSystemCommands, AnswersReadAsPublished) {
  DeviceRecord r = Gateway();
  // 2 cards, 4 channels each, 1 device a channel, 9 detected (the I/O system counts
  // itself), 3 delayed responses, primary master, 3 retries.
  ASSERT_TRUE(hart::ParseAnswer(74, Answer(74, {2, 4, 1, 0x00, 0x09, 3, 1, 3}).data(), r));
  EXPECT_EQ(r.ioSystem.cards, 2);
  EXPECT_EQ(r.ioSystem.channelsPerCard, 4);
  EXPECT_EQ(r.ioSystem.devicesDetected, 9);
  EXPECT_EQ(r.ioSystem.delayedResponses, 3);
  EXPECT_EQ(r.ioSystem.masterMode, 1);
  EXPECT_EQ(r.ioSystem.retryCount, 3);

  // Index 3 on card 0, channel 2: maker 00 11, type E0 A5, id 00 00 07, HART 7, long
  // tag "TT-3" padded with blanks, device revision 2, profile 1, label 00 11.
  Bytes d = {0x00, 0x03, 0x00, 0x02, 0x00, 0x11, 0xE0, 0xA5, 0x00, 0x00, 0x07, 0x07};
  const Bytes tag = {'T', 'T', '-', '3'};
  d.insert(d.end(), tag.begin(), tag.end());
  d.insert(d.end(), 28, ' ');
  d.insert(d.end(), {0x02, 0x01, 0x00, 0x11});
  ASSERT_TRUE(hart::ParseAnswer(84, Answer(84, d).data(), r));
  EXPECT_EQ(r.subDevice.index, 3);
  EXPECT_EQ(r.subDevice.card, 0);
  EXPECT_EQ(r.subDevice.channel, 2);
  EXPECT_EQ(r.subDevice.manufacturerId, 0x0011);
  EXPECT_EQ(r.subDevice.expandedDeviceType, 0xE0A5);
  EXPECT_EQ(r.subDevice.deviceId, 7u);
  EXPECT_EQ(r.subDevice.universalRevision, 7);
  EXPECT_EQ(r.subDevice.longTag, "TT-3");
  EXPECT_EQ(r.subDevice.deviceRevision, 2);
  // The summary without its long tag is no summary.
  EXPECT_FALSE(hart::AnswerLengthFits(84, 2 + 12));

  // Command 105 of HART 7: on (1), command 31 (expanded), slots 0 1 2 3 and four unused,
  // message 0 of 3, command 00 09, period 2 s, max 60 s, continuous, 0, unit 0, 0.0.
  const Bytes b = {0x01, 0x1F, 0,    1,    2,    3,    250,  250,  250,  250,
                   0x00, 0x03, 0x00, 0x09, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x1D,
                   0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_TRUE(hart::ParseAnswer(105, Answer(105, b).data(), r));
  EXPECT_EQ(r.burst.control, 1);
  EXPECT_EQ(r.burst.command, 9);
  EXPECT_EQ(r.burst.maxMessages, 3);
  EXPECT_EQ(r.burst.period, 64000u);
  EXPECT_EQ(r.burst.maxPeriod, 1920000u);
  EXPECT_EQ(r.burst.variables[3], 3);
  // HART 5: control and command, then the slots.
  ASSERT_TRUE(hart::ParseAnswer(105, Answer(105, {0x00, 0x03, 0, 1, 2, 3}).data(), r));
  EXPECT_EQ(r.burst.control, 0);
  EXPECT_EQ(r.burst.command, 3);
  EXPECT_EQ(r.burst.variables[4], 250);
}

// The engine talking to the sub-device 91 23 00 00 07 on card 1, channel 2 of the I/O
// system A6 08 01 02 03.
class SubDeviceEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The sub-device's own addresses, and the path to it through the I/O system.
    target = hart::Target::Long(0, {0x91, 0x23, 0x00, 0x00, 0x07});
    target.via = hart::SubDevicePath{kLong, 1, 2, 5};
  }
  void RunToEnd() {
    loop.AdvanceUntil([this] { return !done.empty(); }, 60000);
  }
  // The I/O system's answer to 77 (code `gw`) holding the sub-device's answer.
  static Bytes Through(std::uint8_t gw, std::uint8_t card, std::uint8_t channel, Bytes embedded) {
    Bytes data = {card, channel};
    data.insert(data.end(), embedded.begin(), embedded.end());
    Bytes f = {0x86, 0xA6, 0x08, 0x01, 0x02, 0x03, 77, static_cast<std::uint8_t>(data.size() + 2),
               gw,   0x00};
    f.insert(f.end(), data.begin(), data.end());
    return Cat({Ff(5), Checked(f)});
  }
  // The sub-device's command-1 answer (no check byte inside command 77): PV 25.0 °C,
  // code `rc`, status `st`.
  static Bytes Pv(std::uint8_t rc = 0, std::uint8_t st = 0x40, std::uint8_t first = 0x91) {
    return {0x86, first, 0x23, 0x00, 0x00, 0x07, 0x01, 0x07, rc, st, 0x20, 0x41, 0xC8, 0x00, 0x00};
  }
};

TEST_F(SubDeviceEngine, TheSubDevicesAnswerFillsItsRecordAndItsStatusStaysApart) {
  AnswerWrites(100, [](const Bytes& request) {
    // The request went to the I/O system as command 77.
    EXPECT_EQ(request[10 + 6], 77);
    return Through(0, 1, 2, Pv());
  });
  Start(1);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(done[0].command, 1);
  EXPECT_EQ(hart.record.pv, 25.0f);
  EXPECT_EQ(hart.record.deviceStatus, 0x40) << "the sub-device's status";
  const hart::Reply& reply = hart.lastReply();
  EXPECT_TRUE(reply.gateway.used);
  EXPECT_FALSE(reply.gateway.decided);
  EXPECT_EQ(reply.gateway.deviceStatus, 0x00);
  EXPECT_EQ(reply.outcome.deviceStatus, 0x40);
  ASSERT_EQ(reply.size, 5);
  EXPECT_EQ(reply.bytes[0], 0x20);
}

TEST_F(SubDeviceEngine, AnAnswerOfAnotherChannelOrDeviceIsTurnedAway) {
  struct Case {
    const char* what;
    Bytes answer;
  };
  const Case cases[] = {
      {"another channel", Through(0, 1, 3, Pv())},
      {"another device",
       [] {
         Bytes e = Pv();
         e[5] = 0x08;
         return Through(0, 1, 2, e);
       }()},
      {"another command",
       [] {
         Bytes e = Pv();
         e[6] = 0x02;
         return Through(0, 1, 2, e);
       }()},
      {"a short PV answer",
       [] {
         Bytes e = Pv();
         e.pop_back();
         e[7] = 0x06;
         return Through(0, 1, 2, e);
       }()},
  };
  for (const auto& c : cases) {
    done.clear();
    log.writes.clear();
    const Bytes answer = c.answer;
    AnswerWrites(100, [answer](const Bytes&) { return answer; });
    Start(1);
    RunToEnd();
    ASSERT_EQ(done.size(), 1u) << c.what;
    EXPECT_EQ(done[0].ok, 0) << c.what;
  }
}

TEST_F(SubDeviceEngine, TheIoSystemsRefusalIsItsOwnAndTheSubDevicesDelayIsWaitedOut) {
  // The I/O system refuses (code 2, e.g. no such card): said as its own, once.
  AnswerWrites(100, [](const Bytes&) { return Through(2, 1, 2, {}); });
  Start(1);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_TRUE(hart.lastReply().gateway.decided);
  EXPECT_EQ(hart.lastReply().gateway.responseCode, 2);
  EXPECT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(hart.record.responseCode, 0) << "the sub-device's code is not the I/O system's";

  // The sub-device works on it (33, then 34) and then answers: the identical request
  // goes again until it does.
  done.clear();
  log.writes.clear();
  int asked = 0;
  AnswerWrites(100, [&asked](const Bytes&) {
    ++asked;
    const Bytes delayed = {0x86, 0x91, 0x23,
                           0x00, 0x00, 0x07,
                           0x01, 0x02, static_cast<std::uint8_t>(asked == 1 ? 33 : 34),
                           0x00};
    return Through(0, 1, 2, asked < 3 ? delayed : Pv());
  });
  Start(1);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(log.writes.size(), 3u);
  EXPECT_EQ(log.writes[0].bytes, log.writes[2].bytes);
}

}  // namespace
