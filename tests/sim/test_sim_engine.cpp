// The engine's own builders and parsers against the simulated transmitter, with the
// simulator's 1200 baud timing on virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "Batches.h"
#include "Encodings.h"
#include "SimEngineFixture.h"

namespace {

using quillonsim::DeviceConfig;
using quillonsim::FaultWhen;
using quillonsim::LineFaults;

// Runs the engine's request builders, batch runner and answer parsers against the simulated
// transmitter on virtual time, and checks both the values that land in hart.record and the number
// of transmissions in log.writes. Each test builds a fresh line with MakeLine, optionally with
// several devices or a LineFaults set. It then picks a device through target and drives it with
// Run for one request or RunBatch for several. Exactly one new write per request means the answer
// came inside its window; any extra write is a retry. Values the device derives, such as loop
// current and percent of range, are checked against what a steady 45 degree process gives.
class SimEngine : public SimEngineTest {};

TEST_F(SimEngine, GetBatchReadsIdentityValueCurrentAndPercent) {
  MakeLine();
  ASSERT_TRUE(RunBatch({0, 1, 2}));
  EXPECT_EQ(hart.record.longAddress, (std::array<std::uint8_t, 5>{0xA6, 0x08, 0x5A, 0x00, 0x01}));
  EXPECT_EQ(hart.record.deviceTypeName, "HART 智能变送器");
  EXPECT_FLOAT_EQ(hart.record.pv, 45.0f);
  EXPECT_EQ(hart.record.pvUnitText, std::string(kCelsiusLatin));
  // Loop current follows percent of range over 4 to 20 mA, so 45 percent gives 4 + 16 × 0.45 =
  // 11.2 mA.
  EXPECT_FLOAT_EQ(hart.record.loopCurrent, 4.0f + 16.0f * 0.45f);
  EXPECT_FLOAT_EQ(hart.record.percentOfRange, 45.0f);
  EXPECT_EQ(log.writes.size(), 3u) << "every answer fits its response window the first time";
}

// Each command the engine knows, with the values a plausible transmitter accepts,
// answered at line speed on the first transmission.
TEST_F(SimEngine, EveryCommandIsAnsweredWithinItsWindowOnTheFirstTransmission) {
  MakeLine();
  using R = hart::Request;
  // Zero-filled payloads sized for the Raw commands: four bytes for 169 and the first two of those
  // for 188, six for 138 and 35 for 192; the five-byte payload for 181 has a leading 1.
  const std::uint8_t four[4] = {};
  const std::uint8_t five[5] = {1, 0, 0, 0, 0};
  const std::uint8_t six[6] = {};
  const std::uint8_t block[35] = {};
  const R requests[] = {
      0, 1, 2, 3, R::WritePollingAddress(0), 12, 13, 14, 15, 16, R::WriteMessage("loop check"),
      R::WriteTagDescriptorDate("tt7", "reactor inlet", 2024, 3, 14), R::WriteFinalAssembly("1AB0C"),
      R::WriteDamping(2.0f), R::WriteRange(std::string(kCelsiusLatin), 200.0f, 0.0f), 36, 37,
      R::FixCurrent(12.0f), R::TrimZero(4.01f), R::TrimGain(19.98f), 42,
      R::FamilyValue(137, 0.0f), R::Raw(138, six), 140, 141, 142, R::SelectRecord(0), 144, 145,
      146, 147, 148, 150, R::SelectBlock(152, 0, 0), R::SelectBlock(153, 0, 0), R::WriteFlag(true),
      161, 162, 163, 164, R::Raw(169, four), R::WritePair(0.0f, 1.0f), R::Raw(181, five),
      R::FamilyValue(182, 0.0f), R::WriteRecord(0, {}, 0, 0, 0.0, 0.0), R::WriteOneOfThree(0.0f, 0),
      R::FamilyValue(185, 0.0f), R::WriteSensorSetup({10, 255, 0xF1, 0xF0, 0.0f, 0.0f}),
      R::WriteDisplay(0, 1, 0), R::Raw(188, std::span(four).first(2)), R::WriteScaled(0.0f, 0),
      R::Raw(192, block), R::FamilyValue(194, 0.0f)};
  for (const R& request : requests) {
    const std::size_t writes = log.writes.size();
    // Every request here must give 1; a 0 would mean the answer was refused or never accepted.
    EXPECT_EQ(Run(request), 1) << "command " << +request.command;
    EXPECT_EQ(log.writes.size(), writes + 1) << "command " << +request.command << " needed a retry";
  }
}

// One write-then-read case. clear wipes from the record what the write answers already filled in,
// so check only passes if the reads bring the values back.
struct RoundTrip {
  const char* name;
  std::vector<hart::Request> writes;  // after command 0
  std::vector<hart::Request> reads;
  std::function<void(DeviceRecord&)> clear;
  std::function<void(const DeviceRecord&)> check;
};

// Writes go into the device and come back unchanged through its reads.
TEST_F(SimEngine, WrittenValuesAreReadBack) {
  using R = hart::Request;
  std::array<std::uint8_t, 35> block{};
  // Counts down from 200, so byte i holds 200 - i and a shifted or cut block shows at once.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(200 - i);
  const std::uint8_t raw141[5] = {9, 8, 7, 6, 5};
  const std::uint8_t raw148[2] = {0x11, 0x22};
  const RoundTrip cases[] = {
      {"message",
       {R::WriteMessage("Calibrated 14 March")},
       {12},
       [](DeviceRecord& r) { r.message.clear(); },
       [](const DeviceRecord& r) { EXPECT_EQ(r.message, "CALIBRATED 14 MARCH"); }},
      {"tag, descriptor, date",
       {R::WriteTagDescriptorDate("tt-7", "reactor inlet", 2025, 11, 30)},
       {13},
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         // Text comes back upper-cased: "tt-7" and "reactor inlet" are written, "TT-7" and
         // "REACTOR INLET" are expected, as with the message case.
         EXPECT_EQ(r.tag, "TT-7");
         EXPECT_EQ(r.descriptor, "REACTOR INLET");
         EXPECT_EQ(r.dateYear, 2025);
         EXPECT_EQ(r.dateMonth, 11);
         EXPECT_EQ(r.dateDay, 30);
       }},
      {"final assembly number",
       {R::WriteFinalAssembly("c0ffee")},
       {16},
       [](DeviceRecord& r) { r.finalAssemblyText.clear(); },
       [](const DeviceRecord& r) { EXPECT_EQ(r.finalAssemblyText, "C0FFEE"); }},
      {"range, unit and damping",
       {R::WriteRange("F", 400.0f, -40.0f), R::WriteDamping(4.5f)},
       {15},
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         // WriteRange takes the unit, then the upper value, then the lower, so the call with 400
         // and -40 must read back as lower -40 and upper 400.
         EXPECT_EQ(r.pvUnitText, "F");
         EXPECT_FLOAT_EQ(r.lowerRangeValue, -40.0f);
         EXPECT_FLOAT_EQ(r.upperRangeValue, 400.0f);
         EXPECT_FLOAT_EQ(r.damping, 4.5f);
       }},
      {"sensor setup",
       {R::WriteSensorSetup({3, 2, 0xFF, 0x01, 0.5f, -0.25f})},
       {146},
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
       {R::WriteDisplay(2, 3, 1)},
       {147},
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.displayMode, 2);
         EXPECT_EQ(r.decimalPlaces, 3);
         EXPECT_EQ(r.alarmLevel, 1);
       }},
      {"143 record with five-byte numbers",
       {R::WriteRecord(4, {1, 2, 3, 4}, 0x1234, 0xBEEF, -1.5, 300.0)},
       {R::SelectRecord(4)},
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.cmd143Select, 4);
         EXPECT_EQ(r.cmd143Bytes, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
         EXPECT_EQ(r.cmd143Word1, 0x1234);
         EXPECT_EQ(r.cmd143Word2, 0xBEEF);
         EXPECT_DOUBLE_EQ(r.cmd143Number1, -1.5);
         EXPECT_DOUBLE_EQ(r.cmd143Number2, 300.0);
       }},
      {"one of the three 144 values",
       {R::WriteOneOfThree(3.0f, 7)},  // any selector above 1 writes the third
       {144},
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         EXPECT_EQ(r.cmd144Floats, (std::array<float, 3>{0.0f, 0.0f, 3.0f}));
       }},
      {"float pairs and single values",
       {R::WritePair(1.25f, -7.0f), R::FamilyValue(182, 42.0f), R::FamilyValue(185, 0.001f),
        R::WriteScaled(9.5f, 5)},  // the byte goes out as 15
       {140, 142, 145, 150},
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         // In this case each value is read back by a different command: the pair through 140, the
         // 182 and 185 values through 142 and 145, and the scaled value and its byte through 150.
         EXPECT_FLOAT_EQ(r.cmd140Float1, 1.25f);
         EXPECT_FLOAT_EQ(r.cmd140Float2, -7.0f);
         EXPECT_FLOAT_EQ(r.cmd142Float, 42.0f);
         EXPECT_FLOAT_EQ(r.cmd145Float, 0.001f);
         EXPECT_FLOAT_EQ(r.cmd150Float, 9.5f);
         EXPECT_EQ(r.cmd150Byte, 5);
       }},
      {"raw bytes of 141, 148 and the 152 block",
       {R::Raw(181, raw141), R::Raw(188, raw148), R::Raw(192, block)},
       {141, 148, R::SelectBlock(153, 0, 0)},
       [](DeviceRecord& r) { r = {}; },
       [](const DeviceRecord& r) {
         // The raw writes through 181, 188 and 192 are read back through 141, 148 and
         // SelectBlock(153, 0, 0).
         EXPECT_EQ(r.cmd141Bytes, (std::array<std::uint8_t, 5>{9, 8, 7, 6, 5}));
         EXPECT_EQ(r.cmd148Byte1, 0x11);
         EXPECT_EQ(r.cmd148Byte2, 0x22);
         for (std::size_t i = 0; i < 34; ++i) EXPECT_EQ(r.cmd152Block[i], 200 - i) << i;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new line and an empty record, so no value can carry over from an
    // earlier case.
    MakeLine();
    hart.record = {};
    // Command 0 supplies the long address that the writes and reads below go to.
    ASSERT_EQ(Run(0), 1);
    const auto address = hart.record.longAddress;
    for (const R& request : c.writes) ASSERT_EQ(Run(request), 1) << +request.command;
    // Forget what the writes' answers told: the reads must bring it back.
    c.clear(hart.record);
    // The address is saved before clear, because most clear lambdas reset the whole record,
    // longAddress included.
    target.longAddress = address;
    for (const R& request : c.reads) ASSERT_EQ(Run(request), 1) << +request.command;
    c.check(hart.record);
  }
}

TEST_F(SimEngine, FixedCurrentRangeAndRerangeShowInTheLiveValues) {
  MakeLine();
  auto& r = hart.record;
  ASSERT_EQ(Run(0), 1);

  // With the current fixed at 16 mA the loop reads 16, while percent of range still shows the
  // process at 45.
  ASSERT_TRUE(RunBatch({hart::Request::FixCurrent(16.0f), 2}));
  EXPECT_FLOAT_EQ(r.loopCurrent, 16.0f);
  EXPECT_FLOAT_EQ(r.percentOfRange, 45.0f) << "percent of range keeps following the process";
  EXPECT_FLOAT_EQ(r.fixedCurrent, 16.0f) << "as the device answered";
  ASSERT_TRUE(RunBatch({hart::Request::FixCurrent(0.0f), 2}));
  // After FixCurrent(0.0f) the loop current follows the process again: 4 + 16 × 0.45 = 11.2 mA.
  EXPECT_FLOAT_EQ(r.loopCurrent, 11.2f);

  ASSERT_TRUE(RunBatch({hart::Request::WriteRange(std::string(kCelsiusLatin), 65.0f, 25.0f), 2}));
  // With a range of 25 to 65: (45 - 25) / 40 = 50 percent, and 4 + 16 × 0.5 = 12 mA.
  EXPECT_FLOAT_EQ(r.percentOfRange, 50.0f);
  EXPECT_FLOAT_EQ(r.loopCurrent, 12.0f);

  // The live 45 degrees becomes the 20 mA point, then the 4 mA point with the span kept.
  ASSERT_TRUE(RunBatch({36, 15, 2}));
  // Command 36 moves only the upper value to the live 45 and leaves 25 as lower, so the process
  // sits at 100 percent, which is 20 mA.
  EXPECT_FLOAT_EQ(r.upperRangeValue, 45.0f);
  EXPECT_FLOAT_EQ(r.lowerRangeValue, 25.0f);
  EXPECT_FLOAT_EQ(r.loopCurrent, 20.0f);
  ASSERT_TRUE(RunBatch({37, 15, 2}));
  // Command 37 moves the lower value to 45 and the upper by the same amount to 65, keeping the
  // span of 20, so the process sits at 0 percent, which is 4 mA.
  EXPECT_FLOAT_EQ(r.lowerRangeValue, 45.0f);
  EXPECT_FLOAT_EQ(r.upperRangeValue, 65.0f);
  EXPECT_FLOAT_EQ(r.loopCurrent, 4.0f);
}

// A configuration tool writes the range for the new input before the input itself,
// then resets the device; the read that follows shows the new configuration.
TEST_F(SimEngine, SensorSetupBatchSwitchesToAThermocoupleWithItsFullRange) {
  MakeLine();
  auto& r = hart.record;
  // The range is beyond what the PT100 fitted now can measure.
  const auto batch = batches::SensorUpdate(
      hart::Request::WriteRange(std::string(kCelsiusLatin), 1372.0f, -270.0f),
      {3, 255, 0xFF, 0xF0, 0.0f, 0.0f}, {1, 2, 1});
  for (const hart::Request& request : batch) ASSERT_EQ(Run(request), 1) << +request.command;
  // The record is emptied so every value checked below comes from the reads, not from the answers
  // to the writes.
  r = {};
  ASSERT_TRUE(RunBatch({0, 15, 147, 146, 1}));
  EXPECT_EQ(r.sensor1Type, 3);
  EXPECT_EQ(r.sensorWiring, 0xFF);
  EXPECT_FLOAT_EQ(r.lowerRangeValue, -270.0f);
  EXPECT_FLOAT_EQ(r.upperRangeValue, 1372.0f);
  // The display triple {1, 2, 1} reads back as alarm level 1 and 2 decimal places, in
  // WriteDisplay's order of mode, decimals, alarm.
  EXPECT_EQ(r.alarmLevel, 1);
  EXPECT_EQ(r.decimalPlaces, 2);
  EXPECT_FLOAT_EQ(r.pv, 45.0f);
}

TEST_F(SimEngine, NewPollingAddressTakesEffectAndParksTheLoop) {
  MakeLine();
  ASSERT_TRUE(RunBatch({0, hart::Request::WritePollingAddress(4)}));
  EXPECT_EQ(Run(0), 0) << "address 0 no longer answers";
  // The target is moved to polling address 4 to reach the device again.
  target.pollingAddress = 4;
  ASSERT_TRUE(RunBatch({0, 2}));
  EXPECT_FLOAT_EQ(hart.record.loopCurrent, 4.0f) << "multidrop: the loop current stays at 4 mA";
}

TEST_F(SimEngine, SeveralDevicesShareTheLine) {
  DeviceConfig first = Steady();
  DeviceConfig second = Steady();
  second.pollingAddress = 3;
  second.deviceId = 0x5A0002;
  second.tag = "TT102";
  // Both devices sit on one line, and target.pollingAddress picks which one a request reaches.
  MakeLine({first, second});
  target.pollingAddress = 3;
  ASSERT_TRUE(RunBatch({0, 13}));
  // The last long-address byte follows deviceId: 0x5A0002 ends in 0x02, where the first device
  // ends in 0x01.
  EXPECT_EQ(hart.record.longAddress[4], 0x02);
  EXPECT_EQ(hart.record.tag, "TT102");
  target.pollingAddress = 0;
  ASSERT_TRUE(RunBatch({0, 13}));
  EXPECT_EQ(hart.record.tag, "TT101");
  const std::size_t writes = log.writes.size();
  target.pollingAddress = 5;
  EXPECT_EQ(Run(0), 0);
  // Six transmissions means one first try and five retries before Run gives up with 0.
  EXPECT_EQ(log.writes.size(), writes + 6) << "nobody at 5: six transmissions";
}

// What the engine makes of each spoiled answer to command 1.
TEST_F(SimEngine, LineFaultsAsTheEngineSeesThem) {
  // ok is the Run result expected for command 1, and transmissions is the number of writes it
  // should take.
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
         // kCount with 2 spoils two answers, so the third transmission is the first good one.
         f.badChecksum = {FaultWhen::Kind::kCount, 2, 1};
       },
       1, 3},
      {"silent first", [&](LineFaults& f) { f.silent = first1; }, 1, 2},
      {"silent", [&](LineFaults& f) { f.silent = all1; }, 0, 6},
      {"refused: sent once",
       [&](LineFaults& f) {
         // Response code 16 counts as a refusal: Run gives 0 after a single transmission, with no
         // retry.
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
         // Seven stray bytes ahead of the preamble, and an answer split into 5-byte pieces 40 ms
         // apart, are both taken on the first transmission.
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
    // Command 0 must still be answered under each fault set before command 1 is tried.
    ASSERT_EQ(Run(0), 1);
    const std::size_t writes = log.writes.size();
    // pv is set to -1 so that a check of 45 proves this case's command 1 answer was parsed.
    hart.record.pv = -1.0f;
    EXPECT_EQ(Run(1), c.ok);
    EXPECT_EQ(log.writes.size() - writes, c.transmissions);
    if (c.ok) {
      EXPECT_FLOAT_EQ(hart.record.pv, 45.0f);
    }
  }
}

}  // namespace
