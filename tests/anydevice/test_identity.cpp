/*
 * Checks how the engine turns command 0 answers of HART 5, 6 and 7 into its device record, and how
 * later universal commands are built and checked against the revision that answer set. Each test
 * first calls Identify, which polls address 0 and then points the target at the long address taken
 * from the answer. RequestData and Reply then send, or answer, long-frame requests to that
 * address. A return of 0 from Reply means the engine rejected an answer whose shape does not fit
 * the current revision.
 */
#include <gtest/gtest.h>

#include "DeviceConfig.h"
#include "DeviceKind.h"
#include "EngineFixture.h"
#include "HandFrames.h"
#include "SensorTypeTable.h"

namespace {

using namespace handframes;

// The fixture's helpers share one engine, so their order matters: Identify must run before Reply,
// because Reply addresses its frame with the long address that Identify left in the record.
class Identity : public EngineTest {
 protected:
  // Command 0 at polling address 0, answered with `data`; whether it was taken.
  int Identify(const Bytes& data) {
    // A short-frame poll needs address 0, whatever an earlier test or case set it to.
    target.pollingAddress = 0;
    Start(0);
    Receive(Frame(false, {0x80}, 0, data));
    // The next requests go to the device that answered.
    target.longAddress = hart.record.longAddress;
    return peer.responseValid();
  }
  // A long-frame request's data bytes as the engine wrote them.
  Bytes RequestData(const hart::Request& request) {
    Start(request);
    const Bytes& f = log.writes.back().bytes;
    // Byte 17 of the written long frame holds the data count and the data starts at byte 18; for
    // example, f[17] = 2 gives the bytes at offsets 18 and 19.
    return Bytes(f.begin() + 18, f.begin() + 18 + f[17]);
  }
  int Reply(const hart::Request& request, const Bytes& data) {
    Start(request);
    const auto& a = hart.record.longAddress;
    // The answer echoes the learned long address and the request's command, so only the data
    // decides whether it is taken.
    Receive(Frame(true, Bytes(a.begin(), a.end()), request.command, data));
    return peer.responseValid();
  }
};

TEST_F(Identity, EveryRevisionOfCommandZero) {
  struct Case {
    const char* what;
    Bytes data;
    int revision;
    std::uint16_t maker, expanded, label;
    std::uint8_t preamblesFrom, profile;
    std::uint16_t changes;
    std::array<std::uint8_t, 5> longAddress;
    bool family;
  };
  // Each case's expanded type is the maker byte followed by the type byte for HART 5 (0x26 and
  // 0x08 give 0x2608). HART 6 and 7 give the expanded type directly.
  const Case cases[] = {
      {"HART 5 of the family",
       Identity5(0x26, 0x08),
       5,
       0x26,
       0x2608,
       0x26,
       0,
       0,
       0,
       {0xA6, 0x08, 0x12, 0x34, 0x56},
       true},
      {"HART 5 of the family's maker, another type",
       Identity5(0x26, 0x21),
       5,
       0x26,
       0x2621,
       0x26,
       0,
       0,
       0,
       {0xA6, 0x21, 0x12, 0x34, 0x56},
       false},
      {"HART 5 of another maker",
       Identity5(0x11, 0x08),
       5,
       0x11,
       0x1108,
       0x11,
       0,
       0,
       0,
       {0x91, 0x08, 0x12, 0x34, 0x56},
       false},
      {"HART 6",
       Identity6(0x3712),
       6,
       0x37,
       0x3712,
       0x37,
       8,
       0,
       300,
       {0xB7, 0x12, 0xAB, 0xCD, 0xEF},
       false},
      // A newer type: byte 1 is 0xE0, the maker stands in bytes 17-18.
      {"HART 7",
       Identity7(0xE0A5, 0x0011, 0x6001),
       7,
       0x0011,
       0xE0A5,
       0x6001,
       6,
       1,
       7,
       {0xA0, 0xA5, 0x00, 0x00, 0x2A},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record per case, so no expected value can be left over from the previous case.
    hart.record = DeviceRecord{};
    ASSERT_EQ(Identify(c.data), 1);
    const DeviceRecord& r = hart.record;
    EXPECT_TRUE(r.identified);
    EXPECT_EQ(r.universalRevision, c.revision);
    EXPECT_EQ(r.manufacturerId, c.maker);
    EXPECT_EQ(r.expandedDeviceType, c.expanded);
    EXPECT_EQ(r.privateLabelId, c.label);
    // Every revision expects 5 preambles toward the device, while preambles from the device follow
    // the case.
    EXPECT_EQ(r.minPreamblesToDevice, 5);
    EXPECT_EQ(r.minPreamblesFromDevice, c.preamblesFrom);
    EXPECT_EQ(r.configChangeCounter, c.changes);
    EXPECT_EQ(r.deviceProfile, c.profile);
    EXPECT_EQ(r.longAddress, c.longAddress);
    // Only the first case counts as the family: the same maker with another type, or another maker
    // with the same type, does not.
    EXPECT_EQ(hart::IsFamilyDevice(r), c.family);
  }
}

// Identifying the same device again keeps what was read since, but a different answer rebuilds the
// record for its own revision.
TEST_F(Identity, AHart5AnswerAfterAHart7OneLeavesNothingOfIt) {
  ASSERT_EQ(Identify(Identity7(0xE0A5, 0x0011, 0x6001)), 1);
  hart.record.longTag = "FT-2001 FEED FLOW";
  // The same device again (a write batch's own command 0): its long tag stays.
  ASSERT_EQ(Identify(Identity7(0xE0A5, 0x0011, 0x6001)), 1);
  EXPECT_EQ(hart.record.longTag, "FT-2001 FEED FLOW");
  // A HART 5 answer resets the label to the maker and the counter, profile and long tag to their
  // empty values, replacing the HART 7 values.
  ASSERT_EQ(Identify(Identity5(0x26, 0x08)), 1);
  EXPECT_EQ(hart.record.manufacturerId, 0x26);
  EXPECT_EQ(hart.record.privateLabelId, 0x26);
  EXPECT_EQ(hart.record.configChangeCounter, 0);
  EXPECT_EQ(hart.record.deviceProfile, 0);
  EXPECT_EQ(hart.record.longTag, "");
}

// A HART 7 answer cut after byte 11 still identifies; the maker is then byte 1.
TEST_F(Identity, ShortHart7AnswerFallsBackToTheFirstByte) {
  // Twelve bytes keep offsets 0 to 11, so the maker field further on is missing and the maker
  // becomes 0x11, the first byte of 0x1108.
  Bytes data = Identity7(0x1108, 0x0011, 0x0011);
  data.resize(12);
  ASSERT_EQ(Identify(data), 1);
  EXPECT_EQ(hart.record.manufacturerId, 0x11);
  EXPECT_EQ(hart.record.universalRevision, 7);
}

TEST_F(Identity, ConfigurationFileKeepsTheMakerNotTheExpandedTypesFirstByte) {
  ASSERT_EQ(Identify(Identity7(0xE0A5, 0x0011, 0x6001)), 1);
  // An empty sensor table is enough, since only the identity part is checked.
  const DeviceConfiguration c = ConfigurationFromRecord(hart.record, SensorTypeTable{});
  EXPECT_EQ(c.identity.manufacturer, 0x0011);
  EXPECT_EQ(c.identity.deviceType, 0xE0A5);
  ASSERT_EQ(Identify(Identity5(0x26, 0x08)), 1);
  const DeviceConfiguration f = ConfigurationFromRecord(hart.record, SensorTypeTable{});
  EXPECT_EQ(f.identity.manufacturer, 0x26);
  // For HART 5 the file keeps the type byte 0x08, not the expanded 0x2608.
  EXPECT_EQ(f.identity.deviceType, 0x08);
}

TEST_F(Identity, ManufacturerNamesWithTheCodeWhereUnknown) {
  // A known code gives a name; an unknown one gives its value as "0x" with four hex digits.
  EXPECT_EQ(hart::ManufacturerText(0x0026), "Rosemount");
  EXPECT_EQ(hart::ManufacturerText(0x0011), "Endress+Hauser");
  EXPECT_EQ(hart::ManufacturerText(0x6001), "0x6001");
  EXPECT_EQ(hart::ManufacturerText(0x00E0), "0x00E0");
}

// Command 6: HART 5 one byte each way; HART 6/7 the polling address and the loop
// current mode (enabled at 0, parked at any other address).
TEST_F(Identity, PollingAddressInTheRevisionsForm) {
  ASSERT_EQ(Identify(Identity5(0x26, 0x08)), 1);
  const auto to3 = hart::Request::WritePollingAddress(3);
  EXPECT_EQ(RequestData(to3), (Bytes{3}));
  EXPECT_EQ(Reply(to3, {3}), 1);
  // The accepted reply length follows the revision of the latest Identify, so the same request
  // takes one byte here and two after the HART 7 answer.
  EXPECT_EQ(Reply(to3, {3, 0}), 0) << "HART 5 answers one byte";

  ASSERT_EQ(Identify(Identity7(0xE0A5, 0x0011, 0x0011)), 1);
  EXPECT_EQ(RequestData(to3), (Bytes{3, 0}));
  EXPECT_EQ(Reply(to3, {3}), 0) << "HART 7 answers two bytes";
  EXPECT_EQ(Reply(to3, {3, 0}), 1);
  EXPECT_EQ(hart.record.loopCurrentMode, 0);
  const auto to0 = hart::Request::WritePollingAddress(0);
  // Address 0 sends mode 1, and address 3 sends 0. The record takes the mode from the accepted
  // reply, so it changes from 0 to 1 here.
  EXPECT_EQ(RequestData(to0), (Bytes{0, 1}));
  EXPECT_EQ(Reply(to0, {0, 1}), 1);
  EXPECT_EQ(hart.record.loopCurrentMode, 1);
}

TEST_F(Identity, DeviceVariablesWithStatus) {
  ASSERT_EQ(Identify(Identity7(0xE0A5, 0x0011, 0x0011)), 1);
  // Command 9 has a default request that asks for four slots; the answer below fills them in the
  // same order.
  EXPECT_EQ(RequestData(9), (Bytes{246, 247, 248, 249}));
  // Extended status, then code, classification, unit, value, status per slot, then
  // a time stamp.
  const Bytes answer = Cat({{0x01},
                            {246, 64, 32},
                            F(21.5f),
                            {0xC0},
                            {247, 64, 32},
                            F(22.0f),
                            {0x40},
                            {248, 0, 39},
                            F(12.0f),
                            {0xC0},
                            {249, 0, 57},
                            F(50.0f),
                            {0x30},
                            {0x00, 0x01, 0x02, 0x03}});
  // Four slots of eight bytes each, plus one status byte in front and four time-stamp bytes at the
  // end, make 37 bytes.
  ASSERT_EQ(Reply(9, answer), 1);
  const DeviceRecord& r = hart.record;
  EXPECT_EQ(r.extendedDeviceStatus, 0x01);
  ASSERT_EQ(r.deviceVariableCount, 4);
  EXPECT_EQ(r.deviceVariables[0].value, 21.5f);
  EXPECT_EQ(r.deviceVariables[1].status, 0x40);
  EXPECT_EQ(r.deviceVariables[2].unit, 39);
  EXPECT_EQ(r.deviceVariables[3].code, 249);
  EXPECT_EQ(r.deviceVariables[3].status, 0x30);
}

TEST_F(Identity, LongTagBothWays) {
  ASSERT_EQ(Identify(Identity7(0xE0A5, 0x0011, 0x0011)), 1);
  Bytes tag(32, 0);
  // The device's Latin-1 byte 0xE4 must come out as ä in the record's string.
  const char text[] = "FT-2001 Zul\xE4uf";  // ä in Latin-1
  std::copy(text, text + sizeof text - 1, tag.begin());
  ASSERT_EQ(Reply(20, tag), 1);
  EXPECT_EQ(hart.record.longTag, "FT-2001 Zuläuf");
  // Command 20's answer must be the full 32 bytes; a shorter answer is not taken.
  EXPECT_EQ(Reply(20, Bytes(31, 'A')), 0) << "thirty-one bytes";

  Bytes sent = RequestData(hart::Request::WriteLongTag("TT-4711 Ofen Süd"));
  ASSERT_EQ(sent.size(), 32u);
  // In "TT-4711 Ofen Süd" the ü is character 14, and the text is 16 characters long, so byte 16 is
  // the first padding byte.
  EXPECT_EQ(sent[14], 0xFC) << "ü in Latin-1";
  EXPECT_EQ(sent[16], 0x00) << "padded with NULs";
}

TEST_F(Identity, AdditionalStatusAndTheChangeCounter) {
  ASSERT_EQ(Identify(Identity7(0xE0A5, 0x0011, 0x0011)), 1);
  // Device-specific 0-5, extended status, operating mode, standardized 0 and 1,
  // analog saturated, standardized 2 and 3, analog fixed.
  const Bytes status = {0x01, 0, 0, 0, 0, 0x80, 0x01, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x01};
  // All 14 bytes are kept in the record; extendedDeviceStatus is also set from the answer.
  ASSERT_EQ(Reply(48, status), 1);
  EXPECT_EQ(hart.record.additionalStatusLength, 14);
  EXPECT_EQ(hart.record.additionalStatus[8], 0x48);
  EXPECT_EQ(hart.record.extendedDeviceStatus, 0x01);
  EXPECT_EQ(Reply(48, {}), 0) << "no status at all";

  // HART 7 names the counter it saw when it clears the flag.
  EXPECT_EQ(RequestData(38), (Bytes{0x00, 0x07}));
  EXPECT_EQ(Reply(38, {0x00, 0x07}), 1);
  ASSERT_EQ(Identify(Identity5(0x26, 0x08)), 1);
  // After a HART 5 identify the same command is sent and answered with no data.
  EXPECT_EQ(RequestData(38), Bytes{});
  EXPECT_EQ(Reply(38, {}), 1);
}

TEST_F(Identity, DynamicVariablesAsManyAsTheDeviceHas) {
  ASSERT_EQ(Identify(Identity7(0xE0A5, 0x0011, 0x0011)), 1);
  // One current value followed by four unit-and-value pairs gives four dynamic variables.
  ASSERT_EQ(
      Reply(3, Cat({F(12.0f), {32}, F(50.0f), {32}, F(21.0f), {39}, F(12.0f), {57}, F(50.0f)})), 1);
  EXPECT_EQ(hart.record.dynamicCount, 4);
  EXPECT_EQ(hart.record.dynamicValues[3], 50.0f);
  EXPECT_EQ(hart.record.dynamicUnits[3], 57);
  // A shorter answer lowers the count to 1, so the count follows each answer and does not keep the
  // earlier maximum.
  ASSERT_EQ(Reply(3, Cat({F(4.0f), {32}, F(0.0f)})), 1);
  EXPECT_EQ(hart.record.dynamicCount, 1);
}

}  // namespace
