// The command set: a request builder and an answer parser for each command, and the
// table at the end that puts them side by side with the command's windows and the
// byte count of its answer. Request data offsets count from the first data byte
// after the byte count; answer offsets from the first byte after the two status bytes.
#include <algorithm>
#include <cstring>

#include "CommandTable.h"
#include "Encodings.h"

namespace hart {
namespace {

// Low byte first: 0x34 then 0x12 gives 0x1234. Read143 and Read161 use this order; the others use
// BigWord.
std::uint16_t LittleWord(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// --- Request builders ---------------------------------------------------------
// Each lays out the data bytes from the request's parameters and turns away a request
// without them: a write never goes out with values nobody gave it.

bool NoData(const DeviceRecord&, const Request&, RequestData&) { return true; }

// HART 6/7 take the loop current mode along: the loop follows the process at
// address 0 and is parked at any other, as a HART 5 device does by itself.
bool WritePollingAddress(const DeviceRecord& r, const Request& q, RequestData& d) {
  // Get gives null when the request carries other parameters. The builder then returns false and
  // nothing goes out.
  const auto* p = q.Get<PollingAddressParams>();
  if (!p) return false;
  d.Byte(p->address);
  // Address 0 sends mode 1 and any other address sends 0. A record below revision 6 sends the
  // address byte alone, the same split ReadPollingAddress expects in its answer.
  if (r.universalRevision >= 6) d.Byte(p->address == 0 ? 1 : 0);
  return true;
}

bool WriteLongTag(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<TextParams>();
  if (!p) return false;
  // 32 characters, the long tag that ReadLongTag reads back whole with Has(32).
  const std::string latin = LatinBytes(p->text, 32);
  d.Raw(latin.data(), latin.size());
  return true;
}

// HART 7 names the change counter it saw, so a change made since is not acknowledged.
bool ResetConfigChanged(const DeviceRecord& r, const Request&, RequestData& d) {
  // Revisions below 7 send the command with an empty data field.
  if (r.universalRevision < 7) return true;
  // High byte first: counter 0x0102 goes out as 0x01, 0x02.
  d.Byte(static_cast<std::uint8_t>(r.configChangeCounter >> 8));
  d.Byte(static_cast<std::uint8_t>(r.configChangeCounter));
  return true;
}

// PV, SV, TV and QV in the slots of command 9.
bool SelectDynamicSlots(const DeviceRecord&, const Request&, RequestData& d) {
  // These four bytes are the whole request. The answer's count range of 11 to 75 lets
  // ReadDeviceVariables take back 1 to 9 slots.
  for (std::uint8_t code : {246, 247, 248, 249}) d.Byte(code);
  return true;
}

bool WriteMessage(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<TextParams>();
  if (!p) return false;
  // The message goes out packed in the same form that ReadMessage unpacks from the answer.
  const std::string packed = PackAscii(p->text, 32);
  d.Raw(packed.data(), packed.size());
  return true;
}

bool WriteTagDescriptorDate(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<TagDescriptorDateParams>();
  if (!p) return false;
  // Tag of 8 and descriptor of 16 characters, laid out in the order ReadTagDescriptorDate reads:
  // tag, descriptor, day, month, year.
  const std::string tag = PackAscii(p->tag, 8);
  const std::string descriptor = PackAscii(p->descriptor, 16);
  d.Raw(tag.data(), tag.size());
  d.Raw(descriptor.data(), descriptor.size());
  d.Byte(p->day);
  d.Byte(p->month);
  // The year goes out as its offset from 1900, and ReadTagDescriptorDate adds 1900 back.
  d.Byte(static_cast<std::uint8_t>(p->year - 1900));
  return true;
}

bool WriteFinalAssembly(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<FinalAssemblyParams>();
  if (!p) return false;
  // Three bytes, most significant first: 0x123456 goes out as 0x12, 0x34, 0x56. The casts drop any
  // bits above the lowest 24.
  d.Byte(static_cast<std::uint8_t>(p->number >> 16));
  d.Byte(static_cast<std::uint8_t>(p->number >> 8));
  d.Byte(static_cast<std::uint8_t>(p->number));
  return true;
}

// One float: damping, the loop current to fix, a trim reading.
bool WriteValue(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<ValueParams>();
  if (!p) return false;
  d.Float(p->value);
  return true;
}

bool WriteRange(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<RangeParams>();
  if (!p) return false;
  // Unit code, then upper, then lower: the order ReadRangeTaken reads back at offsets 0, 1 and 5.
  d.Byte(p->unitCode);
  d.Float(p->upper);
  d.Float(p->lower);
  return true;
}

bool WriteSensorSetup(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<SensorSetupParams>();
  if (!p) return false;
  // Four bytes, then two floats: twelve bytes in the offsets ReadSensorSetup reads, 0-3, 4 and 8.
  d.Byte(p->sensor1Type);
  d.Byte(p->sensor2Type);
  d.Byte(p->wiring);
  d.Byte(p->mode);
  d.Float(p->sensor1Offset);
  d.Float(p->sensor2Offset);
  return true;
}

bool WriteDisplay(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<DisplayParams>();
  if (!p) return false;
  // Three bytes in the order ReadDisplay reads them back.
  d.Byte(p->mode);
  d.Byte(p->decimals);
  d.Byte(p->alarm);
  return true;
}

// The family's requests, laid out by their factories (Request.h); only their length
// is checked here.
template <std::size_t N>
bool RawBytes(const DeviceRecord&, const Request& q, RequestData& d) {
  const auto* p = q.Get<RawParams>();
  // The size must equal N exactly. RawBytes<4> turns away a request of 3 or 5 bytes, so a short or
  // overlong layout never goes out.
  if (!p || p->size != N) return false;
  d.Raw(p->bytes.data(), N);
  return true;
}

// --- Answer parsers -----------------------------------------------------------

// Write commands and the like: the byte count was all there was to check.
bool Taken(DeviceRecord&, const AnswerView&) { return true; }

// High byte first: 0x12 then 0x34 gives 0x1234.
std::uint16_t BigWord(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

bool ReadUniqueIdentifier(DeviceRecord& r, const AnswerView& v) {
  // The engine took the answer only from the polling address it asked.
  r.pollingAddress = static_cast<std::uint8_t>(v.frame[1] & 0x3F);
  const std::uint8_t* a = v.data;
  // Every identity field needs the 12-byte block. A shorter answer still sets the polling address
  // and the type name.
  if (v.Has(12)) {
    // The old long address decides below whether the long tag still belongs to this device.
    const std::array<std::uint8_t, 5> before = r.longAddress;
    r.longAddress = *LongAddressOfIdentity({a, 12});
    r.manufacturerCode = a[1];
    r.deviceTypeCode = a[2];
    // Three bytes, most significant first: 0x01, 0x02, 0x03 give 0x010203.
    r.deviceId = (std::uint32_t{a[9]} << 16) | (std::uint32_t{a[10]} << 8) | a[11];
    r.universalRevision = a[4];
    r.deviceRevision = a[5];
    r.softwareRevision = a[6];
    // Only the top five bits are kept: 0x2A shifted right by 3 gives 5.
    r.hardwareRevision = static_cast<std::uint8_t>(a[7] >> 3);
    r.identityFlags = a[8];
    r.minPreamblesToDevice = a[3];
    // a[1] and a[2] as one word, with a[1] as the high byte.
    r.expandedDeviceType = BigWord(a + 1);
    r.identified = true;
    // Capped so that the count fits the byte field.
    r.identityBytes = static_cast<std::uint8_t>(std::min(v.held, 255));
    // What a HART 5 answer does not tell is not kept from another device.
    r.manufacturerId = a[1];
    r.privateLabelId = a[1];
    r.minPreamblesFromDevice = 0;
    r.maxDeviceVariables = 0;
    r.configChangeCounter = 0;
    r.extendedDeviceStatus = 0;
    r.deviceProfile = 0;
    // Another device's long tag is not this one's; this device's stays, as a write
    // batch put it there before its own command 0.
    if (r.longAddress != before) r.longTag.clear();
    // The revision 6 fields need 17 held bytes. A revision 6 answer of only 12 keeps the zeros set
    // above.
    if (r.universalRevision >= 6 && v.Has(17)) {
      r.minPreamblesFromDevice = a[12];
      r.maxDeviceVariables = a[13];
      r.configChangeCounter = BigWord(a + 14);
      r.extendedDeviceStatus = a[16];
    }
    // The revision 7 fields need 22 held bytes; without them, manufacturerId and privateLabelId
    // stay at a[1].
    if (r.universalRevision >= 7 && v.Has(22)) {
      r.manufacturerId = BigWord(a + 17);
      r.privateLabelId = BigWord(a + 19);
      r.deviceProfile = a[21];
    }
  }
  // Needs only the type byte. An empty name leaves the name the record already had.
  if (v.Has(3)) {
    const std::string_view name = DeviceTypeName(a[2]);
    if (!name.empty()) r.deviceTypeName = std::string(name);
  }
  return true;
}

// HART 5 answers command 6 with the address alone, HART 6/7 with the loop current
// mode after it.
bool ReadPollingAddress(DeviceRecord& r, const AnswerView& v) {
  const int wanted = r.universalRevision >= 6 ? 2 : 1;
  // A length other than the revision expects is turned away. For example, a record below revision
  // 6 that gets a two-byte answer returns false and keeps its address.
  if (v.held != wanted) return false;
  r.pollingAddress = v.data[0];  // the address the device took
  if (wanted == 2) r.loopCurrentMode = v.data[1];
  return true;
}

bool ReadLoopConfiguration(DeviceRecord& r, const AnswerView& v) {
  // Only byte 1 is kept; byte 0 of the answer is not read.
  v.Byte(1, r.loopCurrentMode);
  return true;
}

bool ReadDeviceVariables(DeviceRecord& r, const AnswerView& v) {
  // The extended device status, then eight bytes a slot; HART 7 adds a time stamp.
  if (!v.Has(1)) return false;
  r.extendedDeviceStatus = v.data[0];
  // Bytes left over after whole 8-byte slots are skipped. Held 37 (1 + 4 slots + a 4-byte time
  // stamp) gives 4 slots; held 73 gives 9, then capped to the record's array.
  const int slots = std::min((v.held - 1) / 8, static_cast<int>(r.deviceVariables.size()));
  for (int i = 0; i < slots; ++i) {
    const std::uint8_t* p = v.data + 1 + 8 * i;
    auto& dv = r.deviceVariables[static_cast<std::size_t>(i)];
    dv.code = p[0];
    dv.classification = p[1];
    dv.unit = p[2];
    dv.value = FloatFromWire(p + 3);
    dv.status = p[7];
  }
  // The count is replaced on every answer. Slots past the new count keep the values of an earlier,
  // longer answer.
  r.deviceVariableCount = static_cast<std::uint8_t>(slots);
  return true;
}

bool ReadLongTag(DeviceRecord& r, const AnswerView& v) {
  // All 32 bytes or nothing: a short answer returns false and the tag stays as it was.
  if (!v.Has(32)) return false;
  r.longTag = LatinText(v.data, 32);
  return true;
}

bool ReadConfigChangeCounter(DeviceRecord& r, const AnswerView& v) {
  // An answer with status bytes alone (count 2) is accepted and leaves the counter unchanged.
  if (v.Has(2)) r.configChangeCounter = BigWord(v.data);
  return true;
}

bool ReadAdditionalStatus(DeviceRecord& r, const AnswerView& v) {
  // Capped to the record's array: count 27 gives held 25, taken only as far as the array holds.
  const int n = std::min(v.held, static_cast<int>(r.additionalStatus.size()));
  if (n < 1) return false;
  // Zeroes the bytes that a shorter answer does not overwrite, so no stale status remains past its
  // length.
  r.additionalStatus.fill(0);
  std::memcpy(r.additionalStatus.data(), v.data, static_cast<std::size_t>(n));
  r.additionalStatusLength = static_cast<std::uint8_t>(n);
  // Byte 6 is taken as the extended status only from revision 6 on.
  if (n >= 7 && r.universalRevision >= 6) r.extendedDeviceStatus = v.data[6];
  return true;
}

bool ReadPrimaryVariable(DeviceRecord& r, const AnswerView& v) {
  // Unit at 0 and the float at 1-4: count 7 gives held 5, exactly enough for both.
  if (v.Has(1)) r.pvUnitText = UnitText(v.data[0]);
  v.Float(1, r.pv);
  return true;
}

bool ReadLoopCurrent(DeviceRecord& r, const AnswerView& v) {
  // Current at 0-3 and percent at 4-7; count 10 gives held 8.
  v.Float(0, r.loopCurrent);
  v.Float(4, r.percentOfRange);
  return true;
}

bool ReadDynamicVariables(DeviceRecord& r, const AnswerView& v) {
  // The dynamic variable floats sit at 5, 10 and 15, so TV needs held 19. Each one is read only
  // when present.
  v.Float(5, r.dynamicPv);
  v.Float(10, r.dynamicSv);
  v.Float(15, r.dynamicTv);
  // The loop current, then unit and value of each variable the device has.
  v.Float(0, r.dynamicCurrent);
  // Current first, then five bytes a variable: held 9 (count 11) gives 1 variable, and held 24
  // (count 26) gives 4.
  const int count = std::min((v.held - 4) / 5, 4);
  for (int i = 0; i < count; ++i) {
    // The count keeps 4 + 5 * i below held, so the unit byte is always inside the answer.
    r.dynamicUnits[static_cast<std::size_t>(i)] = v.data[4 + 5 * i];
    v.Float(5 + 5 * i, r.dynamicValues[static_cast<std::size_t>(i)]);
  }
  // Guards against a negative count: held below 4 truncates to 0 here anyway.
  r.dynamicCount = static_cast<std::uint8_t>(std::max(count, 0));
  // The first variable is the PV itself, as command 1 would answer it.
  if (count >= 1) {
    r.pv = r.dynamicValues[0];
    r.pvUnitText = UnitText(r.dynamicUnits[0]);
  }
  return true;
}

bool ReadMessage(DeviceRecord& r, const AnswerView& v) {
  // All 24 packed bytes or the old message stays.
  if (v.Has(24)) r.message = UnpackAsciiField(v.data, 8);
  return true;
}

bool ReadTagDescriptorDate(DeviceRecord& r, const AnswerView& v) {
  // Tag in bytes 0-5 and descriptor in 6-17, each kept only when whole. Day is at 18, month at 19
  // and year at 20, plus 1900.
  if (v.Has(6)) r.tag = UnpackAsciiField(v.data, 2);
  if (v.Has(18)) r.descriptor = UnpackAsciiField(v.data + 6, 4);
  v.Byte(18, r.dateDay);
  v.Byte(19, r.dateMonth);
  if (v.Has(21)) r.dateYear = static_cast<std::uint16_t>(v.data[20] + 1900);
  return true;
}

bool ReadSensorLimits(DeviceRecord& r, const AnswerView& v) {
  // Unit at 3, upper limit at 4 and lower at 8. Bytes 0-2 are not kept; count 18 gives held 16,
  // enough for both floats.
  if (v.Has(4)) r.sensorLimitUnitText = UnitText(v.data[3]);
  v.Float(4, r.upperSensorLimit);
  v.Float(8, r.lowerSensorLimit);
  return true;
}

bool ReadOutputInformation(DeviceRecord& r, const AnswerView& v) {
  // Any count is accepted, so each field is kept only when present: unit at 2, then range values
  // at 3 and 7, and damping at 11, which needs held 15.
  if (v.Has(3)) r.pvUnitText = UnitText(v.data[2]);
  v.Float(3, r.upperRangeValue);
  v.Float(7, r.lowerRangeValue);
  v.Float(11, r.damping);
  return true;
}

bool ReadFinalAssembly(DeviceRecord& r, const AnswerView& v) {
  const std::uint8_t* a = v.data;
  // The three bytes as hex text, most significant first, in the order WriteFinalAssembly sends
  // them.
  if (v.Has(3)) r.finalAssemblyText = HexByteText(a[0]) + HexByteText(a[1]) + HexByteText(a[2]);
  return true;
}

bool Read140(DeviceRecord& r, const AnswerView& v) {
  v.Float(0, r.cmd140Float1);
  v.Float(4, r.cmd140Float2);
  return true;
}

bool Read141(DeviceRecord& r, const AnswerView& v) {
  // Five bytes or none, so a short answer never leaves a mix of old and new bytes.
  if (v.Has(5)) std::memcpy(r.cmd141Bytes.data(), v.data, 5);
  return true;
}

bool Read142(DeviceRecord& r, const AnswerView& v) {
  v.Float(0, r.cmd142Float);
  return true;
}

bool Read143(DeviceRecord& r, const AnswerView& v) {
  const std::uint8_t* a = v.data;
  v.Byte(0, r.cmd143Select);
  // Select byte at 0, four bytes at 1-4, low-first words at 5 and 7, and five-byte numbers at 9
  // and 14. Count 21 gives held 19, which holds them all.
  if (v.Has(5)) std::memcpy(r.cmd143Bytes.data(), a + 1, 4);
  if (v.Has(7)) r.cmd143Word1 = LittleWord(a + 5);
  if (v.Has(9)) r.cmd143Word2 = LittleWord(a + 7);
  if (v.Has(14)) r.cmd143Number1 = Number5FromWire(a + 9);
  if (v.Has(19)) r.cmd143Number2 = Number5FromWire(a + 14);
  return true;
}

bool Read144(DeviceRecord& r, const AnswerView& v) {
  // Floats at 0, 4 and 8; count 14 gives held 12.
  for (std::size_t i = 0; i < 3; ++i) v.Float(static_cast<int>(4 * i), r.cmd144Floats[i]);
  return true;
}

bool Read145(DeviceRecord& r, const AnswerView& v) {
  v.Float(0, r.cmd145Float);
  return true;
}

bool ReadSensorSetup(DeviceRecord& r, const AnswerView& v) {
  v.Byte(0, r.sensor1Type);
  v.Byte(1, r.sensor2Type);
  v.Byte(2, r.sensorWiring);
  v.Byte(3, r.sensorMode);
  v.Float(4, r.sensor1Offset);
  v.Float(8, r.sensor2Offset);
  return true;
}

bool ReadDisplay(DeviceRecord& r, const AnswerView& v) {
  v.Byte(0, r.displayMode);
  v.Byte(1, r.decimalPlaces);
  v.Byte(2, r.alarmLevel);
  return true;
}

bool Read148(DeviceRecord& r, const AnswerView& v) {
  v.Byte(0, r.cmd148Byte1);
  v.Byte(1, r.cmd148Byte2);
  return true;
}

bool Read150(DeviceRecord& r, const AnswerView& v) {
  v.Float(0, r.cmd150Float);
  // Integer division: 10 gives 3, and 2 gives 0.
  if (v.Has(5)) r.cmd150Byte = static_cast<std::uint8_t>(v.data[4] / 3);
  return true;
}

bool Read152Block(DeviceRecord& r, const AnswerView& v) {
  // Command 153 shares this parser; 34 bytes or the block stays as it was.
  if (v.Has(34)) std::memcpy(r.cmd152Block.data(), v.data, 34);
  return true;
}

bool Read161(DeviceRecord& r, const AnswerView& v) {
  // Low-first words at 0 and 2, each kept only when present.
  if (v.Has(2)) r.cmd161Word1 = LittleWord(v.data);
  if (v.Has(4)) r.cmd161Word2 = LittleWord(v.data + 2);
  return true;
}

// Write commands answer with the data they took (HART echoes a write's data): that
// is what the device holds now, and what the record keeps.

bool ReadDampingTaken(DeviceRecord& r, const AnswerView& v) {
  // The echoed float is what the device now holds.
  v.Float(0, r.damping);
  return true;
}

bool ReadRangeTaken(DeviceRecord& r, const AnswerView& v) {
  // The same offsets WriteRange lays out: unit at 0, upper at 1, lower at 5.
  if (v.Has(1)) r.pvUnitText = UnitText(v.data[0]);
  v.Float(1, r.upperRangeValue);
  v.Float(5, r.lowerRangeValue);
  return true;
}

bool ReadFixedCurrent(DeviceRecord& r, const AnswerView& v) {
  // The echoed current goes to fixedCurrent.
  v.Float(0, r.fixedCurrent);
  return true;
}

bool Read184Taken(DeviceRecord& r, const AnswerView& v) {
  // Without the select byte nothing is kept, but the answer still counts as taken.
  if (!v.Has(5)) return true;
  const std::uint8_t select = v.data[4];
  // Select 0 picks slot 0 and 1 picks slot 1; any other value, 7 for example, picks slot 2.
  v.Float(0, r.cmd144Floats[select == 0 ? 0 : select == 1 ? 1 : 2]);
  return true;
}

bool Read192Taken(DeviceRecord& r, const AnswerView& v) {
  // 35 data bytes, which a count of 37 holds.
  if (v.Has(35)) std::memcpy(r.cmd152Block.data(), v.data, 35);
  return true;
}

bool ReadVersion(DeviceRecord& r, const AnswerView& v) {
  // Three bytes turned into one text.
  if (v.Has(3)) r.versionText = VersionText(v.data[0], v.data[1], v.data[2]);
  return true;
}

// --- The table ----------------------------------------------------------------
// Transmit windows follow the request's time on the line at 1200 baud, 11 bits a
// character; response windows leave the device its turnaround. 4, 139, 154 and 189
// have no request layout; 4, 149 and 154 no parser (their answers are turned away).

constexpr int kTx = kDefaultTxWindowMs;
// A long-frame request with no data is 21 bytes, or 231 bits, about 193 ms at 1200 baud, which the
// 200 ms of most plain reads covers.
constexpr int kRx = kDefaultRxWindowMs;

// clang-format off
constexpr CommandEntry kCommands[] = {
  // number, role,                          tx,  rx,  answer count,  request,               answer
  {0,   "read unique identifier",          150, 500, AtLeast(14),  NoData,                 ReadUniqueIdentifier, true},
  {1,   "read primary variable",           200, 500, Exactly(7),   NoData,                 ReadPrimaryVariable, false},
  {2,   "read loop current and percent",   200, 500, Exactly(10),  NoData,                 ReadLoopCurrent, false},
  {3,   "read dynamic variables",          200, 480, {11, 26},     NoData,                 ReadDynamicVariables, false},
  {4,   "no layout",                       250, kRx, {},           nullptr,                nullptr, false},
  {6,   "write polling address",           210, 500, {3, 4},       WritePollingAddress,    ReadPollingAddress, false},
  {7,   "read loop configuration",         200, 500, Exactly(4),   NoData,                 ReadLoopConfiguration, false},
  {9,   "read device variables",           250, 800, {11, 75},     SelectDynamicSlots,     ReadDeviceVariables, false},
  {12,  "read message",                    200, 700, Exactly(26),  NoData,                 ReadMessage, false},
  {13,  "read tag, descriptor, date",      200, 700, Exactly(23),  NoData,                 ReadTagDescriptorDate, false},
  {14,  "read sensor information",         200, 600, Exactly(18),  NoData,                 ReadSensorLimits, false},
  {15,  "read output information",         200, 550, AnyCount(),   NoData,                 ReadOutputInformation, false},
  {16,  "read final assembly number",      250, 500, Exactly(5),   NoData,                 ReadFinalAssembly, false},
  {17,  "write message",                   420, 650, Exactly(26),  WriteMessage,           ReadMessage, false},
  {18,  "write tag, descriptor, date",     400, 650, Exactly(23),  WriteTagDescriptorDate, ReadTagDescriptorDate, false},
  {19,  "write final assembly number",     250, 500, Exactly(5),   WriteFinalAssembly,     ReadFinalAssembly, false},
  {20,  "read long tag",                   200, 700, Exactly(34),  NoData,                 ReadLongTag, false},
  {22,  "write long tag",                  500, 700, Exactly(34),  WriteLongTag,           ReadLongTag, false},
  {34,  "write damping value",             240, 500, Exactly(6),   WriteValue,             ReadDampingTaken, false},
  {35,  "write range values",              280, 500, Exactly(11),  WriteRange,             ReadRangeTaken, false},
  {36,  "set upper range value",           250, 500, Exactly(2),   NoData,                 Taken, false},
  {37,  "set lower range value",           250, 500, Exactly(2),   NoData,                 Taken, false},
  {38,  "reset configuration changed flag", 230, 500, {2, 4},      ResetConfigChanged,     ReadConfigChangeCounter, false},
  {40,  "enter or exit fixed current",     250, 600, Exactly(6),   WriteValue,             ReadFixedCurrent, false},
  {42,  "device reset",                    180, 500, Exactly(2),   NoData,                 Taken, false},
  {45,  "trim loop current zero",          250, 600, Exactly(6),   WriteValue,             Taken, false},
  {46,  "trim loop current gain",          250, 600, Exactly(6),   WriteValue,             Taken, false},
  {48,  "read additional device status",   200, 700, {3, 27},      NoData,                 ReadAdditionalStatus, false},
  {137, "device-specific write",           250, 500, Exactly(6),   RawBytes<4>,            Taken, false},
  {138, "device-specific write",           300, 500, Exactly(8),   RawBytes<6>,            Taken, false},
  {139, "no layout",                       300, 500, Exactly(6),   nullptr,                Taken, false},
  {140, "device-specific read",            200, 600, Exactly(10),  NoData,                 Read140, false},
  {141, "device-specific read",            250, 750, Exactly(7),   NoData,                 Read141, false},
  {142, "device-specific read",            200, 500, Exactly(6),   NoData,                 Read142, false},
  {143, "device-specific read",            200, 650, Exactly(21),  RawBytes<1>,            Read143, false},
  {144, "device-specific read",            250, 600, Exactly(14),  NoData,                 Read144, false},
  {145, "device-specific read",            200, 600, Exactly(6),   NoData,                 Read145, false},
  {146, "read sensor setup",               200, 450, Exactly(14),  NoData,                 ReadSensorSetup, false},
  {147, "read display",                    200, 550, Exactly(5),   NoData,                 ReadDisplay, false},
  {148, "device-specific read",            200, 450, Exactly(4),   NoData,                 Read148, false},
  {149, "no parser",                       220, kRx, {},           NoData,                 nullptr, false},
  {150, "device-specific read",            200, 550, Exactly(7),   NoData,                 Read150, false},
  {152, "device-specific read",            300, 650, Exactly(36),  RawBytes<3>,            Read152Block, false},
  {153, "device-specific read",            250, 650, Exactly(36),  RawBytes<3>,            Read152Block, false},
  {154, "no layout",                       210, 650, {},           nullptr,                nullptr, false},
  {160, "device-specific write",           190, 500, Exactly(3),   RawBytes<1>,            Taken, false},
  {161, "device-specific read",            200, 500, Exactly(6),   NoData,                 Read161, false},
  {162, "read version",                    200, 500, Exactly(9),   NoData,                 ReadVersion, false},
  {163, "device-specific command",         250, 700, Exactly(2),   NoData,                 Taken, false},
  {164, "device-specific command",         250, 700, Exactly(2),   NoData,                 Taken, false},
  {169, "device-specific write",           kTx, 500, Exactly(6),   RawBytes<4>,            Taken, false},
  {180, "device-specific write",           270, 500, Exactly(10),  RawBytes<8>,            Read140, false},
  {181, "device-specific write",           210, 500, Exactly(7),   RawBytes<5>,            Read141, false},
  {182, "device-specific write",           250, 500, Exactly(6),   RawBytes<4>,            Read142, false},
  {183, "device-specific write",           360, 650, Exactly(21),  RawBytes<19>,           Read143, false},
  {184, "device-specific write",           360, 650, Exactly(7),   RawBytes<5>,            Read184Taken, false},
  {185, "device-specific write",           250, 600, Exactly(6),   RawBytes<4>,            Read145, false},
  {186, "write sensor setup",              300, 500, Exactly(14),  WriteSensorSetup,       ReadSensorSetup, false},
  {187, "write display",                   220, 500, Exactly(5),   WriteDisplay,           ReadDisplay, false},
  {188, "device-specific write",           250, 500, Exactly(4),   RawBytes<2>,            Read148, false},
  {189, "no layout",                       350, 500, Exactly(9),   nullptr,                Taken, false},
  {190, "device-specific write",           250, 500, Exactly(7),   RawBytes<5>,            Read150, false},
  {192, "device-specific write",           550, 650, Exactly(37),  RawBytes<35>,           Read192Taken, false},
  {194, "device-specific write",           250, 350, Exactly(6),   RawBytes<4>,            Taken, false},
};
// clang-format on

constexpr bool Ascending() {
  // Strictly ascending also rules out a repeated number, so the index never has two rows for one
  // number.
  for (std::size_t i = 1; i < std::size(kCommands); ++i)
    if (kCommands[i - 1].number >= kCommands[i].number) return false;
  return true;
}
// Checked at compile time, so a row out of order fails the build.
static_assert(Ascending(), "one row per command, in ascending order");

}  // namespace

// The span views a static array, so it stays valid for the life of the program.
std::span<const CommandEntry> CommandTable() { return kCommands; }

}  // namespace hart
