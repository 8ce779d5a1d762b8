#include <gtest/gtest.h>

#include "Encodings.h"
#include "EngineFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Commands : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    hart.record.longAddress = kLong;
    g_bChineseUI = 0;
  }
  void TearDown() override { g_bChineseUI = 0; }

  // Data bytes of the request the engine just wrote for `command`.
  Bytes Request(int command) {
    Start(command);
    const Bytes& frame = log.writes.back().bytes;
    EXPECT_EQ(frame[16], command);
    return Bytes(frame.begin() + 18, frame.begin() + 18 + frame[17]);
  }

  // Starts `command` and feeds the device's answer; returns whether it was taken.
  int Reply(int command, const Bytes& data, int byteCount = -1) {
    Start(command);
    Receive(Answer(static_cast<std::uint8_t>(command), data, 0, byteCount));
    return peer.responseValid();
  }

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
  return {0xFE, 0x26, 0x08, 5, 5, 1, 1, 0, 0, 0x01, 0x02, 0x03};
}

TEST_F(Commands, Command0ChecksThePollingAddressAndLearnsTheLongAddress) {
  hart.record.longAddress = {};
  const std::array<std::uint8_t, 5> shortAddress = {0x83, 0, 0, 0, 0};
  hart.record.pollingAddress = 2;
  Start(0);
  Receive(hartframe::BuildResponse(false, shortAddress, 0, 0, 0, IdentityData()));
  EXPECT_EQ(peer.responseValid(), 0);
  EXPECT_EQ(hart.record.longAddress, (std::array<std::uint8_t, 5>{}));

  hart.record.pollingAddress = 3;
  Start(0);
  Receive(hartframe::BuildResponse(false, shortAddress, 0, 0, 0, IdentityData()));
  EXPECT_EQ(peer.responseValid(), 1);
  EXPECT_EQ(hart.record.longAddress, kLong);
  EXPECT_EQ(hart.record.deviceTypeName, "HART 智能变送器");

  // Other device types leave the name as it was; the next long frame uses the new address.
  Bytes other = IdentityData();
  other[2] = 0x09;
  Start(0);
  Receive(hartframe::BuildResponse(false, shortAddress, 0, 0, 0, other));
  EXPECT_EQ(hart.record.deviceTypeName, "HART 智能变送器");
  Start(1);
  EXPECT_EQ(log.writes.back().bytes[12], 0x09);
}

// Command 0's answer as HART lays it out: 254, manufacturer, device type, preambles,
// universal revision, device revision, software revision, hardware revision in the
// top five bits over the signalling code, flags, device id.
TEST_F(Commands, Command0KeepsWhoMadeTheDeviceAndItsRevisions) {
  hart.record.pollingAddress = 0;
  const std::array<std::uint8_t, 5> shortAddress = {0x80, 0, 0, 0, 0};
  Start(0);
  Receive(hartframe::BuildResponse(
      false, shortAddress, 0, 0, 0,
      {0xFE, 0xA7, 0x08, 5, 7, 3, 12, (4 << 3) | 1, 0, 0xC1, 0x02, 0x03}));
  ASSERT_EQ(peer.responseValid(), 1);
  const DeviceRecord& r = hart.record;
  EXPECT_EQ(r.manufacturerCode, 0xA7);
  EXPECT_EQ(r.deviceTypeCode, 0x08);
  EXPECT_EQ(r.deviceId, 0xC10203u);
  EXPECT_EQ(r.universalRevision, 7);
  EXPECT_EQ(r.deviceRevision, 3);
  EXPECT_EQ(r.softwareRevision, 12);
  EXPECT_EQ(r.hardwareRevision, 4);
}

TEST_F(Commands, ProcessValues) {
  EXPECT_EQ(Reply(1, Cat({{33}, F(77.5f)})), 1);
  EXPECT_EQ(hart.record.pvUnitText, "F");
  EXPECT_EQ(hart.record.pv, 77.5f);
  EXPECT_EQ(Reply(1, Cat({{32}, F(1.0f)}), 6), 0) << "byte count 6";
  EXPECT_EQ(hart.record.pv, 77.5f);

  EXPECT_EQ(Reply(2, Cat({F(4.5f), F(3.125f)})), 1);
  EXPECT_EQ(hart.record.loopCurrent, 4.5f);
  EXPECT_EQ(hart.record.percentOfRange, 3.125f);

  EXPECT_EQ(Reply(3, Cat({F(9), {32}, F(1), {32}, F(2), {32}, F(3)})), 1);
  EXPECT_EQ(hart.record.dynamicPv, 1.0f);
  EXPECT_EQ(hart.record.dynamicSv, 2.0f);
  EXPECT_EQ(hart.record.dynamicTv, 3.0f);

  EXPECT_EQ(Reply(14, Cat({{0, 0, 0, 32}, F(850), F(-200), F(10)})), 1);
  EXPECT_EQ(hart.record.sensorLimitUnitText, "°C");
  EXPECT_EQ(hart.record.upperSensorLimit, 850.0f);
  EXPECT_EQ(hart.record.lowerSensorLimit, -200.0f);

  // Command 15 takes any length; what the frame lacks keeps its value.
  EXPECT_EQ(Reply(15, Cat({{0, 0, 32}, F(150), F(-50), F(0.5f), {0xAA, 0xBB}})), 1);
  EXPECT_EQ(hart.record.upperRangeValue, 150.0f);
  EXPECT_EQ(hart.record.lowerRangeValue, -50.0f);
  EXPECT_EQ(hart.record.damping, 0.5f);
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
  hart.record.tag = "ab";
  hart.record.descriptor = "line 4 outlet";
  hart.record.dateDay = 14;
  hart.record.dateMonth = 3;
  hart.record.dateYear = 2024;
  const Bytes d18 = Request(18);
  ASSERT_EQ(d18.size(), 21u);
  const std::string tag = PackAscii("AB      ", 8);
  EXPECT_EQ(Bytes(d18.begin(), d18.begin() + 6), Bytes(tag.begin(), tag.end()));
  EXPECT_EQ(Bytes(d18.begin() + 18, d18.end()), (Bytes{14, 3, 124}));
  EXPECT_EQ(hart.record.tag, "AB");
  EXPECT_EQ(hart.record.descriptor, "LINE 4 OUTLET");

  const std::string desc = PackAscii("tt-101", 16);
  Bytes d13(tag.begin(), tag.end());
  d13.insert(d13.end(), desc.begin(), desc.end());
  d13.insert(d13.end(), {1, 1, 100});
  EXPECT_EQ(Reply(13, d13), 1);
  EXPECT_EQ(hart.record.tag, "AB");
  EXPECT_EQ(hart.record.descriptor, "TT-101");
  EXPECT_EQ(hart.record.dateYear, 2000);
  EXPECT_EQ(hart.record.dateMonth, 1);
  EXPECT_EQ(hart.record.dateDay, 1);

  hart.record.message = "calibrated 2024-03-14 by j.smith, cut here";
  const Bytes d17 = Request(17);
  ASSERT_EQ(d17.size(), 24u);
  EXPECT_EQ(hart.record.message, "CALIBRATED 2024-03-14 BY J.SMITH, CUT HERE");
  EXPECT_EQ(Reply(12, d17), 1);
  EXPECT_EQ(hart.record.message, "CALIBRATED 2024-03-14 BY J.SMITH");
}

TEST_F(Commands, FinalAssemblyNumber) {
  EXPECT_EQ(Reply(16, {0x01, 0xAB, 0x0C}), 1);
  EXPECT_EQ(hart.record.finalAssemblyText, "01AB0C");
  hart.record.finalAssemblyText = "1AB0C";
  EXPECT_EQ(Request(19), (Bytes{0x01, 0xAB, 0x0C}));
  hart.record.finalAssemblyText = "12345678";  // only the low 24 bits go out
  EXPECT_EQ(Request(19), (Bytes{0x34, 0x56, 0x78}));
}

TEST_F(Commands, WritesOfRangeCurrentAndAddress) {
  hart.record.pvUnitText = "℃";
  hart.record.upperRangeValue = 100;
  hart.record.lowerRangeValue = -50;
  g_bChineseUI = 0;
  EXPECT_EQ(Request(35), Cat({{32}, F(100), F(-50)}));
  g_bChineseUI = 1;
  EXPECT_EQ(Request(35)[0], 32);
  hart.record.pvUnitText = "Kohm";
  EXPECT_EQ(Request(35)[0], 0);

  hart.record.fixedCurrent = 12.0f;
  EXPECT_EQ(Request(40), F(12.0f));
  hart.record.trimZeroCurrent = 4.012f;
  EXPECT_EQ(Request(45), F(4.012f));
  hart.record.trimGainCurrent = 19.98f;
  EXPECT_EQ(Request(46), F(19.98f));
  hart.record.damping = 2.0f;
  EXPECT_EQ(Request(34), F(2.0f));
  hart.record.newPollingAddress = 7;
  EXPECT_EQ(Request(6), (Bytes{7}));
  for (int c : {1, 2, 3, 12, 13, 14, 15, 16, 36, 37, 42}) EXPECT_TRUE(Request(c).empty()) << c;

  // The write commands check only the byte count of the echo.
  const std::pair<int, int> counts[] = {{6, 3},  {17, 26}, {18, 23}, {19, 5}, {34, 6}, {35, 11},
                                        {36, 2}, {37, 2},  {40, 6},  {42, 2}, {45, 6}, {46, 6}};
  for (const auto& [command, count] : counts) {
    EXPECT_EQ(Reply(command, Bytes(static_cast<std::size_t>(count - 2), 0x55)), 1) << command;
    EXPECT_EQ(Reply(command, Bytes(static_cast<std::size_t>(count - 1), 0x55)), 0) << command;
  }
}

TEST_F(Commands, SensorDisplayAndVersion) {
  hart.record.sensor1Type = 3;
  hart.record.sensor2Type = 255;
  hart.record.sensorWiring = 0x21;
  hart.record.sensorMode = 0x01;
  hart.record.sensor1Offset = 0.5f;
  hart.record.sensor2Offset = 0;
  const Bytes d186 = Request(186);
  EXPECT_EQ(d186, (Bytes{0x03, 0xFF, 0x21, 0x01, 0x3F, 0, 0, 0, 0, 0, 0, 0}));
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
  EXPECT_EQ(Request(187), (Bytes{2, 3, 1}));

  EXPECT_EQ(Reply(162, {2, 1, 5, 9, 9, 9, 9}), 1);
  EXPECT_EQ(hart.record.versionText, "V2.15");
}

TEST_F(Commands, DeviceSpecificPairs) {
  EXPECT_EQ(Reply(150, Cat({F(1.25f), {10}})), 1);
  EXPECT_EQ(hart.record.cmd150Byte, 3);
  EXPECT_EQ(Request(190), Cat({F(1.25f), {9}}));

  hart.record.cmd144Floats = {1.0f, 2.0f, 3.0f};
  hart.record.cmd144Select = 7;
  EXPECT_EQ(Request(184), Cat({F(3.0f), {7}}));
  hart.record.cmd144Select = 1;
  EXPECT_EQ(Request(184), Cat({F(2.0f), {1}}));
  EXPECT_EQ(Reply(144, Cat({F(4), F(5), F(6)})), 1);
  EXPECT_EQ(hart.record.cmd144Floats[2], 6.0f);

  EXPECT_EQ(Reply(161, {0x34, 0x12, 0x00, 0x01}), 1);
  EXPECT_EQ(hart.record.cmd161Word1, 0x1234);
  EXPECT_EQ(hart.record.cmd161Word2, 0x0100);

  // 143's nineteen bytes come back unchanged through 183.
  const auto n1 = Number5ToWire(300);
  const auto n2 = Number5ToWire(-1.5);
  Bytes d143 = {0x02, 0xDE, 0xAD, 0xBE, 0xEF, 0x34, 0x12, 0x78, 0x56};
  d143.insert(d143.end(), n1.begin(), n1.end());
  d143.insert(d143.end(), n2.begin(), n2.end());
  EXPECT_EQ(Reply(143, d143), 1);
  EXPECT_EQ(hart.record.cmd143Word1, 0x1234);
  EXPECT_EQ(hart.record.cmd143Word2, 0x5678);
  EXPECT_EQ(hart.record.cmd143Number1, 300.0);
  EXPECT_EQ(hart.record.cmd143Number2, -1.5);
  EXPECT_EQ(Request(183), d143);
  EXPECT_EQ(Request(143), (Bytes{0x02}));

  EXPECT_EQ(Reply(141, {1, 2, 3, 4, 5}), 1);
  hart.record.cmd138Byte1 = 0xA0;
  hart.record.cmd138Byte2 = 0xB0;
  EXPECT_EQ(Request(138), (Bytes{0xA0, 1, 2, 3, 4, 0xB0}));
  EXPECT_EQ(Request(169), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Request(181), (Bytes{1, 2, 3, 4, 5}));

  hart.record.cmd152Select1 = 4;
  hart.record.cmd152Select2 = 5;
  EXPECT_EQ(Request(152), (Bytes{4, 5, 0x20}));
  Bytes block(34);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(Reply(153, block), 1);
  block.push_back(0);  // byte 34 is not read, and was zero
  EXPECT_EQ(Request(192), block);

  hart.record.cmd160Flag = 9;
  EXPECT_EQ(Request(160), (Bytes{1}));
  hart.record.cmd160Flag = 0;
  EXPECT_EQ(Request(160), (Bytes{2}));
}

TEST_F(Commands, NumbersWithoutLayoutOrParser) {
  // 139 and 189 have an answer check but no request; 149 a request but no parser.
  for (int c : {5, 8, 139, 154, 189, 191, 195, 255}) {
    Start(c);
    EXPECT_EQ(peer.txLength(), 0) << c;
  }
  EXPECT_EQ(Reply(149, {1, 2}), 0);
  EXPECT_EQ(Reply(20, {}), 0);
  // An answer with another command number is turned away.
  Start(2);
  Receive(Answer(1, {32, 0x41, 0xC8, 0, 0}));
  EXPECT_EQ(peer.responseValid(), 0);
}

}  // namespace
