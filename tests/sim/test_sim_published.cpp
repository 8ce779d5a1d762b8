// The simulated transmitter checked against HART as published, not against the
// program's own frame code: requests are written byte by byte from the frame layout
// (preamble, delimiter, address, command, byte count, data, longitudinal parity),
// and the answers are taken apart the same way.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "SimLine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Delimiters: master to slave and slave to master, short (polling) and long
// (unique) address.
constexpr std::uint8_t kShortRequest = 0x02;
constexpr std::uint8_t kLongRequest = 0x82;
constexpr std::uint8_t kShortAnswer = 0x06;
constexpr std::uint8_t kLongAnswer = 0x86;
constexpr std::uint8_t kPrimaryMaster = 0x80;

// Longitudinal parity: the exclusive-or of every byte from the delimiter on.
std::uint8_t Parity(const Bytes& frame, std::size_t from) {
  std::uint8_t x = 0;
  for (std::size_t i = from; i < frame.size(); ++i) x ^= frame[i];
  return x;
}

Bytes Request(std::uint8_t delimiter, const Bytes& address, std::uint8_t command,
              const Bytes& data = {}) {
  Bytes frame(5, 0xFF);
  frame.push_back(delimiter);
  frame.insert(frame.end(), address.begin(), address.end());
  frame.push_back(command);
  frame.push_back(static_cast<std::uint8_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(Parity(frame, 5));
  return frame;
}

// An answer taken apart by the published layout.
struct Answer {
  bool ok = false;
  std::uint8_t delimiter = 0;
  Bytes address;
  std::uint8_t command = 0;
  std::uint8_t responseCode = 0;
  std::uint8_t deviceStatus = 0;
  Bytes data;
};

Answer Decode(const Bytes& line) {
  Answer a;
  std::size_t i = 0;
  while (i < line.size() && line[i] == 0xFF) ++i;
  if (i < 2 || i >= line.size()) return a;  // at least two preamble bytes
  const std::size_t start = i;
  a.delimiter = line[i++];
  const std::size_t addressBytes = (a.delimiter & 0x80) ? 5 : 1;
  if (line.size() < i + addressBytes + 2) return a;
  a.address.assign(line.begin() + static_cast<long>(i),
                   line.begin() + static_cast<long>(i + addressBytes));
  i += addressBytes;
  a.command = line[i++];
  const std::size_t count = line[i++];
  if (count < 2 || line.size() != i + count + 1) return a;
  a.responseCode = line[i];
  a.deviceStatus = line[i + 1];
  a.data.assign(line.begin() + static_cast<long>(i + 2),
                line.begin() + static_cast<long>(i + count));
  a.ok = Parity(Bytes(line.begin() + static_cast<long>(start), line.end()), 0) == 0;
  return a;
}

// IEEE 754 single precision, most significant byte first.
float FloatOf(const Bytes& d, std::size_t at) {
  const std::uint32_t bits = std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
                             std::uint32_t{d[at + 2]} << 8 | d[at + 3];
  return std::bit_cast<float>(bits);
}

Bytes FloatBytes(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

class PublishedLayout : public ::testing::Test {
 protected:
  using Config = quillonsim::DeviceConfig;

  static Config Steady(double celsius) {
    Config c;
    c.processCelsius = celsius;
    c.swingCelsius = 0;
    c.jitterCelsius = 0;
    c.damping = 0;
    return c;
  }

  void Start(const Config& config) {
    quillonsim::LineTiming timing;
    timing.realTime = false;
    line_ = std::make_unique<quillonsim::CSimLine>(
        std::vector<quillonsim::CSimDevice>{quillonsim::CSimDevice(config)}, timing,
        quillonsim::LineFaults{});
  }

  Answer Ask(const Bytes& request) {
    now_ += 1.0;
    line_->Receive(request.data(), request.size(), now_);
    return Decode(line_->TakeDue(now_));
  }

  // Command 0 at polling address 0, then the unique address built from its answer.
  Bytes Identify() {
    const Answer id = Ask(Request(kShortRequest, {kPrimaryMaster | 0}, 0));
    EXPECT_TRUE(id.ok);
    if (id.data.size() < 12) return {};
    return {static_cast<std::uint8_t>(kPrimaryMaster | (id.data[1] & 0x3F)), id.data[2], id.data[9],
            id.data[10], id.data[11]};
  }

  std::unique_ptr<quillonsim::CSimLine> line_;
  double now_ = 0;
};

TEST_F(PublishedLayout, Command0AnswersTheIdentityInTheShortFrame) {
  Config config = Steady(45);
  config.manufacturer = 0x26;
  config.deviceType = 0x08;
  config.deviceId = 0x123456;
  Start(config);
  const Answer a = Ask(Request(kShortRequest, {kPrimaryMaster | 0}, 0));
  ASSERT_TRUE(a.ok) << "parity of the answer";
  EXPECT_EQ(a.delimiter, kShortAnswer);
  EXPECT_EQ(a.address, Bytes{kPrimaryMaster}) << "the master's address bit comes back";
  EXPECT_EQ(a.command, 0);
  EXPECT_EQ(a.responseCode, 0);
  EXPECT_EQ(a.deviceStatus & 0x20, 0x20) << "cold start on the first answer after power-up";
  ASSERT_EQ(a.data.size(), 12u);
  EXPECT_EQ(a.data[0], 254) << "expansion code";
  EXPECT_EQ(a.data[1], 0x26) << "manufacturer identification";
  EXPECT_EQ(a.data[2], 0x08) << "device type";
  EXPECT_GE(a.data[3], 2) << "preambles wanted from the master";
  EXPECT_LE(a.data[3], 20);
  EXPECT_EQ(a.data[4], 5) << "universal command revision 5";
  EXPECT_EQ(a.data[7] & 0x07, 0) << "physical signalling: Bell 202 current";
  EXPECT_EQ(Bytes(a.data.begin() + 9, a.data.end()), (Bytes{0x12, 0x34, 0x56}))
      << "device identification number";

  // A secondary master (address bit clear) is answered as such.
  const Answer secondary = Ask(Request(kShortRequest, {0x00}, 0));
  ASSERT_TRUE(secondary.ok);
  EXPECT_EQ(secondary.address, Bytes{0x00});
  EXPECT_EQ(secondary.data, a.data);
}

TEST_F(PublishedLayout, Command1AnswersUnitAndFloatInTheLongFrame) {
  Start(Steady(45));
  const Bytes address = Identify();
  ASSERT_EQ(address.size(), 5u);
  EXPECT_EQ(address, (Bytes{0xA6, 0x08, 0x5A, 0x00, 0x01}));

  const Answer pv = Ask(Request(kLongRequest, address, 1));
  ASSERT_TRUE(pv.ok);
  EXPECT_EQ(pv.delimiter, kLongAnswer);
  EXPECT_EQ(pv.address, address);
  EXPECT_EQ(pv.command, 1);
  EXPECT_EQ(pv.responseCode, 0);
  EXPECT_EQ(pv.deviceStatus & 0x20, 0) << "cold start is told once";
  ASSERT_EQ(pv.data.size(), 5u);
  EXPECT_EQ(pv.data[0], 32) << "unit code 32: degrees Celsius";
  EXPECT_EQ(Bytes(pv.data.begin() + 1, pv.data.end()), (Bytes{0x42, 0x34, 0x00, 0x00}))
      << "45.0 as IEEE 754, most significant byte first";

  // Loop current and percent of range: 0..100 degrees on 4..20 mA.
  const Answer current = Ask(Request(kLongRequest, address, 2));
  ASSERT_EQ(current.data.size(), 8u);
  EXPECT_FLOAT_EQ(FloatOf(current.data, 0), 4.0f + 16.0f * 0.45f);
  EXPECT_FLOAT_EQ(FloatOf(current.data, 4), 45.0f);
}

TEST_F(PublishedLayout, InputsReadWhatTheirElementsGive) {
  // A Pt100 element (alpha 0.00385 per kelvin) at 100 degrees Celsius is 138.5 Ohm;
  // a type K thermocouple gives 4.096 mV there.
  struct Case {
    std::uint8_t sensorType;
    std::uint8_t unit;
    float reading;
  };
  const Case cases[] = {
      {21, 37, 138.5f},   // 0..400 Ohm range, unit code 37 Ohm
      {24, 36, 4.096f},   // -10..75 mV range, unit code 36 millivolt
      {10, 35, 373.15f},  // Pt100 read in kelvin, unit code 35
      {3, 33, 212.0f},    // type K read in degrees Fahrenheit, unit code 33
  };
  for (const auto& c : cases) {
    Config config = Steady(100);
    config.sensor1Type = c.sensorType;
    config.unitCode = c.unit;
    Start(config);
    const Bytes address = Identify();
    const Answer pv = Ask(Request(kLongRequest, address, 1));
    ASSERT_EQ(pv.data.size(), 5u) << int{c.sensorType};
    EXPECT_EQ(pv.data[0], c.unit);
    EXPECT_NEAR(FloatOf(pv.data, 1), c.reading, 1e-3f * c.reading) << int{c.sensorType};
  }
}

TEST_F(PublishedLayout, RefusalsUseThePublishedResponseCodes) {
  Start(Steady(45));
  const Bytes address = Identify();
  // Command not implemented: 64, with no data.
  const Answer unknown = Ask(Request(kLongRequest, address, 250));
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.responseCode, 64);
  EXPECT_TRUE(unknown.data.empty());
  // Too few data bytes received: 5.
  const Answer shortWrite = Ask(Request(kLongRequest, address, 34, {0x3F, 0x80}));
  EXPECT_EQ(shortWrite.responseCode, 5);
  EXPECT_TRUE(shortWrite.data.empty());
  // A write that is carried out answers with what it took, and the configuration
  // changed bit (0x40) is set from then on.
  const Bytes damping = FloatBytes(2.5f);
  const Answer written = Ask(Request(kLongRequest, address, 34, damping));
  EXPECT_EQ(written.responseCode, 0);
  EXPECT_EQ(written.data, damping);
  EXPECT_EQ(written.deviceStatus & 0x40, 0x40);
  // Command 0 in the short frame to another polling address is not answered.
  now_ += 1.0;
  const Bytes other = Request(kShortRequest, {kPrimaryMaster | 5}, 0);
  line_->Receive(other.data(), other.size(), now_);
  EXPECT_TRUE(line_->TakeDue(now_ + 10).empty());
}

}  // namespace
