// The simulated transmitter's device model and line, in-process.
#include <gtest/gtest.h>

#include <cmath>

#include "Encodings.h"
#include "SimDevice.h"
#include "SimLine.h"
#include "SimOptions.h"

namespace {

using namespace quillonsim;
using Bytes = std::vector<std::uint8_t>;

// Swing and jitter are zeroed, so every sample gives the same process value and the tests can
// compare exact floats; the default value is 45 °C, as the check of command 1 further down shows.
DeviceConfig Steady() {
  DeviceConfig config;
  config.swingCelsius = 0;
  config.jitterCelsius = 0;
  return config;
}

// Only the first address byte is set, which is all a short frame carries, and the command defaults
// to 0.
hartframe::Request Short(std::uint8_t addressByte, std::uint8_t command = 0) {
  hartframe::Request r;
  r.longFrame = false;
  r.address[0] = addressByte;
  r.command = command;
  return r;
}

// Uses the device's own long address, so the request reaches it unless a test then alters the
// address.
hartframe::Request Long(const CSimDevice& device, std::uint8_t command, Bytes data = {}) {
  hartframe::Request r;
  r.longFrame = true;
  r.address = device.LongAddress();
  r.command = command;
  r.data = std::move(data);
  return r;
}

Bytes Float(float value) {
  const auto w = FloatToWire(value);
  return Bytes(w.begin(), w.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every request goes out as a long frame at time `at`, by default one second in. A missing answer
// is recorded as a test failure, and a default Reply comes back so the caller can go on without
// dereferencing an empty optional.
Reply Ask(CSimDevice& device, std::uint8_t command, Bytes data = {}, double at = 1.0) {
  auto reply = device.Handle(Long(device, command, std::move(data)), at);
  EXPECT_TRUE(reply.has_value());
  return reply.value_or(Reply{});
}

TEST(SimDevice, AnswersOnlyWhatIsAddressedToIt) {
  DeviceConfig config = Steady();
  config.pollingAddress = 3;
  CSimDevice device(config);
  // `other` differs from the device's address only in byte 4, and `otherMaker` only in the low bit
  // of byte 0; the cases call them another device id and another manufacturer.
  auto other = device.LongAddress();
  other[4] ^= 1;
  auto otherMaker = device.LongAddress();
  otherMaker[0] ^= 0x01;

  struct Case {
    const char* name;
    hartframe::Request request;
    bool answered;
  };
  hartframe::Request toOther = Long(device, 1);
  toOther.address = other;
  hartframe::Request toOtherMaker = Long(device, 1);
  toOtherMaker.address = otherMaker;
  // Setting 0x40 in the first address byte is the only change from a request the device does
  // answer.
  hartframe::Request burstBit = Long(device, 1);
  burstBit.address[0] |= 0x40;
  // Both 0x83 and 0x03 are answered, so the top bit of the short address does not decide the
  // answer. 0x93, which is 3 + 16, is not answered, so the polling address is not taken modulo 16.
  // A command other than 0 is only answered in the long form.
  const Case cases[] = {
      {"command 0 at its polling address", Short(0x83), true},
      {"command 0 from a secondary master", Short(0x03), true},
      {"command 0 at another polling address", Short(0x80), false},
      {"command 0 at polling address 3 + 16", Short(0x93), false},
      {"another command in the short frame", Short(0x83, 1), false},
      {"its long address", Long(device, 1), true},
      {"its long address with the burst bit: no master sends that", burstBit, false},
      {"another device id", toOther, false},
      {"another manufacturer", toOtherMaker, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device.Handle(c.request, 1.0).has_value(), c.answered) << c.name;
  }
}

TEST(SimDevice, Command0GivesTheIdentityInAShortFrame) {
  CSimDevice device(Steady());
  const auto reply = device.Handle(Short(0x80), 0.0);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->longFrame);
  EXPECT_EQ(reply->address[0], 0x80);
  EXPECT_EQ(reply->responseCode, 0);
  EXPECT_EQ(reply->deviceStatus & status::kColdStart, status::kColdStart) << "first answer";
  ASSERT_EQ(reply->data.size(), 12u);
  EXPECT_EQ(reply->data[0], 254);
  EXPECT_EQ(reply->data[1], 0x26);
  EXPECT_EQ(reply->data[2], 8);
  // The reply mirrors the request's address byte and carries 12 data bytes; only fixed positions
  // are checked: bytes 0 to 2 and the last three.
  EXPECT_EQ(Bytes(reply->data.begin() + 9, reply->data.end()), (Bytes{0x5A, 0x00, 0x01}));
  EXPECT_EQ(device.Handle(Short(0x80), 0.0)->deviceStatus & status::kColdStart, 0)
      << "cold start is reported once";
}

TEST(SimDevice, RefusesWhatItCannotDo) {
  CSimDevice device(Steady());
  struct Case {
    std::uint8_t command;
    Bytes data;
    std::uint8_t code;
  };
  // Each case has one fault, for example {35, {32, 0, 0}}: a unit code and two bytes, where a unit
  // code and two 4-byte floats are needed.
  const Case cases[] = {
      {5, {}, rc::kNotImplemented},
      {139, {}, rc::kNotImplemented},
      {35, {32, 0, 0}, rc::kTooFewDataBytes},
      {6, {16}, rc::kInvalidSelection},
      // No temperature input reaches 2400 degrees or -300.
      {35, Concat({{32}, Float(2400), Float(0)}), rc::kUpperTooHigh},
      {35, Concat({{32}, Float(100), Float(-300)}), rc::kLowerTooLow},
      {35, Concat({{33}, Float(-460), Float(100)}), rc::kUpperTooLow},
      {35, Concat({{37}, Float(100), Float(10001)}), rc::kLowerTooHigh},
      {35, Concat({{32}, Float(12), Float(10)}), rc::kInvalidSpan},
      {35, Concat({{99}, Float(100), Float(0)}), rc::kInvalidSelection},
      {34, Float(40), rc::kTooLarge},
      {40, Float(25), rc::kTooLarge},
      {40, Float(2), rc::kTooSmall},
      {45, Float(4.0f), rc::kNotProperCurrentMode},
      {187, {0, 1, 255}, rc::kInvalidSelection},  // no alarm direction chosen
      {160, {0}, rc::kInvalidSelection},
  };
  for (const auto& c : cases) {
    const Reply reply = Ask(device, c.command, c.data);
    EXPECT_EQ(reply.responseCode, c.code) << "command " << int{c.command};
    // A refusal carries a response code and no data.
    EXPECT_TRUE(reply.data.empty()) << "command " << int{c.command};
  }
  // Nothing refused was kept.
  const Reply range = Ask(device, 15);
  // The range still reads upper 100 and lower 0, so no refused command 35 changed it.
  EXPECT_EQ(FloatFromWire(&range.data[3]), 100.0f);
  EXPECT_EQ(FloatFromWire(&range.data[7]), 0.0f);
}

TEST(SimDevice, SensorSetupIsCheckedLikeTheTerminalsAllow) {
  struct Case {
    const char* name;
    // The four setup bytes are the first sensor type, the second type (255 where there is no
    // second sensor), the wiring and the mode. Two floats follow, which gives 12 bytes in all.
    Bytes setup;  // types, wiring, mode
    std::uint8_t code;
  };
  const Case cases[] = {
      {"single PT100, three wires", {10, 255, 0xF1, 0xF0}, rc::kOk},
      {"single PT100, four wires", {10, 255, 0x22, 0xF0}, rc::kOk},
      {"dual PT100 and type K, backup", {10, 3, 0xF1, 0x00}, rc::kOk},
      {"dual PT100 and millivolts, backup", {10, 24, 0xF1, 0x00}, rc::kInvalidSelection},
      {"dual PT100 and millivolts, independent", {10, 24, 0xF1, 0x13}, rc::kOk},
      {"dual with four wires on sensor 1", {10, 11, 0x12, 0x01}, rc::kInvalidSelection},
      {"dual with four wires on sensor 2", {10, 11, 0x21, 0x01}, rc::kInvalidSelection},
      {"unknown type", {28, 255, 0xF1, 0xF0}, rc::kInvalidSelection},
      {"unknown second type", {10, 40, 0xF1, 0xF0}, rc::kInvalidSelection},
  };
  for (const auto& c : cases) {
    // Each case starts a new device, so a setup that was taken cannot leak into the next case.
    CSimDevice device(Steady());
    const Bytes data = Concat({c.setup, Float(0.5f), Float(0.0f)});
    const Reply reply = Ask(device, 186, data);
    EXPECT_EQ(reply.responseCode, c.code) << c.name;
    const Reply read = Ask(device, 146);
    // On success command 146 reads back exactly what was written, offsets included; on refusal it
    // reads the defaults with both floats zero.
    const Bytes expected =
        c.code == rc::kOk ? data : Concat({{10, 255, 0xF1, 0xF0}, Float(0), Float(0)});
    EXPECT_EQ(read.data, expected) << c.name;
  }
}

TEST(SimDevice, ProcessValueFollowsSensorUnitOffsetAndMode) {
  CSimDevice device(Steady());
  auto pv = [&] {
    const Reply r = Ask(device, 1);
    return std::make_pair(r.data[0], FloatFromWire(&r.data[1]));
  };
  // By default the device gives 45 in Celsius.
  EXPECT_EQ(pv(), std::make_pair(unit::kCelsius, 45.0f));

  ASSERT_EQ(Ask(device, 35, Concat({{unit::kKelvin}, Float(473.15f), Float(273.15f)})).responseCode,
            0);
  // A Kelvin range moves the value to 45 + 273.15 = 318.15.
  EXPECT_EQ(pv().first, unit::kKelvin);
  EXPECT_NEAR(pv().second, 318.15f, 1e-3);

  // Type K with an offset of half a kelvin, then a dual difference measurement.
  ASSERT_EQ(Ask(device, 186, Concat({{3, 255, 0xFF, 0xF0}, Float(0.5f), Float(0)})).responseCode,
            0);
  // The half-kelvin offset written with the type K setup raises the value to 318.65.
  EXPECT_NEAR(pv().second, 318.65f, 1e-3);
  ASSERT_EQ(Ask(device, 186, Concat({{3, 2, 0xFF, 0xF2}, Float(0), Float(0)})).responseCode, 0);
  // In the difference mode 0xF2 the value is sensor 1 minus sensor 2: 45 − 45.35 = −0.35. The
  // backup case later reads 45.35 from the second sensor alone.
  EXPECT_NEAR(pv().second, -0.35f, 1e-3) << "the second probe sits 0.35 degrees warmer";

  // A millivolt input reads a thermocouple's voltage, in mV whatever the range unit says.
  ASSERT_EQ(Ask(device, 186, Concat({{25, 255, 0xFF, 0xF0}, Float(0), Float(0)})).responseCode, 0);
  EXPECT_EQ(pv().first, unit::kMillivolt);
  // The thermocouple voltage is 45 × 0.04096 = 1.8432 mV, and the unit code changes to millivolts.
  EXPECT_NEAR(pv().second, 45.0f * 0.04096f, 1e-4);
}

TEST(SimDevice, LiveValueSwingsInsideItsBand) {
  DeviceConfig config;
  config.processCelsius = 100.0;
  config.swingCelsius = 10.0;
  config.periodSeconds = 60.0;
  config.jitterCelsius = 0.1;
  config.damping = 0.0f;
  CSimDevice device(config);
  float low = 1e9f, high = -1e9f;
  // Samples are taken one second apart over 120 s, which covers two whole 60 s periods, so both
  // extremes of the ±10 swing are reached.
  for (int s = 0; s < 120; ++s) {
    const float value = device.Sample(s).pv;
    low = std::min(low, value);
    high = std::max(high, value);
  }
  EXPECT_GT(high - low, 18.0f) << "a full period of the swing is seen";
  // The bounds allow 0.6 beyond the ±10 swing for the 0.1 jitter.
  EXPECT_LT(high, 110.6f);
  EXPECT_GT(low, 89.4f);
}

TEST(SimDevice, LoopCurrentClampsAndGoesToAlarmWhenTheSensorBreaks) {
  DeviceConfig config = Steady();
  config.sensorBreakSeconds = 10.0;
  config.lowerRange = 0.0f;
  config.upperRange = 40.0f;  // 45 degrees lies above the range
  CSimDevice device(config);

  auto current = [&](double at) { return FloatFromWire(Ask(device, 2, {}, at).data.data()); };
  // On the 0 to 40 range, 45 would give 4 + 16 × 45/40 = 22 mA, but the current is clamped to 20.5
  // mA and the saturated bit is set.
  EXPECT_FLOAT_EQ(current(1.0), 20.5f);
  EXPECT_TRUE(Ask(device, 1, {}, 1.0).deviceStatus & status::kCurrentSaturated);

  // At 11 s the sensor has been broken since 10 s, so the current goes to the high alarm, the
  // value is NaN and the malfunction bit is set.
  EXPECT_FLOAT_EQ(current(11.0), 22.0f) << "high alarm";
  const Reply broken = Ask(device, 1, {}, 11.0);
  EXPECT_TRUE(std::isnan(FloatFromWire(&broken.data[1])));
  EXPECT_TRUE(broken.deviceStatus & status::kMalfunction);
  // A valid alarm direction, unlike the 255 refused earlier, switches the alarm to low, 3.6 mA.
  ASSERT_EQ(Ask(device, 187, {0, 1, 1}).responseCode, 0);
  EXPECT_FLOAT_EQ(current(12.0), 3.6f) << "low alarm";

  // In backup mode the second sensor carries on.
  ASSERT_EQ(Ask(device, 186, Concat({{10, 10, 0x11, 0xF0}, Float(0), Float(0)})).responseCode, 0);
  // The range is widened to 0 to 100, so the backup reading of 45.35 is not clamped. The second
  // sensor carries the value with malfunction clear, and only the more-status bit tells of the
  // broken first sensor.
  ASSERT_EQ(Ask(device, 35, Concat({{32}, Float(100), Float(0)})).responseCode, 0);
  const Reply backup = Ask(device, 1, {}, 12.0);
  EXPECT_FLOAT_EQ(FloatFromWire(&backup.data[1]), 45.35f);
  EXPECT_FALSE(backup.deviceStatus & status::kMalfunction);
  EXPECT_TRUE(backup.deviceStatus & status::kMoreStatus);
}

TEST(SimDevice, TrimsNeedFixedCurrentAndResetLeavesIt) {
  CSimDevice device(Steady());
  // Command 40 with 4 mA puts the loop into fixed current, which trims 45 and 46 need.
  ASSERT_EQ(Ask(device, 40, Float(4.0f)).responseCode, 0);
  EXPECT_TRUE(Ask(device, 1).deviceStatus & status::kCurrentFixed);
  EXPECT_EQ(Ask(device, 45, Float(4.02f)).responseCode, 0);
  // 17 mA is refused as too small for the gain trim, while 19.97 mA is taken.
  EXPECT_EQ(Ask(device, 46, Float(17.0f)).responseCode, rc::kTooSmall);
  EXPECT_EQ(Ask(device, 46, Float(19.97f)).responseCode, 0);
  EXPECT_FLOAT_EQ(device.TrimZero(), 4.02f);
  EXPECT_FLOAT_EQ(device.TrimGain(), 19.97f);

  // Command 42 leaves fixed current and raises cold start again. The current returns to 4 + 16 ×
  // 45/100 = 11.2 mA on the default range.
  ASSERT_EQ(Ask(device, 42).responseCode, 0);
  EXPECT_FALSE(device.InFixedCurrent());
  const Reply after = Ask(device, 2);
  EXPECT_FLOAT_EQ(FloatFromWire(after.data.data()), 11.2f);
  EXPECT_TRUE(after.deviceStatus & status::kColdStart);
  EXPECT_FALSE(after.deviceStatus & status::kCurrentFixed);
}

TEST(SimDevice, VersionAndTheCommandsThatShareBytesOf141) {
  DeviceConfig config = Steady();
  config.version = {3, 0, 7};
  CSimDevice device(config);
  // The 7-byte answer of command 162 starts with the configured version.
  const Bytes version = Ask(device, 162).data;
  ASSERT_EQ(version.size(), 7u);
  EXPECT_EQ(Bytes(version.begin(), version.begin() + 3), (Bytes{3, 0, 7}));
  ASSERT_EQ(Ask(device, 181, {1, 2, 3, 4, 5}).responseCode, 0);
  ASSERT_EQ(Ask(device, 169, {9, 9, 9, 9}).responseCode, 0);
  // Command 169 replaced the first four bytes that command 181 wrote, and the fifth byte, 5, is
  // still the one from 181.
  EXPECT_EQ(Ask(device, 141).data, (Bytes{9, 9, 9, 9, 5}));
  ASSERT_EQ(Ask(device, 138, {0xAA, 7, 7, 7, 7, 0xBB}).responseCode, 0);
  // Command 138 sets the same four bytes from its data bytes 1 to 4; its first and last bytes
  // reach neither of them.
  EXPECT_EQ(Ask(device, 141).data, (Bytes{7, 7, 7, 7, 5}));
}

// The line side: timing of the answer and the faults that need no engine to see.
TEST(SimLine, AnswerStartsAfterTheRequestAndTurnaroundAtLineSpeed) {
  LineTiming timing;
  CSimLine line({CSimDevice(Steady())}, timing, {});
  // Ten preambles, the five-byte command 0 frame and two trailing 0xFF make 17 bytes.
  const Bytes request = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0x02, 0x80, 0x00, 0x00, 0x82, 0xFF, 0xFF};
  line.Receive(request.data(), request.size(), 2.0);
  // The answer starts 15 character times after the request starts, the preambles and the frame, so
  // the two trailing 0xFF do not delay it. The turnaround is added after that.
  const double firstByte = 2.0 + 15 * timing.charSeconds + timing.turnaroundSeconds;
  ASSERT_TRUE(line.NextDue());
  EXPECT_NEAR(*line.NextDue(), firstByte, 1e-9);
  EXPECT_TRUE(line.TakeDue(firstByte - 1e-6).empty());
  // Bytes due at 0, 1 and 2 character times fall inside 2.5 character times, which makes three
  // bytes.
  EXPECT_EQ(line.TakeDue(firstByte + 2.5 * timing.charSeconds).size(), 3u);
  const Bytes rest = line.TakeDue(firstByte + 100.0);
  ASSERT_FALSE(rest.empty());
  // The first call took three bytes, so skipping two more passes all five preambles and starts at
  // the delimiter.
  EXPECT_EQ(hartframe::XorChecksum(rest.data() + 2, rest.size() - 2), 0)
      << "the frame after the five preambles checks out";
}

TEST(SimLine, HangsUpAfterItsAnswersAndNoiseIsNeverAFrameStart) {
  LineFaults faults;
  faults.hangUpAfter = 1;
  faults.noise = {FaultWhen::Kind::kAll};
  faults.noiseBytes = 40;
  LineTiming timing;
  // Without real time every answer byte is due at once, so a single TakeDue(0.0) returns the whole
  // answer.
  timing.realTime = false;
  CSimLine line({CSimDevice(Steady())}, timing, faults);
  const Bytes request = {0xFF, 0xFF, 0xFF, 0x02, 0x80, 0x00, 0x00, 0x82};
  line.Receive(request.data(), request.size(), 0.0);
  const Bytes answer = line.TakeDue(0.0);
  // The 40 noise bytes come first, then 5 preambles and a 19-byte short answer: delimiter,
  // address, command, count, response code, status, 12 data bytes and checksum.
  ASSERT_EQ(answer.size(), 40u + 5 + 19);
  // Noise never holds 0xFF or either slave delimiter, so a receiver cannot take it for a preamble
  // or a frame start.
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_TRUE(answer[i] != 0xFF && answer[i] != 0x06 && answer[i] != 0x86) << i;
  }
  EXPECT_FALSE(line.HungUp());
  // After one answer, the second request hangs the line up and nothing more is due.
  line.Receive(request.data(), request.size(), 1.0);
  EXPECT_TRUE(line.HungUp());
  EXPECT_FALSE(line.NextDue());
}

}  // namespace

namespace {

TEST(SimOptions, AnswersAsOtherDevicesSendThem) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--response-code=7:all@35", "--response-code=8:first@45",
                            "--status=0x08", "--short-identity=first", "--noise-bytes=FF8611",
                            "--wrong-address=1@1", "--wrong-form", "--manufacturer=0x66",
                            "--preambles=2"},
                           o, error))
      << error;
  ASSERT_EQ(o.faults.responseCodes.size(), 2u);
  EXPECT_EQ(o.faults.responseCodes[0].code, 7);
  EXPECT_EQ(o.faults.responseCodes[0].when.command, 35);
  EXPECT_EQ(o.faults.responseCodes[1].code, 8);
  EXPECT_EQ(o.faults.responseCodes[1].when.kind, FaultWhen::Kind::kFirst);
  // A fault given without a selector, like --status, applies to every answer.
  EXPECT_EQ(o.faults.statusBits, 0x08);
  EXPECT_EQ(o.faults.status.kind, FaultWhen::Kind::kAll);
  EXPECT_EQ(o.faults.shortIdentity.kind, FaultWhen::Kind::kFirst);
  EXPECT_EQ(o.faults.noisePattern, (std::vector<std::uint8_t>{0xFF, 0x86, 0x11}));
  EXPECT_EQ(o.faults.wrongAddress.kind, FaultWhen::Kind::kCount);
  EXPECT_EQ(o.faults.wrongForm.kind, FaultWhen::Kind::kAll);
  EXPECT_EQ(o.devices.at(0).manufacturer, 0x66);
  EXPECT_EQ(o.timing.preambles, 2);
  // Refused inputs include an odd count of hex digits, a non-hex digit, status or response code 0,
  // and a negative count.
  for (const char* bad : {"--noise-bytes=F", "--noise-bytes=GG", "--status=0", "--response-code=0",
                          "--noise-bytes=-1"}) {
    EXPECT_FALSE(ParseOptions({bad}, o, error)) << bad;
  }
}

TEST(SimOptions, FaultSelectorsAndDevicesFromTheCommandLine) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--bad-checksum", "--silent=2@1", "--response-code=16:first@35",
                            "--split=7,30", "--devices=0,3", "--device-id", "0x10FFFF"},
                           o, error))
      << error;
  EXPECT_EQ(o.faults.badChecksum.kind, FaultWhen::Kind::kFirst);
  // A bare --bad-checksum hits the first answer of any command, which is shown as command −1.
  EXPECT_EQ(o.faults.badChecksum.command, -1);
  EXPECT_EQ(o.faults.silent.kind, FaultWhen::Kind::kCount);
  EXPECT_EQ(o.faults.silent.count, 2);
  EXPECT_EQ(o.faults.silent.command, 1);
  ASSERT_EQ(o.faults.responseCodes.size(), 1u);
  EXPECT_EQ(o.faults.responseCodes[0].code, 16);
  EXPECT_EQ(o.faults.responseCodes[0].when.kind, FaultWhen::Kind::kFirst);
  EXPECT_EQ(o.faults.responseCodes[0].when.command, 35);
  EXPECT_EQ(o.faults.split.kind, FaultWhen::Kind::kAll);
  EXPECT_EQ(o.faults.splitSize, 7);
  EXPECT_EQ(o.faults.splitGapMs, 30);
  ASSERT_EQ(o.devices.size(), 2u);
  EXPECT_EQ(o.devices[1].pollingAddress, 3);
  EXPECT_EQ(o.devices[0].deviceId, 0x10FFFFu);
  // The id given as a separate argument goes to the first device, and the next device gets that id
  // plus one: 0x10FFFF then 0x110000.
  EXPECT_EQ(o.devices[1].deviceId, 0x110000u) << "each device on the line has its own id";
  EXPECT_NE(o.devices[0].tag, o.devices[1].tag);

  // Parsing again into the same options object with a millivolt sensor sets the unit to millivolts
  // and the range to −10 to 75.
  ASSERT_TRUE(ParseOptions({"--sensor=24"}, o, error)) << error;
  EXPECT_EQ(o.devices[0].unitCode, unit::kMillivolt);
  EXPECT_EQ(o.devices[0].lowerRange, -10.0f);
  EXPECT_EQ(o.devices[0].upperRange, 75.0f);

  const std::vector<std::vector<std::string>> bad = {
      {"--silent=0"},
      {"--silent=first@256"},
      {"--split=7"},
      {"--range=5,5"},
      {"--devices=16"},
      {"--response-code=0"},
      {"--sensor=28"},
      {"--unit=7"},
      {"--sensor=24", "--unit=32"},  // a millivolt input cannot read in degrees
  };
  // Each refusal must come with a message, not just a false return.
  for (const auto& args : bad) {
    EXPECT_FALSE(ParseOptions(args, o, error)) << args.back();
    EXPECT_FALSE(error.empty()) << args.back();
  }
}

TEST(SimOptions, NumbersAtTheEndsOfTheirRangesAndWhatARefusalSays) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: taken
  };
  const Case cases[] = {
      {{"--preambles=2", "--preambles=20"}, ""},
      {{"--preambles=21"}, "invalid value '21' for --preambles: a whole number from 2 to 20"},
      {{"--preambles", "1"}, "invalid value '1' for --preambles"},
      {{"--turnaround=0", "--turnaround=1000"}, ""},
      {{"--turnaround=1001"}, "from 0 to 1000"},
      {{"--hart-ip", "--hart-ip=0", "--hart-ip=65535"}, ""},
      {{"--hart-ip=65536"}, "from 0 to 65535"},
      {{"--hart-ip="}, "invalid value '' for --hart-ip"},
      {{"--sensor=0", "--sensor=27", "--sensor2=0"}, ""},
      {{"--sensor2=28"}, "from 0 to 27"},
      {{"--device-id=0xFFFFFF"}, ""},
      {{"--device-id=0x1000000"}, "from 0 to 16777215"},
      {{"--damping=0", "--damping=32"}, ""},
      {{"--damping=32.5"}, "a number from 0 to 32"},
      {{"--temperature=-273.15"}, ""},
      {{"--temperature=-274"}, "a number of at least -273.15"},
      {{"--period=0"}, "a number above 0"},
      {{"--swing=nan"}, "invalid value 'nan' for --swing"},
      {{"--noise=40"}, ""},
      {{"--noise=41"}, "COUNT 1 to 40"},
      {{"--split=255,10000:first@1"}, ""},
      {{"--split=256,0"}, "SIZE 1 to 255"},
      {{"--devices=0,15"}, ""},
      {{"--devices=3,3"}, "different polling addresses"},
      {{"--devices="}, "invalid value '' for --devices"},
      {{"--seed=0x7FFFFFFF"}, ""},
      {{"--link="}, "invalid value '' for --link"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--"}, "unexpected argument '--'"},
  };
  for (const auto& c : cases) {
    SimOptions o;
    std::string error;
    const bool taken = ParseOptions(c.args, o, error);
    // A case with an empty text must be accepted. For those cases the second check passes whatever
    // the error holds, since an empty string is found at position 0.
    EXPECT_EQ(taken, *c.error == '\0') << c.args.back() << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.args.back() << ": " << error;
  }
  // Polling addresses are decimal: a leading zero does not make them octal.
  SimOptions o;
  std::string error;
  // The leading zeros are read as decimal, so 08 and 010 give 8 and 10.
  ASSERT_TRUE(ParseOptions({"--devices=08,010"}, o, error)) << error;
  ASSERT_EQ(o.devices.size(), 2u);
  EXPECT_EQ(o.devices[0].pollingAddress, 8);
  EXPECT_EQ(o.devices[1].pollingAddress, 10);
}

}  // namespace
