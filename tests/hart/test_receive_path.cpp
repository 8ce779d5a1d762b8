// The receive path against HART as published, not against our own frame builder:
// answers are written out byte by byte from the frame layout (preambles, delimiter,
// address, command, byte count, response code, field device status, data, the
// exclusive-OR check byte), as modems and devices of other makers put them on the
// line.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "EngineFixture.h"
#include "ResponseCodes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a run of n preamble bytes; Ff(5) gives FF FF FF FF FF, to be put ahead of a delimiter or
// inside noise.
Bytes Ff(int n) {
  return Bytes(static_cast<std::size_t>(n), 0xFF);
}

// Joins the parts in the order listed, so noise, preambles and frames sit on the line one after
// another, as a modem would deliver them.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Appends the check byte: the exclusive OR of delimiter through the last data byte.
Bytes Checked(Bytes frame) {
  // The frame passed in must start at the delimiter: an odd number of FF preambles left in front
  // would XOR an extra 0xFF into the check byte.
  std::uint8_t x = 0;
  for (std::uint8_t b : frame) x ^= b;
  frame.push_back(x);
  return frame;
}

// The published example: command 1 from A6 08 01 02 03, 25.0 degrees Celsius.
const Bytes kCommand1Answer = {0x86, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x01, 0x07,
                               0x00, 0x00, 0x20, 0x41, 0xC8, 0x00, 0x00, 0x87};

// One scan scenario: the command started, the raw bytes fed in one piece, and what the receiver
// should do with them.
struct ScanCase {
  const char* name;
  int command;
  Bytes line;     // everything the modem delivers for the attempt
  bool taken;     // a frame was taken as the answer
  std::vector<FrameReject> rejects;  // in order
};

// Every test here sets a target long address before starting, and collects each reject reason the
// engine reports while scanning.
class ReceivePath : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    target.longAddress = kLong;
    // Only the reason is kept; the byte pointer and length are ignored, so `rejects` lists reasons
    // in the order the scan met the bad frames.
    hart.SetRejectHook([this](FrameReject why, const std::uint8_t*, std::size_t) {
      rejects.push_back(why);
    });
  }
  std::vector<FrameReject> rejects;
};

TEST_F(ReceivePath, HandBuiltFramesFoundOrTurnedAway) {
  // Command 152's answer: byte count 36, a 45-byte frame, the longest the tool reads.
  Bytes block(34);
  // The data bytes run 0xC0, 0xC1 … 0xE1, so the last one can be checked by index at the end.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xC0 + i);
  // 10 header bytes (delimiter, five address bytes, command, count, two status bytes) + 34 data
  // bytes + 1 check byte = 45; the count of 36 is the 34 data bytes plus the two status bytes.
  const Bytes longest =
      Checked(Cat({{0x86, 0xA6, 0x08, 0x01, 0x02, 0x03, 152, 36, 0x00, 0x00}, block}));
  // Guards the arithmetic above, so the 152 case really feeds a frame of the longest length.
  ASSERT_EQ(longest.size(), 45u);
  Bytes badCheck = kCommand1Answer;
  // Flipping one bit of the check byte leaves everything else valid, so the only possible
  // rejection is kChecksum.
  badCheck.back() ^= 0x10;

  // These cases show the following: two preambles are enough and one is not. A false delimiter
  // inside noise, even one with a count of 0xF0, is passed over silently. A burst-mode address
  // (0xE6 instead of 0xA6) still matches. Command 1 with count 6 instead of 7 gives kCount.
  const ScanCase cases[] = {
      {"the example after five preambles", 1, Cat({Ff(5), kCommand1Answer}), true, {}},
      {"after two preambles (the modem swallowed the rest)", 1, Cat({Ff(2), kCommand1Answer}),
       true, {}},
      {"after one preamble: no frame", 1, Cat({Ff(1), kCommand1Answer}), false, {}},
      {"noise FF 86 11 ahead of the preambles", 1,
       Cat({{0xFF, 0x86, 0x11}, Ff(5), kCommand1Answer}), true, {}},
      {"noise FF FF 86 with a huge count ahead", 1,
       Cat({{0xFF, 0xFF, 0x86, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01, 0xF0}, Ff(3), kCommand1Answer}),
       true, {}},
      {"a bad frame, then the good one", 1, Cat({Ff(5), badCheck, Ff(3), kCommand1Answer}), true,
       {FrameReject::kChecksum}},
      {"45-byte answer behind 20 preambles and 20 bytes of noise", 152,
       Cat({Bytes(20, 0x5A), Ff(20), longest}), true, {}},
      {"from another device", 1,
       Checked({0xFF, 0xFF, 0x86, 0xA6, 0x08, 0x01, 0x02, 0x04, 0x01, 0x07, 0x00, 0x00, 0x20,
                0x41, 0xC8, 0x00, 0x00}),
       false, {FrameReject::kWrongAddress}},
      {"in the short form", 1,
       Cat({Ff(3), Checked({0x06, 0x80, 0x01, 0x07, 0x00, 0x00, 0x20, 0x41, 0xC8, 0x00, 0x00})}),
       false, {FrameReject::kWrongForm}},
      {"to another command", 2, Cat({Ff(5), kCommand1Answer}), false,
       {FrameReject::kWrongCommand}},
      {"a count too short for the command", 1,
       Cat({Ff(5), Checked({0x86, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x01, 0x06, 0x00, 0x00, 0x20,
                            0x41, 0xC8, 0x00})}),
       false, {FrameReject::kCount}},
      {"from a device in burst mode (bit 6 of the address)", 1,
       Cat({Ff(5), Checked({0x86, 0xE6, 0x08, 0x01, 0x02, 0x03, 0x01, 0x07, 0x00, 0x00, 0x20,
                            0x41, 0xC8, 0x00, 0x00})}),
       true, {}},
  };
  // The cases share one fixture, so rejects and pv are cleared each time to keep a previous case's
  // results from passing for this one.
  for (const auto& c : cases) {
    rejects.clear();
    // pv is zeroed so that 25.0 afterwards can only come from this case's frame.
    hart.record.pv = 0;
    Start(c.command);
    Receive(c.line);
    // While no frame has been taken the receiver is still accepting (1); once a frame is taken,
    // accepting drops to 0 and responseValid rises to 1.
    EXPECT_EQ(peer.accepting(), c.taken ? 0 : 1) << c.name;
    EXPECT_EQ(peer.responseValid(), c.taken ? 1 : 0) << c.name;
    EXPECT_EQ(rejects, c.rejects) << c.name;
    // 25.0 is the float in data bytes 41 C8 00 00, which follow the 0x20 byte.
    if (c.taken && c.command == 1) {
      EXPECT_EQ(hart.record.pv, 25.0f) << c.name;
    }
    if (c.taken && c.command == 152) {
      // Index 33 is the last block byte (0xE1); it only arrives if the whole 45-byte frame was
      // read.
      EXPECT_EQ(hart.record.cmd152Block[33], 0xC0 + 33) << c.name;
    }
  }
}

TEST_F(ReceivePath, EveryChunkingOfTheAnswerIsFound) {
  // Twenty-one bytes; the leading FF 86 11 starts a false frame, so cuts also land inside noise
  // that looks like a frame start.
  const Bytes line = Cat({{0xFF, 0x86, 0x11}, Ff(2), kCommand1Answer});
  for (std::size_t cut1 = 1; cut1 < line.size(); ++cut1) {
    // cut2 may equal cut1, so the middle chunk is sometimes empty, and an empty delivery must not
    // disturb the scan.
    for (std::size_t cut2 = cut1; cut2 < line.size(); cut2 += 3) {
      Start(1);
      Receive(Bytes(line.begin(), line.begin() + static_cast<long>(cut1)));
      Receive(Bytes(line.begin() + static_cast<long>(cut1), line.begin() + static_cast<long>(cut2)));
      Receive(Bytes(line.begin() + static_cast<long>(cut2), line.end()));
      ASSERT_EQ(peer.responseValid(), 1) << cut1 << "/" << cut2;
    }
  }
}

// Command 0's answer in the short form: polling address 0, then twelve data bytes
// (254, manufacturer, device type, preambles, revisions, flags, device id).
Bytes Identity(std::uint8_t manufacturer, int dataBytes = 12) {
  // Fourteen template bytes; resize cuts them to dataBytes, or pads with zeros beyond 14, so the
  // count byte always matches the data sent.
  Bytes data = {254, manufacturer, 0x08, 5, 5, 1, 1, 0, 0, 0x01, 0x02, 0x03, 0x00, 0x00};
  data.resize(static_cast<std::size_t>(dataBytes));
  // Delimiter 0x06 and address byte 0x80, command 0; the count is dataBytes + 2 for the response
  // code and status bytes.
  return Cat({Ff(5), Checked(Cat({{0x06, 0x80, 0x00, static_cast<std::uint8_t>(dataBytes + 2),
                                  0x00, 0x00},
                                 data}))});
}

TEST_F(ReceivePath, Command0LongAddressAndLength) {
  struct Case {
    const char* name;
    Bytes line;
    bool taken;
    std::array<std::uint8_t, 5> address;  // the long address afterwards
  };
  // A sentinel address, so a rejected answer shows as an address left untouched.
  const std::array<std::uint8_t, 5> before = {0x91, 0x92, 0x93, 0x94, 0x95};
  // Manufacturer 0x26, 0x66 and 0xE6 all give first byte 0xA6: bits 6 and 7 are replaced by a set
  // bit 7. With 11 data bytes the count is 13, the last id byte is missing, and the frame is
  // refused.
  const Case cases[] = {
      {"manufacturer 0x26", Identity(0x26), true, {0xA6, 0x08, 0x01, 0x02, 0x03}},
      // Bit 6 of the first byte is the burst-mode bit: never set in a master's request.
      {"manufacturer 0x66", Identity(0x66), true, {0xA6, 0x08, 0x01, 0x02, 0x03}},
      {"manufacturer 0xE6", Identity(0xE6), true, {0xA6, 0x08, 0x01, 0x02, 0x03}},
      {"a later revision's longer answer", Identity(0x26, 14), true, {0xA6, 0x08, 0x01, 0x02, 0x03}},
      {"one byte short: the check byte is no id byte", Identity(0x26, 11), false, before},
  };
  for (const auto& c : cases) {
    // Restored for each case, so only that case's answer can change it.
    hart.record.longAddress = before;
    Start(0);
    Receive(c.line);
    EXPECT_EQ(peer.responseValid(), c.taken ? 1 : 0) << c.name;
    EXPECT_EQ(hart.record.longAddress, c.address) << c.name;
  }
  // A batch's next long frame goes to the address the answer made up.
  hart::CBatchRunner runner(&hart);
  runner.SetTarget(hart::Target::Long(0, before));
  const std::size_t sent = log.writes.size();
  // The batch sends command 0 and then command 1 to the same device.
  ASSERT_TRUE(runner.Start({0, 1}, {}));
  // Waits, for up to 5000 ms, until command 0's request has been written.
  loop.AdvanceUntil([&] { return log.writes.size() > sent; }, 5000);
  // The answer carries manufacturer 0x66, so the new address must have bit 6 cleared.
  Receive(Identity(0x66));
  // Byte 10 is the first byte after the ten preambles; 0x82 there marks the long-form request for
  // command 1.
  loop.AdvanceUntil([this] { return log.writes.back().bytes[10] == 0x82; }, 5000);
  // The first address byte on the line is 0xA6, neither 0x66 from the answer nor 0x91 from the
  // sentinel.
  EXPECT_EQ(log.writes.back().bytes[11], 0xA6);
  EXPECT_EQ(runner.target().longAddress, (hart::LongAddress{0xA6, 0x08, 0x01, 0x02, 0x03}));
}

struct CodeCase {
  std::uint8_t code;
  CommandResult result;
  int transmissions;
};

// The classification chooses whether the simulated answer carries data, mirroring the comment
// above the table.
TEST_F(ReceivePath, ResponseCodeClassesDecideRetriesAndOutcome) {
  // Refusals and busy answers come with the status bytes alone, warnings with data.
  const CodeCase cases[] = {
      {0, CommandResult::kOk, 1},         {8, CommandResult::kWarning, 1},
      {14, CommandResult::kWarning, 1},   {24, CommandResult::kWarning, 1},
      {27, CommandResult::kWarning, 1},   {30, CommandResult::kWarning, 1},
      {31, CommandResult::kWarning, 1},   {3, CommandResult::kRefused, 1},
      {4, CommandResult::kRefused, 1},    {7, CommandResult::kRefused, 1},
      {9, CommandResult::kRefused, 1},    {16, CommandResult::kRefused, 1},
      {28, CommandResult::kRefused, 1},   {64, CommandResult::kRefused, 1},
      {32, CommandResult::kBusy, 6},  {0x82, CommandResult::kDamagedRequests, 6},
      {0xC0, CommandResult::kDamagedRequests, 6},
  };
  for (const auto& c : cases) {
    const hart::ResponseClass cls = hart::ClassifyResponse(c.code);
    const bool withData =
        cls == hart::ResponseClass::kSuccess || cls == hart::ResponseClass::kWarning;
    // The two floats are 12.0 (41 40 00 00) and 50.0 (42 48 00 00); loopCurrent is expected to
    // take the first.
    const Bytes data = withData ? Bytes{0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0} : Bytes{};
    // The responder builds the same frame for every write, so a retried request meets the same
    // code again.
    AnswerWrites(60, [&](const Bytes&) {
      return Cat({Ff(3), Checked(Cat({{0x86, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x02,
                                       static_cast<std::uint8_t>(data.size() + 2), c.code, 0x10},
                                      data}))});
    });
    done.clear();
    // Zeroed so that a refused or busy answer, which has no data, is seen to leave the field
    // alone.
    hart.record.loopCurrent = 0;
    const std::size_t writesBefore = log.writes.size();
    Start(2);
    // 10000 ms is long enough for every retry to finish.
    loop.AdvanceBy(10000);
    // Only one completion arrives, however many transmissions there were.
    ASSERT_EQ(done.size(), 1u) << int{c.code};
    EXPECT_EQ(done[0].ok, withData ? 1 : 0) << int{c.code};
    EXPECT_EQ(hart.lastOutcome().result, c.result) << int{c.code};
    EXPECT_EQ(hart.lastOutcome().transmissions, c.transmissions) << int{c.code};
    // The outcome's count must equal the writes actually logged; for busy and damaged-request
    // codes that is 6, the first send plus five resends.
    EXPECT_EQ(static_cast<int>(log.writes.size() - writesBefore), c.transmissions) << int{c.code};
    EXPECT_EQ(hart.lastOutcome().responseCode, c.code) << int{c.code};
    EXPECT_EQ(hart.record.responseCode, c.code) << int{c.code};
    EXPECT_EQ(hart.record.deviceStatus, 0x10) << int{c.code};
    EXPECT_EQ(hart.record.loopCurrent, withData ? 12.0f : 0.0f) << int{c.code};
  }
}

TEST_F(ReceivePath, BusyThenCarriedOutTakesTwoTransmissions) {
  // n counts answers: the first is busy (32), every later one is 0.
  int n = 0;
  AnswerWrites(60, [&](const Bytes&) {
    const std::uint8_t code = n++ == 0 ? 32 : 0;
    return code ? Cat({Ff(3), Checked({0x86, 0xA6, 0x08, 0x01, 0x02, 0x03, 42, 2, code, 0})})
                : Cat({Ff(3), Checked({0x86, 0xA6, 0x08, 0x01, 0x02, 0x03, 42, 2, 0, 0})});
  });
  Start(42);
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kOk);
  // The busy answer is retried and the second one succeeds, so the outcome is kOk after exactly
  // two sends.
  EXPECT_EQ(hart.lastOutcome().transmissions, 2);
}

TEST_F(ReceivePath, ModemIsReleasedWhenTheLastByteHasLeft) {
  struct Case {
    const char* name;
    int command;
    std::uint64_t drainedAt;  // the port holds bytes until then
    std::uint64_t releasedAt;
  };
  // Command 42's window is 180 ms; its 21 bytes take 193 ms at 1200 baud, and the
  // modem is never held longer than the window plus that plus 50 ms.
  const Case cases[] = {
      {"drained before the window ends", 42, 100, 180},
      {"drained after it", 42, 260, 260},
      {"never drained: held no longer than the frame's time", 42, 100000, 180 + 192 + 50},
  };
  for (const auto& c : cases) {
    log.rts.clear();
    const std::uint64_t start = loop.NowMs();
    // Stands in for the port's output buffer: it reports bytes still pending until drainedAt ms
    // after start.
    log.outputPending = [&] { return loop.NowMs() - start < c.drainedAt; };
    Start(c.command);
    loop.AdvanceBy(1000);
    // Stop after 1000 ms, so the case measures only the release, not the rest of the command.
    hart.Stop();  // abandon the rest
    loop.AdvanceBy(10000);
    // rts[0] is raising the line to send; rts[1] is the release being timed.
    ASSERT_GE(log.rts.size(), 2u) << c.name;
    EXPECT_TRUE(log.rts[0].on);
    EXPECT_FALSE(log.rts[1].on);
    const std::uint64_t released = log.rts[1].at - start;
    // Release may be up to one drain-poll period late; in the never-drained case the bound is 180
    // + 192 + 50 = 422 ms.
    EXPECT_GE(released, c.releasedAt) << c.name;
    EXPECT_LE(released, c.releasedAt + CHartProtocol::kDrainPollMs) << c.name;
  }
}

TEST_F(ReceivePath, PortLostEndsTheCommandAtOnceAndTheNextWithoutWriting) {
  Start(1);
  // 300 ms in, the request has gone out and the engine is waiting for the answer.
  loop.AdvanceBy(300);  // in the response window
  hart.OnLinkLost();
  // The loss is handled through posted work, so that work is run before done is checked.
  loop.RunPosted();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kPortLost);
  EXPECT_TRUE(hart.portLost());
  const std::size_t writes = log.writes.size();
  // Once the port is lost, a new command ends with kPortLost and zero transmissions, without
  // writing.
  Start(2);
  loop.AdvanceBy(5000);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kPortLost);
  EXPECT_EQ(hart.lastOutcome().transmissions, 0);
  EXPECT_EQ(log.writes.size(), writes);
  // Closing the port clears the lost flag.
  hart.ClosePort();
  EXPECT_FALSE(hart.portLost());
}

// Once Stop was called, a later link loss must not produce a completion.
TEST_F(ReceivePath, PortLostAfterStopSaysNothing) {
  Start(1);
  loop.AdvanceBy(300);
  hart.Stop();
  hart.OnLinkLost();
  loop.AdvanceBy(5000);
  EXPECT_TRUE(done.empty());
}

TEST(ResponseCodeTexts, CommandsOwnMeaningsBeforeTheCommonOnes) {
  struct Case {
    std::uint8_t command;
    std::uint8_t code;
    const char* english;
  };
  // Code 9 means something different for commands 35, 36 and 45; for command 1, which has no
  // meaning of its own, it falls back to the generic "Command-specific error".
  const Case cases[] = {
      {35, 9, "Lower range value too high"},
      {36, 9, "Applied process too high"},
      {37, 10, "Applied process too low"},
      {45, 9, "Not in fixed current mode"},
      {40, 11, "In multidrop mode: the loop current cannot be set"},
      {6, 2, "Invalid polling address selection"},
      {186, 2, "Invalid selection"},
      {1, 7, "In write protect mode"},
      {1, 64, "Command not implemented"},
      {1, 0x88, "The device received a damaged request (parity, framing or overrun error)"},
      {1, 9, "Command-specific error"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(hart::ResponseCodeText(c.command, c.code).english, c.english)
        << int{c.command} << "/" << int{c.code};
  // The message combines command number, command name, the code's text and the code itself.
  EXPECT_EQ(hart::RefusalMessage(35, 9, hart::EnglishText),
            "The device refused command 35 (Write range values): Lower range value too high "
            "(response code 9).");
  EXPECT_EQ(hart::WarningMessage(36, 14, hart::EnglishText),
            "Command 36 (Set upper range value) was carried out with a warning: Warning: span "
            "too small, accuracy may be impaired (response code 14).");
}

// One table names every command: HART's universal and common-practice ones by their
// names, a number HART left free below 128 as reserved, the rest device-specific.
TEST(CommandNames, HartsNamesForEveryCommonCommand) {
  const std::pair<std::uint8_t, const char*> names[] = {
      {48, "Read additional device status"},
      {38, "Reset configuration changed flag"},
      {9, "Read device variables with status"},
      {20, "Read long tag"},
      {44, "Write primary variable units"},
      {109, "Burst mode control"},
      {35, "Write range values"},
      {4, "Reserved command"},
      {127, "Reserved command"},
      {200, "Device-specific command"},
  };
  for (const auto& [command, english] : names)
    EXPECT_STREQ(hart::CommandName(command).english, english) << int{command};
  EXPECT_EQ(hart::RefusalMessage(48, 64, hart::EnglishText),
            "The device refused command 48 (Read additional device status): Command not "
            "implemented (response code 64).");
  // Every name has its own key, so each language words it.
  std::set<std::string> keys;
  // Only 0–127 are checked. Reserved numbers share the key cmdReserved and are skipped; insert
  // returns false on a duplicate key, which fails the check.
  for (int c = 0; c < 128; ++c) {
    const hart::KeyedText t = hart::CommandName(static_cast<std::uint8_t>(c));
    if (std::string(t.key) != "cmdReserved") EXPECT_TRUE(keys.insert(t.key).second) << c;
  }
}

}  // namespace
