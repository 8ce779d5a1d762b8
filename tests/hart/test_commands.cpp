/*
 * Drives the engine through its fixture, one command family per test. Request starts a command and
 * cuts the data bytes out of the last frame the fake port recorded. Reply starts a command, feeds
 * the device an answer and returns whether the engine took it. Each test then checks the engine's
 * record field by field, so it pins both the request layout and where an answer's bytes land.
 * Within a test the engine and its record persist, so values from an earlier Reply stay for later
 * steps, and several checks rely on that.
 */
#include <gtest/gtest.h>

#include "Encodings.h"
#include "EngineFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Commands : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a long address in the target, BuildRequestFrame returns 0 for every long-frame
    // command, so no frame would be built for Request to read.
    target.longAddress = kLong;
  }

  // Data bytes of the request the engine just wrote for `request`.
  Bytes Request(const hart::Request& request) {
    Start(request);
    const Bytes& frame = log.writes.back().bytes;
    // The engine's frame starts with ten preambles. The delimiter is at 10, the five address bytes
    // at 11 to 15, the command at 16 and the byte count at 17. Data starts at 18, and in a request
    // the byte count is the data length alone, with no status bytes.
    EXPECT_EQ(frame[16], request.command);
    return Bytes(frame.begin() + 18, frame.begin() + 18 + frame[17]);
  }

  // Starts `request` and feeds the device's answer; returns whether it was taken.
  int Reply(const hart::Request& request, const Bytes& data, int byteCount = -1) {
    Start(request);
    // Answer is built with response code 0. Tests pass a byteCount other than -1 to put a wrong
    // count on the wire, as ProcessValues does with 6 for five data bytes.
    Receive(Answer(request.command, data, 0, byteCount));
    return peer.responseValid();
  }
  // A bare command number, for commands whose request carries no data.
  int Reply(int command, const Bytes& data, int byteCount = -1) {
    return Reply(hart::Request(static_cast<std::uint8_t>(command)), data, byteCount);
  }

  const DeviceRecord& r() const { return hart.record; }
  // Four bytes, big-endian, as the float test pins: 1.0f gives 3F 80 00 00.
  static Bytes F(float v) {
    const auto w = FloatToWire(v);
    return Bytes(w.begin(), w.end());
  }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

// The data of command 0's answer: identity with manufacturer 0x26, type 0x08, id 01 02 03.
Bytes IdentityData() {
  // Twelve data bytes. The long address the engine builds from this answer must equal kLong:
  // manufacturer 0x26 leads it as 0xA6, then type 0x08 and the three id bytes.
  return {0xFE, 0x26, 0x08, 5, 5, 1, 1, 0, 0, 0x01, 0x02, 0x03};
}

TEST_F(Commands, Command0ChecksThePollingAddressAndLearnsTheLongAddress) {
  hart.record.longAddress = {};
  // 0x83 is the primary master bit over polling address 3, so this answer claims address 3
  // whatever the target asked for.
  const std::array<std::uint8_t, 5> shortAddress = {0x83, 0, 0, 0, 0};
  target.pollingAddress = 2;
  Start(0);
  Receive(hartframe::BuildResponse(false, shortAddress, 0, 0, 0, IdentityData()));
  // The target is 2 and the answer says 3, so the answer is turned away and the long address stays
  // all zero.
  EXPECT_EQ(peer.responseValid(), 0);
  EXPECT_EQ(hart.record.longAddress, (std::array<std::uint8_t, 5>{}));

  target.pollingAddress = 3;
  Start(0);
  Receive(hartframe::BuildResponse(false, shortAddress, 0, 0, 0, IdentityData()));
  // Once target and answer agree, the identity is parsed: the long address, the type name for type
  // 0x08, and the polling address.
  EXPECT_EQ(peer.responseValid(), 1);
  EXPECT_EQ(hart.record.longAddress, kLong);
  EXPECT_EQ(hart.record.deviceTypeName, "HART 智能变送器");

  EXPECT_EQ(hart.record.pollingAddress, 3);

  // Other device types leave the name as it was; the batch's next long frame uses the
  // new address.
  Bytes other = IdentityData();
  other[2] = 0x09;
  hart::CBatchRunner runner(&hart);
  runner.SetPollingAddress(3);
  const std::size_t sent = log.writes.size();
  ASSERT_TRUE(runner.Start({0, 1}, {}));
  // Waits for the runner's first write, then answers it as address 3 with device type 0x09.
  loop.AdvanceUntil([&] { return log.writes.size() > sent; }, 5000);
  Receive(hartframe::BuildResponse(false, shortAddress, 0, 0, 0, other));
  EXPECT_EQ(hart.record.deviceTypeName, "HART 智能变送器");
  // Byte 10 is the delimiter, and 0x82 marks a long frame. Byte 12 is the device-type byte of its
  // address, so 0x09 shows the runner used the address learned from the new answer.
  loop.AdvanceUntil([this] { return log.writes.back().bytes[10] == 0x82; }, 5000);
  EXPECT_EQ(log.writes.back().bytes[12], 0x09);
}

// Command 0's answer as HART lays it out: 254, manufacturer, device type, preambles,
// universal revision, device revision, software revision, hardware revision in the
// top five bits over the signalling code, flags, device id.
TEST_F(Commands, Command0KeepsWhoMadeTheDeviceAndItsRevisions) {
  target.pollingAddress = 0;
  const std::array<std::uint8_t, 5> shortAddress = {0x80, 0, 0, 0, 0};
  Start(0);
  // Byte 7 packs hardware revision 4 in its top five bits over signalling code 1, giving 0x21. The
  // id bytes C1 02 03 read big-endian as 0xC10203.
  Receive(hartframe::BuildResponse(
      false, shortAddress, 0, 0, 0,
      {0xFE, 0xA7, 0x08, 5, 7, 3, 12, (4 << 3) | 1, 0, 0xC1, 0x02, 0x03}));
  ASSERT_EQ(peer.responseValid(), 1);
  const DeviceRecord& r = hart.record;
  EXPECT_EQ(r.manufacturerCode, 0xA7);
  EXPECT_EQ(r.deviceTypeCode, 0x08);
  EXPECT_EQ(r.deviceId, 0xC10203u);
  // The universal revision comes from byte 4 (7), not byte 3 (5), which holds the preamble count.
  EXPECT_EQ(r.universalRevision, 7);
  EXPECT_EQ(r.deviceRevision, 3);
  EXPECT_EQ(r.softwareRevision, 12);
  EXPECT_EQ(r.hardwareRevision, 4);
}

TEST_F(Commands, ProcessValues) {
  // Unit 33 reads back as F, and the four float bytes as 77.5.
  EXPECT_EQ(Reply(1, Cat({{33}, F(77.5f)})), 1);
  EXPECT_EQ(hart.record.pvUnitText, "F");
  EXPECT_EQ(hart.record.pv, 77.5f);
  // Five data bytes plus two status bytes make a count of 7. The forced 6 is a mismatch, so the
  // answer is refused and pv keeps 77.5 from the previous reply.
  EXPECT_EQ(Reply(1, Cat({{32}, F(1.0f)}), 6), 0) << "byte count 6";
  EXPECT_EQ(hart.record.pv, 77.5f);

  EXPECT_EQ(Reply(2, Cat({F(4.5f), F(3.125f)})), 1);
  EXPECT_EQ(hart.record.loopCurrent, 4.5f);
  EXPECT_EQ(hart.record.percentOfRange, 3.125f);

  // Loop current comes first, then unit-value pairs: 4 + 3 × 5 = 19 data bytes, count 21, within
  // command 3's 11 to 26. A missing fourth pair is allowed.
  EXPECT_EQ(Reply(3, Cat({F(9), {32}, F(1), {32}, F(2), {32}, F(3)})), 1);
  EXPECT_EQ(hart.record.dynamicPv, 1.0f);
  EXPECT_EQ(hart.record.dynamicSv, 2.0f);
  EXPECT_EQ(hart.record.dynamicTv, 3.0f);

  // The unit code sits at data byte 3, after three leading bytes. The last float, 10, is not
  // checked here.
  EXPECT_EQ(Reply(14, Cat({{0, 0, 0, 32}, F(850), F(-200), F(10)})), 1);
  EXPECT_EQ(hart.record.sensorLimitUnitText, "°C");
  EXPECT_EQ(hart.record.upperSensorLimit, 850.0f);
  EXPECT_EQ(hart.record.lowerSensorLimit, -200.0f);

  // Command 15 takes any length; what the frame lacks keeps its value.
  EXPECT_EQ(Reply(15, Cat({{0, 0, 32}, F(150), F(-50), F(0.5f), {0xAA, 0xBB}})), 1);
  EXPECT_EQ(hart.record.upperRangeValue, 150.0f);
  EXPECT_EQ(hart.record.lowerRangeValue, -50.0f);
  EXPECT_EQ(hart.record.damping, 0.5f);
  // Only unit 35 and the upper value arrive. The lower value and damping keep what the previous
  // reply set.
  EXPECT_EQ(Reply(15, Cat({{0, 0, 35}, F(400)})), 1);
  EXPECT_EQ(hart.record.pvUnitText, "K");
  EXPECT_EQ(hart.record.upperRangeValue, 400.0f);
  EXPECT_EQ(hart.record.lowerRangeValue, -50.0f);  // beyond the frame
  EXPECT_EQ(hart.record.damping, 0.5f);
  // Only its status bytes: the range is not wiped to 0..0.
  EXPECT_EQ(Reply(15, {}), 1);
  EXPECT_EQ(hart.record.upperRangeValue, 400.0f);
  EXPECT_EQ(hart.record.pvUnitText, "K");
}

TEST_F(Commands, IdentificationTextsAndDate) {
  // The request holds the texts as they go out; building it leaves the record alone.
  const auto q18 = hart::Request::WriteTagDescriptorDate("ab", "line 4 outlet", 2024, 3, 14);
  // Get returns the typed parameters. The texts are already upper-cased when the request is made,
  // before any frame exists.
  EXPECT_EQ(q18.Get<hart::TagDescriptorDateParams>()->tag, "AB");
  EXPECT_EQ(q18.Get<hart::TagDescriptorDateParams>()->descriptor, "LINE 4 OUTLET");
  // 21 data bytes: the 8-character tag packed into 6, the 16-character descriptor into 12, then
  // day, month and the year less 1900, here 14, 3, 124.
  const Bytes d18 = Request(q18);
  ASSERT_EQ(d18.size(), 21u);
  const std::string tag = PackAscii("AB      ", 8);
  EXPECT_EQ(Bytes(d18.begin(), d18.begin() + 6), Bytes(tag.begin(), tag.end()));
  EXPECT_EQ(Bytes(d18.begin() + 18, d18.end()), (Bytes{14, 3, 124}));
  // Building and sending the write changed no record field; only an answer does.
  EXPECT_EQ(hart.record.tag, "");
  EXPECT_EQ(hart.record.descriptor, "");

  // Lower case goes in, yet the record shows TT-101, because packing upper-cases and the unpacked
  // field drops its trailing spaces.
  const std::string desc = PackAscii("tt-101", 16);
  Bytes d13(tag.begin(), tag.end());
  d13.insert(d13.end(), desc.begin(), desc.end());
  // The date bytes 1, 1, 100 read as year 1900 + 100 = 2000.
  d13.insert(d13.end(), {1, 1, 100});
  EXPECT_EQ(Reply(13, d13), 1);
  EXPECT_EQ(hart.record.tag, "AB");
  EXPECT_EQ(hart.record.descriptor, "TT-101");
  EXPECT_EQ(hart.record.dateYear, 2000);
  EXPECT_EQ(hart.record.dateMonth, 1);
  EXPECT_EQ(hart.record.dateDay, 1);
  // Command 18 answers with what the device took: the record holds it.
  EXPECT_EQ(Reply(q18, d18), 1);
  EXPECT_EQ(hart.record.descriptor, "LINE 4 OUTLET");
  EXPECT_EQ(hart.record.dateYear, 2024);

  const auto q17 = hart::Request::WriteMessage("calibrated 2024-03-14 by j.smith, cut here");
  EXPECT_EQ(q17.Get<hart::TextParams>()->text, "CALIBRATED 2024-03-14 BY J.SMITH, CUT HERE");
  const Bytes d17 = Request(q17);
  // The text is 42 characters, but the 24 packed bytes hold only 32, so the rest is dropped when
  // the request is built.
  ASSERT_EQ(d17.size(), 24u);
  // The write's own data is fed back as a command 12 answer, so the record shows the message cut
  // to its first 32 characters.
  EXPECT_EQ(Reply(12, d17), 1);
  EXPECT_EQ(hart.record.message, "CALIBRATED 2024-03-14 BY J.SMITH");
}

TEST_F(Commands, FinalAssemblyNumber) {
  // Three bytes become six hex digits with the leading zero kept, so 01 AB 0C reads 01AB0C.
  EXPECT_EQ(Reply(16, {0x01, 0xAB, 0x0C}), 1);
  EXPECT_EQ(hart.record.finalAssemblyText, "01AB0C");
  // The text is read as hex: 1AB0C is 0x01AB0C, sent as three big-endian bytes.
  EXPECT_EQ(Request(hart::Request::WriteFinalAssembly("1AB0C")), (Bytes{0x01, 0xAB, 0x0C}));
  // Only the low 24 bits go out.
  EXPECT_EQ(Request(hart::Request::WriteFinalAssembly("12345678")), (Bytes{0x34, 0x56, 0x78}));
}

// A complete request for each write command of the universal set.
hart::Request SampleWrite(int command) {
  // Each case supplies the parameters its write needs. Commands without request data fall through
  // to a bare number.
  switch (command) {
    case 6: return hart::Request::WritePollingAddress(3);
    case 17: return hart::Request::WriteMessage("M");
    case 18: return hart::Request::WriteTagDescriptorDate("T", "D", 2024, 1, 2);
    case 19: return hart::Request::WriteFinalAssembly("1");
    case 34: return hart::Request::WriteDamping(1.0f);
    case 35: return hart::Request::WriteRange("°C", 100, 0);
    case 40: return hart::Request::FixCurrent(12.0f);
    case 45: return hart::Request::TrimZero(4.0f);
    case 46: return hart::Request::TrimGain(20.0f);
    default: return hart::Request(static_cast<std::uint8_t>(command));
  }
}

TEST_F(Commands, WritesOfRangeCurrentAndAddress) {
  // Either Celsius spelling goes out as code 32.
  EXPECT_EQ(Request(hart::Request::WriteRange("℃", 100, -50)), Cat({{32}, F(100), F(-50)}));
  EXPECT_EQ(Request(hart::Request::WriteRange("°C", 100, -50))[0], 32);
  // Kohm has no code in the reverse unit lookup, so it goes out as 0.
  EXPECT_EQ(Request(hart::Request::WriteRange("Kohm", 100, -50))[0], 0);

  EXPECT_EQ(Request(hart::Request::FixCurrent(12.0f)), F(12.0f));
  EXPECT_EQ(Request(hart::Request::TrimZero(4.012f)), F(4.012f));
  EXPECT_EQ(Request(hart::Request::TrimGain(19.98f)), F(19.98f));
  EXPECT_EQ(Request(hart::Request::WriteDamping(2.0f)), F(2.0f));
  EXPECT_EQ(Request(hart::Request::WritePollingAddress(7)), (Bytes{7}));
  // These reads carry no request data. The frame's byte count is 0, so Request returns an empty
  // vector.
  for (int c : {1, 2, 3, 12, 13, 14, 15, 16, 36, 37, 42})
    EXPECT_TRUE(Request(hart::Request(static_cast<std::uint8_t>(c))).empty()) << c;

  // The write commands check the byte count of the echo.
  const std::pair<int, int> counts[] = {{6, 3},  {17, 26}, {18, 23}, {19, 5}, {34, 6}, {35, 11},
                                        {36, 2}, {37, 2},  {40, 6},  {42, 2}, {45, 6}, {46, 6}};
  // count - 2 data bytes give exactly the expected count and are taken; one more byte is refused.
  // For 35, 11 is two status bytes, the unit and two floats.
  for (const auto& [command, count] : counts) {
    EXPECT_EQ(Reply(SampleWrite(command), Bytes(static_cast<std::size_t>(count - 2), 0x55)), 1)
        << command;
    EXPECT_EQ(Reply(SampleWrite(command), Bytes(static_cast<std::size_t>(count - 1), 0x55)), 0)
        << command;
  }
}

TEST_F(Commands, WritesKeepWhatTheDeviceAnsweredNotWhatWasAsked) {
  // The device took other values than asked (a clamped range, another current): the
  // record holds its answer.
  EXPECT_EQ(Reply(hart::Request::WriteRange("°C", 900, -50), Cat({{32}, F(850), F(-50)})), 1);
  EXPECT_EQ(hart.record.upperRangeValue, 850.0f);
  EXPECT_EQ(hart.record.lowerRangeValue, -50.0f);
  EXPECT_EQ(hart.record.pvUnitText, "°C");
  EXPECT_EQ(Reply(hart::Request::FixCurrent(21.0f), F(20.5f)), 1);
  EXPECT_EQ(hart.record.fixedCurrent, 20.5f);
  EXPECT_EQ(Reply(hart::Request::WriteDamping(2.0f), F(1.5f)), 1);
  EXPECT_EQ(hart.record.damping, 1.5f);
  // A refusal carries no data: nothing of the request reaches the record.
  Start(hart::Request::FixCurrent(4.0f));
  Receive(Answer(40, {}, 16));  // access restricted
  loop.AdvanceUntil([this] { return hart.phase() == TransactionPhase::kIdle; }, 5000);
  EXPECT_EQ(hart.record.fixedCurrent, 20.5f);
  EXPECT_EQ(hart.lastReply().outcome.result, hart::CommandResult::kRefused);
  EXPECT_EQ(hart.lastReply().size, 0);
}

TEST_F(Commands, SensorDisplayAndVersion) {
  // Twelve bytes: two sensor types, wiring, mode, then offsets 0.5 (3F 00 00 00) and 0 as
  // big-endian floats.
  const Bytes d186 = Request(hart::Request::WriteSensorSetup({3, 255, 0x21, 0x01, 0.5f, 0}));
  EXPECT_EQ(d186, (Bytes{0x03, 0xFF, 0x21, 0x01, 0x3F, 0, 0, 0, 0, 0, 0, 0}));
  // Here BF 80 00 00 is -1.0 and 3F 80 00 00 is 1.0.
  EXPECT_EQ(Reply(146, {7, 9, 0x32, 0x13, 0xBF, 0x80, 0, 0, 0x3F, 0x80, 0, 0}), 1);
  EXPECT_EQ(hart.record.sensor1Type, 7);
  EXPECT_EQ(hart.record.sensor2Type, 9);
  EXPECT_EQ(hart.record.sensorWiring, 0x32);
  EXPECT_EQ(hart.record.sensorMode, 0x13);
  EXPECT_EQ(hart.record.sensor1Offset, -1.0f);
  EXPECT_EQ(hart.record.sensor2Offset, 1.0f);

  EXPECT_EQ(Reply(147, {2, 3, 1}), 1);
  EXPECT_EQ(hart.record.displayMode, 2);
  EXPECT_EQ(hart.record.decimalPlaces, 3);
  EXPECT_EQ(hart.record.alarmLevel, 1);
  const DeviceRecord& r = hart.record;
  // The display fields read by 147 go back out unchanged as a write.
  EXPECT_EQ(Request(hart::Request::WriteDisplay(r.displayMode, r.decimalPlaces, r.alarmLevel)),
            (Bytes{2, 3, 1}));

  // VersionText(2, 1, 5) gives V2.15. The four trailing bytes do not reach the text.
  EXPECT_EQ(Reply(162, {2, 1, 5, 9, 9, 9, 9}), 1);
  EXPECT_EQ(hart.record.versionText, "V2.15");
}

TEST_F(Commands, DeviceSpecificPairs) {
  // Wire byte 10 lands in the record as 3, and writing that 3 back sends 9. The test fixes both
  // mappings as they stand.
  EXPECT_EQ(Reply(150, Cat({F(1.25f), {10}})), 1);
  EXPECT_EQ(hart.record.cmd150Byte, 3);
  EXPECT_EQ(Request(hart::Request::WriteScaled(hart.record.cmd150Float, hart.record.cmd150Byte)),
            Cat({F(1.25f), {9}}));

  // The selector is passed through as given, 7 or 1.
  EXPECT_EQ(Request(hart::Request::WriteOneOfThree(3.0f, 7)), Cat({F(3.0f), {7}}));
  EXPECT_EQ(Request(hart::Request::WriteOneOfThree(2.0f, 1)), Cat({F(2.0f), {1}}));
  EXPECT_EQ(Reply(144, Cat({F(4), F(5), F(6)})), 1);
  EXPECT_EQ(hart.record.cmd144Floats[2], 6.0f);
  // 184's answer: any selector above 1 is the third value.
  EXPECT_EQ(Reply(hart::Request::WriteOneOfThree(9.0f, 7), Cat({F(9.0f), {7}})), 1);
  EXPECT_EQ(hart.record.cmd144Floats, (std::array<float, 3>{4.0f, 5.0f, 9.0f}));

  // Words arrive low byte first: 34 12 gives 0x1234, and 00 01 gives 0x0100.
  EXPECT_EQ(Reply(161, {0x34, 0x12, 0x00, 0x01}), 1);
  EXPECT_EQ(hart.record.cmd161Word1, 0x1234);
  EXPECT_EQ(hart.record.cmd161Word2, 0x0100);

  // 143's nineteen bytes go back out unchanged through 183.
  const auto n1 = Number5ToWire(300);
  const auto n2 = Number5ToWire(-1.5);
  // Selector, four opaque bytes, two little-endian words and two five-byte numbers: 1 + 4 + 4 + 10
  // = 19 bytes.
  Bytes d143 = {0x02, 0xDE, 0xAD, 0xBE, 0xEF, 0x34, 0x12, 0x78, 0x56};
  d143.insert(d143.end(), n1.begin(), n1.end());
  d143.insert(d143.end(), n2.begin(), n2.end());
  EXPECT_EQ(Reply(hart::Request::SelectRecord(2), d143), 1);
  EXPECT_EQ(hart.record.cmd143Word1, 0x1234);
  EXPECT_EQ(hart.record.cmd143Word2, 0x5678);
  EXPECT_EQ(hart.record.cmd143Number1, 300.0);
  EXPECT_EQ(hart.record.cmd143Number2, -1.5);
  // WriteRecord, built from the parsed fields, must reproduce d143 byte for byte, so parsing and
  // building agree.
  EXPECT_EQ(Request(hart::Request::WriteRecord(r().cmd143Select, r().cmd143Bytes,
                                               r().cmd143Word1, r().cmd143Word2,
                                               r().cmd143Number1, r().cmd143Number2)),
            d143);
  EXPECT_EQ(Request(hart::Request::SelectRecord(2)), (Bytes{0x02}));

  // The five stored bytes feed 169 (its first four) and 181 (all five). 138 sends whatever raw
  // data it is given.
  EXPECT_EQ(Reply(141, {1, 2, 3, 4, 5}), 1);
  const Bytes d138 = {0xA0, 1, 2, 3, 4, 0xB0};
  EXPECT_EQ(Request(hart::Request::Raw(138, d138)), d138);
  EXPECT_EQ(Request(hart::Request::Raw(169, std::span(r().cmd141Bytes).first(4))), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Request(hart::Request::Raw(181, r().cmd141Bytes)), (Bytes{1, 2, 3, 4, 5}));

  EXPECT_EQ(Request(hart::Request::SelectBlock(152, 4, 5)), (Bytes{4, 5, 0x20}));
  // These 34 bytes, numbered 1 to 34, are 153's answer. The record's block holds 35 bytes, so the
  // last stays zero and 192 sends all 35.
  Bytes block(34);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(Reply(hart::Request::SelectBlock(153, 4, 5), block), 1);
  block.push_back(0);  // byte 34 is not read, and was zero
  EXPECT_EQ(Request(hart::Request::Raw(192, r().cmd152Block)), block);

  // true goes out as 1 and false as 2, not 0.
  EXPECT_EQ(Request(hart::Request::WriteFlag(true)), (Bytes{1}));
  EXPECT_EQ(Request(hart::Request::WriteFlag(false)), (Bytes{2}));
}

TEST_F(Commands, AWriteWithoutItsValuesSendsNothing) {
  // No default values reach the device: a write command given as a bare number (or
  // with the wrong shape or length of data) has no frame.
  for (int c : {6, 17, 18, 19, 22, 34, 35, 40, 45, 46, 137, 138, 143, 152, 160, 169, 180, 181,
                182, 183, 184, 185, 186, 187, 188, 190, 192, 194}) {
    DeviceRecord rec = hart.record;
    std::array<std::uint8_t, hart::kRequestFrameSize> frame{};
    // A zero length means no frame was built, and RequestComplete must give the same answer for
    // the bare number.
    EXPECT_EQ(
        hart::BuildRequestFrame(hart::Request(static_cast<std::uint8_t>(c)), target, rec, frame), 0)
        << c;
    EXPECT_FALSE(hart::RequestComplete(hart::Request(static_cast<std::uint8_t>(c)), rec)) << c;
  }
  // Command 40 needs a float, so text parameters are the wrong shape.
  EXPECT_FALSE(hart::RequestComplete(hart::Request(40, hart::TextParams{"12"}), hart.record));
  const std::uint8_t three[] = {1, 2, 3};
  // 181 sent five bytes earlier; three are the wrong length.
  EXPECT_FALSE(hart::RequestComplete(hart::Request::Raw(181, three), hart.record));
}

TEST_F(Commands, NumbersWithoutLayoutOrParser) {
  // 139 and 189 have an answer check but no request; 149 a request but no parser.
  for (int c : {5, 8, 139, 154, 189, 191, 195, 255}) {
    // A txLength of 0 after Start means the engine built no request for this number.
    Start(c);
    EXPECT_EQ(peer.txLength(), 0) << c;
  }
  // 149 has a request layout but no parser, so its answer is not taken. The answer to 20 is
  // refused as well.
  EXPECT_EQ(Reply(149, {1, 2}), 0);
  EXPECT_EQ(Reply(20, {}), 0);
  // An answer with another command number is turned away.
  Start(2);
  // This answer is well formed, but it is for command 1 while command 2 was asked.
  Receive(Answer(1, {32, 0x41, 0xC8, 0, 0}));
  EXPECT_EQ(peer.responseValid(), 0);
}

}  // namespace
