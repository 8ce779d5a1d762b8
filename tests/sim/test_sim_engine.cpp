// The engine's own builders and parsers against the simulated transmitter, with the
// simulator's 1200 baud timing on virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "Encodings.h"
#include "SimEngineFixture.h"

namespace {

using quillonsim::DeviceConfig;
using quillonsim::FaultWhen;
using quillonsim::LineFaults;

class SimEngine : public SimEngineTest {};

TEST_F(SimEngine, GetBatchReadsIdentityValueCurrentAndPercent) {
  MakeLine();
  ASSERT_TRUE(RunBatch({0, 1, 2}));
  EXPECT_EQ(hart.record.longAddress, (std::array<std::uint8_t, 5>{0xA6, 0x08, 0x5A, 0x00, 0x01}));
  EXPECT_EQ(hart.record.deviceTypeName, "HART 智能变送器");
  EXPECT_FLOAT_EQ(hart.record.pv, 45.0f);
  EXPECT_EQ(hart.record.pvUnitText, DegreeCelsiusText());
  EXPECT_FLOAT_EQ(hart.record.loopCurrent, 4.0f + 16.0f * 0.45f);
  EXPECT_FLOAT_EQ(hart.record.percentOfRange, 45.0f);
  EXPECT_EQ(log.writes.size(), 3u) << "every answer fits its response window the first time";
}

// Each command the engine knows, with the device record set up so that a plausible
// transmitter accepts it, answered at line speed on the first transmission.
TEST_F(SimEngine, EveryCommandIsAnsweredWithinItsWindowOnTheFirstTransmission) {
  MakeLine();
  auto& r = hart.record;
  r.damping = 2.0f;
  r.pvUnitText = DegreeCelsiusText();
  r.lowerRangeValue = 0.0f;
  r.upperRangeValue = 200.0f;
  r.fixedCurrent = 12.0f;
  r.trimZeroCurrent = 4.01f;
  r.trimGainCurrent = 19.98f;
  r.message = "loop check";
  r.tag = "tt7";
  r.descriptor = "reactor inlet";
  r.dateYear = 2024;
  r.dateMonth = 3;
  r.dateDay = 14;
  r.finalAssemblyText = "1AB0C";
  r.sensor1Type = 10;
  r.sensor2Type = 255;
  r.sensorWiring = 0xF1;
  r.sensorMode = 0xF0;
  r.decimalPlaces = 1;
  r.cmd160Flag = 1;

  const int commands[] = {0,   1,   2,   3,   6,   12,  13,  14,  15,  16,  17,  18,  19,  34,
                          35,  36,  37,  40,  45,  46,  42,  137, 138, 140, 141, 142, 143, 144,
                          145, 146, 147, 148, 150, 152, 153, 160, 161, 162, 163, 164, 169, 180,
                          181, 182, 183, 184, 185, 186, 187, 188, 190, 192, 194};
  for (int command : commands) {
    const std::size_t writes = log.writes.size();
    EXPECT_EQ(Run(command), 1) << "command " << command;
    EXPECT_EQ(log.writes.size(), writes + 1) << "command " << command << " needed a retry";
  }
}

struct RoundTrip {
  const char* name;
  std::vector<int> writes;  // after command 0
  std::vector<int> reads;
  std::function<void(DeviceRecord&)> write;
  std::function<void(DeviceRecord&)> clear;
  std::function<void(const DeviceRecord&)> check;
};

// Writes go into the device and come back unchanged through its reads.
TEST_F(SimEngine, WrittenValuesAreReadBack) {
  const RoundTrip cases[] = {
      {"message",
       {17},
       {12},
       [](DeviceRecord& r) { r.message = "Calibrated 14 March"; },
       [](DeviceRecord& r) { r.message.clear(); },
       [](const DeviceRecord& r) { EXPECT_EQ(r.message, "CALIBRATED 14 MARCH"); }},
      {"tag, descriptor, date",
       {18},
       {13},
       [](DeviceRecord& r) {
         r.tag = "tt-7";
         r.descriptor = "reactor inlet";
         r.dateYear = 2025;
         r.dateMonth = 11;
         r.dateDay = 30;
       },
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.tag, "TT-7");
         EXPECT_EQ(r.descriptor, "REACTOR INLET");
         EXPECT_EQ(r.dateYear, 2025);
         EXPECT_EQ(r.dateMonth, 11);
         EXPECT_EQ(r.dateDay, 30);
       }},
      {"final assembly number",
       {19},
       {16},
       [](DeviceRecord& r) { r.finalAssemblyText = "c0ffee"; },
       [](DeviceRecord& r) { r.finalAssemblyText.clear(); },
       [](const DeviceRecord& r) { EXPECT_EQ(r.finalAssemblyText, "C0FFEE"); }},
      {"range, unit and damping",
       {35, 34},
       {15},
       [](DeviceRecord& r) {
         r.pvUnitText = "F";
         r.lowerRangeValue = -40.0f;
         r.upperRangeValue = 400.0f;
         r.damping = 4.5f;
       },
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.pvUnitText, "F");
         EXPECT_FLOAT_EQ(r.lowerRangeValue, -40.0f);
         EXPECT_FLOAT_EQ(r.upperRangeValue, 400.0f);
         EXPECT_FLOAT_EQ(r.damping, 4.5f);
       }},
      {"sensor setup",
       {186},
       {146},
       [](DeviceRecord& r) {
         r.sensor1Type = 3;
         r.sensor2Type = 2;
         r.sensorWiring = 0xFF;
         r.sensorMode = 0x01;
         r.sensor1Offset = 0.5f;
         r.sensor2Offset = -0.25f;
       },
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.sensor1Type, 3);
         EXPECT_EQ(r.sensor2Type, 2);
         EXPECT_EQ(r.sensorWiring, 0xFF);
         EXPECT_EQ(r.sensorMode, 0x01);
         EXPECT_FLOAT_EQ(r.sensor1Offset, 0.5f);
         EXPECT_FLOAT_EQ(r.sensor2Offset, -0.25f);
       }},
      {"display and alarm",
       {187},
       {147},
       [](DeviceRecord& r) {
         r.displayMode = 2;
         r.decimalPlaces = 3;
         r.alarmLevel = 1;
       },
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.displayMode, 2);
         EXPECT_EQ(r.decimalPlaces, 3);
         EXPECT_EQ(r.alarmLevel, 1);
       }},
      {"143 record with five-byte numbers",
       {183},
       {143},
       [](DeviceRecord& r) {
         r.cmd143Select = 4;
         r.cmd143Bytes = {1, 2, 3, 4};
         r.cmd143Word1 = 0x1234;
         r.cmd143Word2 = 0xBEEF;
         r.cmd143Number1 = -1.5;
         r.cmd143Number2 = 300.0;
       },
       [](DeviceRecord& r) {
         const auto select = r.cmd143Select;
         r = {};
         r.cmd143Select = select;
       },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.cmd143Select, 4);
         EXPECT_EQ(r.cmd143Bytes, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
         EXPECT_EQ(r.cmd143Word1, 0x1234);
         EXPECT_EQ(r.cmd143Word2, 0xBEEF);
         EXPECT_DOUBLE_EQ(r.cmd143Number1, -1.5);
         EXPECT_DOUBLE_EQ(r.cmd143Number2, 300.0);
       }},
      {"one of the three 144 values",
       {184},
       {144},
       [](DeviceRecord& r) {
         r.cmd144Floats = {1.0f, 2.0f, 3.0f};
         r.cmd144Select = 7;  // any selector above 1 writes the third
       },
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.cmd144Floats, (std::array<float, 3>{0.0f, 0.0f, 3.0f}));
       }},
      {"float pairs and single values",
       {180, 182, 185, 190},
       {140, 142, 145, 150},
       [](DeviceRecord& r) {
         r.cmd140Float1 = 1.25f;
         r.cmd140Float2 = -7.0f;
         r.cmd142Float = 42.0f;
         r.cmd145Float = 0.001f;
         r.cmd150Float = 9.5f;
         r.cmd150Byte = 5;  // goes out as 15
       },
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_FLOAT_EQ(r.cmd140Float1, 1.25f);
         EXPECT_FLOAT_EQ(r.cmd140Float2, -7.0f);
         EXPECT_FLOAT_EQ(r.cmd142Float, 42.0f);
         EXPECT_FLOAT_EQ(r.cmd145Float, 0.001f);
         EXPECT_FLOAT_EQ(r.cmd150Float, 9.5f);
         EXPECT_EQ(r.cmd150Byte, 5);
       }},
      {"raw bytes of 141, 148 and the 152 block",
       {181, 188, 192},
       {141, 148, 153},
       [](DeviceRecord& r) {
         r.cmd141Bytes = {9, 8, 7, 6, 5};
         r.cmd148Byte1 = 0x11;
         r.cmd148Byte2 = 0x22;
         for (std::size_t i = 0; i < r.cmd152Block.size(); ++i) {
           r.cmd152Block[i] = static_cast<std::uint8_t>(200 - i);
         }
       },
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.cmd141Bytes, (std::array<std::uint8_t, 5>{9, 8, 7, 6, 5}));
         EXPECT_EQ(r.cmd148Byte1, 0x11);
         EXPECT_EQ(r.cmd148Byte2, 0x22);
         for (std::size_t i = 0; i < 34; ++i) EXPECT_EQ(r.cmd152Block[i], 200 - i) << i;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLine();
    hart.record = {};
    ASSERT_EQ(Run(0), 1);
    c.write(hart.record);
    const auto address = hart.record.longAddress;
    for (int command : c.writes) ASSERT_EQ(Run(command), 1) << command;
    // Forget what was written: the reads must bring it back.
    c.clear(hart.record);
    hart.record.longAddress = address;
    for (int command : c.reads) ASSERT_EQ(Run(command), 1) << command;
    c.check(hart.record);
  }
}

TEST_F(SimEngine, FixedCurrentRangeAndRerangeShowInTheLiveValues) {
  MakeLine();
  auto& r = hart.record;
  ASSERT_EQ(Run(0), 1);

  r.fixedCurrent = 16.0f;
  ASSERT_TRUE(RunBatch({40, 2}));
  EXPECT_FLOAT_EQ(r.loopCurrent, 16.0f);
  EXPECT_FLOAT_EQ(r.percentOfRange, 45.0f) << "percent of range keeps following the process";
  r.fixedCurrent = 0.0f;
  ASSERT_TRUE(RunBatch({40, 2}));
  EXPECT_FLOAT_EQ(r.loopCurrent, 11.2f);

  r.pvUnitText = DegreeCelsiusText();
  r.lowerRangeValue = 25.0f;
  r.upperRangeValue = 65.0f;
  ASSERT_TRUE(RunBatch({35, 2}));
  EXPECT_FLOAT_EQ(r.percentOfRange, 50.0f);
  EXPECT_FLOAT_EQ(r.loopCurrent, 12.0f);

  // The live 45 degrees becomes the 20 mA point, then the 4 mA point with the span kept.
  ASSERT_TRUE(RunBatch({36, 15, 2}));
  EXPECT_FLOAT_EQ(r.upperRangeValue, 45.0f);
  EXPECT_FLOAT_EQ(r.lowerRangeValue, 25.0f);
  EXPECT_FLOAT_EQ(r.loopCurrent, 20.0f);
  ASSERT_TRUE(RunBatch({37, 15, 2}));
  EXPECT_FLOAT_EQ(r.lowerRangeValue, 45.0f);
  EXPECT_FLOAT_EQ(r.upperRangeValue, 65.0f);
  EXPECT_FLOAT_EQ(r.loopCurrent, 4.0f);
}

// A configuration tool writes the range for the new input before the input itself,
// then resets the device; the read that follows shows the new configuration.
TEST_F(SimEngine, SensorSetupBatchSwitchesToAThermocoupleWithItsFullRange) {
  MakeLine();
  auto& r = hart.record;
  r.pvUnitText = DegreeCelsiusText();
  r.lowerRangeValue = -270.0f;
  r.upperRangeValue = 1372.0f;  // beyond what the PT100 fitted now can measure
  r.sensor1Type = 3;
  r.sensor2Type = 255;
  r.sensorWiring = 0xFF;
  r.sensorMode = 0xF0;
  r.sensor1Offset = 0.0f;
  r.displayMode = 1;
  r.decimalPlaces = 2;
  r.alarmLevel = 1;
  ASSERT_TRUE(RunBatch({0, 35, 186, 187, 42}));
  r = {};
  ASSERT_TRUE(RunBatch({0, 15, 147, 146, 1}));
  EXPECT_EQ(r.sensor1Type, 3);
  EXPECT_EQ(r.sensorWiring, 0xFF);
  EXPECT_FLOAT_EQ(r.lowerRangeValue, -270.0f);
  EXPECT_FLOAT_EQ(r.upperRangeValue, 1372.0f);
  EXPECT_EQ(r.alarmLevel, 1);
  EXPECT_EQ(r.decimalPlaces, 2);
  EXPECT_FLOAT_EQ(r.pv, 45.0f);
}

TEST_F(SimEngine, NewPollingAddressTakesEffectAndParksTheLoop) {
  MakeLine();
  hart.record.newPollingAddress = 4;
  ASSERT_TRUE(RunBatch({0, 6}));
  EXPECT_EQ(Run(0), 0) << "address 0 no longer answers";
  hart.record.pollingAddress = 4;
  ASSERT_TRUE(RunBatch({0, 2}));
  EXPECT_FLOAT_EQ(hart.record.loopCurrent, 4.0f) << "multidrop: the loop current stays at 4 mA";
}

TEST_F(SimEngine, SeveralDevicesShareTheLine) {
  DeviceConfig first = Steady();
  DeviceConfig second = Steady();
  second.pollingAddress = 3;
  second.deviceId = 0x5A0002;
  second.tag = "TT102";
  MakeLine({first, second});
  hart.record.pollingAddress = 3;
  ASSERT_TRUE(RunBatch({0, 13}));
  EXPECT_EQ(hart.record.longAddress[4], 0x02);
  EXPECT_EQ(hart.record.tag, "TT102");
  hart.record.pollingAddress = 0;
  ASSERT_TRUE(RunBatch({0, 13}));
  EXPECT_EQ(hart.record.tag, "TT101");
  const std::size_t writes = log.writes.size();
  hart.record.pollingAddress = 5;
  EXPECT_EQ(Run(0), 0);
  EXPECT_EQ(log.writes.size(), writes + 6) << "nobody at 5: six transmissions";
}

// What the engine makes of each spoiled answer to command 1.
TEST_F(SimEngine, LineFaultsAsTheEngineSeesThem) {
  struct Case {
    const char* name;
    std::function<void(LineFaults&)> set;
    int ok;
    std::size_t transmissions;
  };
  const FaultWhen all1{FaultWhen::Kind::kAll, 0, 1};
  const FaultWhen first1{FaultWhen::Kind::kFirst, 0, 1};
  const Case cases[] = {
      {"bad checksum first", [&](LineFaults& f) { f.badChecksum = first1; }, 1, 2},
      {"bad checksum twice",
       [&](LineFaults& f) {
         f.badChecksum = {FaultWhen::Kind::kCount, 2, 1};
       },
       1, 3},
      {"silent first", [&](LineFaults& f) { f.silent = first1; }, 1, 2},
      {"silent", [&](LineFaults& f) { f.silent = all1; }, 0, 6},
      {"refused: sent once",
       [&](LineFaults& f) {
         f.responseCode = all1;
         f.responseCodeValue = 16;
       },
       0, 1},
      {"busy first",
       [&](LineFaults& f) { f.responseCodes.push_back({32, first1}); },
       1, 2},
      {"warning: carried out, with data",
       [&](LineFaults& f) { f.responseCodes.push_back({8, all1}); },
       1, 1},
      {"wrong byte count", [&](LineFaults& f) { f.wrongCount = all1; }, 0, 6},
      {"wrong command", [&](LineFaults& f) { f.wrongCommand = all1; }, 0, 6},
      {"noise before the preamble",
       [&](LineFaults& f) {
         f.noise = all1;
         f.noiseBytes = 7;
       },
       1, 1},
      {"answer in pieces",
       [&](LineFaults& f) {
         f.split = all1;
         f.splitSize = 5;
         f.splitGapMs = 40;
       },
       1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineFaults faults;
    c.set(faults);
    MakeLine({Steady()}, faults);
    ASSERT_EQ(Run(0), 1);
    const std::size_t writes = log.writes.size();
    hart.record.pv = -1.0f;
    EXPECT_EQ(Run(1), c.ok);
    EXPECT_EQ(log.writes.size() - writes, c.transmissions);
    if (c.ok) {
      EXPECT_FLOAT_EQ(hart.record.pv, 45.0f);
    }
  }
}

}  // namespace
