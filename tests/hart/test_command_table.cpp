// The command table against HART as published: request frames laid out by hand
// (delimiter, address, command, byte count, data, longitudinal parity), data in the
// published encodings (IEEE 754 big-endian floats, packed ASCII), and the answer
// byte counts of the universal and common-practice commands.
#include <gtest/gtest.h>

#include <vector>

#include "CommandTable.h"
#include "Encodings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

DeviceRecord Device() {
  return DeviceRecord{};
}

// The device at polling address 5 with its long address.
const hart::Target kTo = hart::Target::Long(5, {0xA6, 0x08, 0x01, 0x02, 0x03});

// The frame without its ten leading and two trailing preamble bytes.
Bytes Request(const hart::Request& request, const DeviceRecord& r, const hart::Target& to = kTo) {
  std::array<std::uint8_t, hart::kRequestFrameSize> frame{};
  const int n = hart::BuildRequestFrame(request, to, r, frame);
  if (n == 0) return {};
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), Bytes(10, 0xFF)) << +request.command;
  EXPECT_EQ(frame[n - 1], 0xFF);
  EXPECT_EQ(frame[n - 2], 0xFF);
  return Bytes(frame.begin() + 10, frame.begin() + n - 2);
}

TEST(CommandTable, RequestsAsHartLaysThemOut) {
  using R = hart::Request;
  struct Case {
    hart::Request request;
    Bytes frame;
  };
  const Case cases[] = {
      // Short frame: master-to-slave 02, primary master bit over polling address 5.
      {R(0), {0x02, 0x85, 0x00, 0x00, 0x87}},
      {R(3), {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x03, 0x00, 0x2F}},
      {R::WritePollingAddress(7), {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x06, 0x01, 0x07, 0x2C}},
      // Damping 2.0 s: 40 00 00 00.
      {R::WriteDamping(2.0f),
       {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x22, 0x04, 0x40, 0x00, 0x00, 0x00, 0x4A}},
      // Range in unit 32 (degrees Celsius): upper 100.0, lower 0.0.
      {R::WriteRange(UnitText(32), 100.0f, 0.0f),
       {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x23, 0x09, 0x20, 0x42, 0xC8, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0xAC}},
      // Fixed current 4.0 mA: 40 80 00 00.
      {R::FixCurrent(4.0f),
       {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x28, 0x04, 0x40, 0x80, 0x00, 0x00, 0xC0}},
      // Message "abcd": upper-cased, packed six bits a character (ABCD = 04 20 C4),
      // padded with spaces (four spaces = 82 08 20) to 32 characters, 24 bytes.
      {R::WriteMessage("abcd"),
       {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x11, 0x18, 0x04, 0x20, 0xC4, 0x82, 0x08, 0x20,
        0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08,
        0x20, 0x82, 0x08, 0x20, 0x6F}},
      // Tag "TT01" (8 characters), descriptor "HOT LOOP" (16), 15 June 2024 (year - 1900).
      {R::WriteTagDescriptorDate("TT01", "HOT LOOP", 2024, 6, 15),
       {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x12, 0x15, 0x51, 0x4C, 0x31, 0x82, 0x08, 0x20, 0x20,
        0xF5, 0x20, 0x30, 0xF3, 0xD0, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x0F, 0x06, 0x7C, 0x3E}},
      // The family's sensor setup: types 3 and none (FF), wiring 21, mode 01, offsets
      // 0.5 (3F 00 00 00) and 0.
      {R::WriteSensorSetup({3, 255, 0x21, 0x01, 0.5f, 0.0f}),
       {0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0xBA, 0x0C, 0x03, 0xFF, 0x21, 0x01, 0x3F, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x79}},
  };
  for (const auto& c : cases) {
    const DeviceRecord r = Device();
    EXPECT_EQ(Request(c.request, r), c.frame) << "command " << +c.request.command;
  }
}

// Command 6 in the form of the device's revision: the address alone on HART 5; on
// HART 6/7 the loop current mode follows (enabled at address 0, off elsewhere).
// The address comes from the request's target, never from what the device told.
TEST(CommandTable, TheTargetAddressesTheFrame) {
  using R = hart::Request;
  DeviceRecord told;
  told.pollingAddress = 9;
  told.longAddress = {0x91, 0x92, 0x93, 0x94, 0x95};
  // HART 6 and 7 take polling addresses up to 63: six bits of the address byte (0x80 | 20).
  EXPECT_EQ(Request(R(0), told, hart::Target::Polling(20)), (Bytes{0x02, 0x94, 0x00, 0x00, 0x96}));
  EXPECT_EQ(Request(R(0), told, hart::Target::Polling(5)), (Bytes{0x02, 0x85, 0x00, 0x00, 0x87}));
  EXPECT_EQ(Request(R(1), told, kTo),
            (Bytes{0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x01, 0x00, 0x2D}));
  // No device has answered at the target: a long frame has nobody to go to.
  EXPECT_EQ(Request(R(1), told, hart::Target::Polling(5)), Bytes{});
  // The long address an identity answer makes up; too short an answer makes none.
  const Bytes identity = {254, 0x66, 0x08, 5, 5, 1, 1, 0, 0, 0x01, 0x02, 0x03};
  EXPECT_EQ(hart::LongAddressOfIdentity(identity),
            (hart::LongAddress{0xA6, 0x08, 0x01, 0x02, 0x03}));
  EXPECT_EQ(hart::LongAddressOfIdentity(std::span(identity).first(11)), std::nullopt);
}

TEST(CommandTable, PollingAddressWriteFollowsTheRevision) {
  DeviceRecord r = Device();
  r.universalRevision = 5;
  EXPECT_EQ(Request(hart::Request::WritePollingAddress(0), r),
            (Bytes{0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x06, 0x01, 0x00, 0x2B}));
  r.universalRevision = 7;
  EXPECT_EQ(Request(hart::Request::WritePollingAddress(0), r),
            (Bytes{0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x06, 0x02, 0x00, 0x01, 0x29}));
  EXPECT_EQ(Request(hart::Request::WritePollingAddress(3), r),
            (Bytes{0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x06, 0x02, 0x03, 0x00, 0x2B}));
}

TEST(CommandTable, AnswerByteCountsOfTheUniversalCommands) {
  // Data bytes of a carried-out answer as HART publishes them, plus the two status bytes.
  struct Case {
    std::uint8_t command;
    int data;
  };
  const Case cases[] = {
      {1, 5},  {2, 8},  {12, 24}, {13, 21}, {14, 16}, {16, 3}, {17, 24}, {18, 21}, {19, 3},
      {34, 4}, {35, 9}, {36, 0},  {37, 0},  {40, 4},  {42, 0}, {45, 4},  {46, 4},
  };
  for (const auto& c : cases) {
    const int count = c.data + 2;
    EXPECT_TRUE(hart::AnswerLengthFits(c.command, static_cast<std::uint8_t>(count))) << +c.command;
    EXPECT_FALSE(hart::AnswerLengthFits(c.command, static_cast<std::uint8_t>(count + 1))) << +c.command;
    EXPECT_FALSE(hart::AnswerLengthFits(c.command, static_cast<std::uint8_t>(count - 1))) << +c.command;
  }
  // Command 3 carries as many dynamic variables as the device has (PV alone up to QV);
  // command 6 one data byte on HART 5, two on HART 6/7 (the parser holds the revision).
  EXPECT_FALSE(hart::AnswerLengthFits(3, 10));
  EXPECT_TRUE(hart::AnswerLengthFits(3, 11));
  EXPECT_TRUE(hart::AnswerLengthFits(3, 21));
  EXPECT_TRUE(hart::AnswerLengthFits(3, 26));
  EXPECT_FALSE(hart::AnswerLengthFits(3, 27));
  EXPECT_FALSE(hart::AnswerLengthFits(6, 2));
  EXPECT_TRUE(hart::AnswerLengthFits(6, 3));
  EXPECT_TRUE(hart::AnswerLengthFits(6, 4));
  EXPECT_FALSE(hart::AnswerLengthFits(6, 5));
  // Command 0: twelve data bytes in HART 5, more in later revisions.
  EXPECT_FALSE(hart::AnswerLengthFits(0, 13));
  EXPECT_TRUE(hart::AnswerLengthFits(0, 14));
  EXPECT_TRUE(hart::AnswerLengthFits(0, 24));
}

TEST(CommandTable, OneRowPerNumberAndEveryRowComplete) {
  int previous = -1;
  for (const hart::CommandEntry& e : hart::CommandTable()) {
    EXPECT_GT(e.number, previous);
    previous = e.number;
    EXPECT_EQ(hart::FindCommand(e.number), &e);
    EXPECT_GT(e.txWindowMs, 0) << +e.number;
    EXPECT_GT(e.rxWindowMs, 0) << +e.number;
    EXPECT_LE(e.count.min, e.count.max) << +e.number;
    EXPECT_EQ(e.shortFrame, e.number == 0);
    // Every request fits the frame: 10 preambles, 8 bytes of header, the data, the
    // check byte and two trailing preambles.
    // A number alone frames a request only where the command takes no parameters.
    const DeviceRecord r = Device();
    std::array<std::uint8_t, hart::kRequestFrameSize> frame{};
    const int n = hart::BuildRequestFrame(hart::Request(e.number), kTo, r, frame);
    if (e.build == nullptr) EXPECT_EQ(n, 0) << +e.number;
    EXPECT_EQ(n != 0, hart::RequestComplete(hart::Request(e.number), r)) << +e.number;
  }
  EXPECT_EQ(hart::FindCommand(5), nullptr);
  EXPECT_EQ(hart::FindCommand(256), nullptr);
  EXPECT_EQ(hart::FindCommand(-1), nullptr);
}

}  // namespace
