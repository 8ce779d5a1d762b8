// Request builders and answer parsers of the command set, reached through the two
// dispatches: BuildRequest (by command number) and ParseResponse.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Encodings.h"
#include "Frame.h"
#include "HartProtocol.h"

namespace {

// Request data offsets count from frame offset 18; answer data from frame offset 10
// (long frame) or 6 (command 0's short frame).
constexpr int kRequestData = 18;
constexpr int kLongAnswerData = 10;
constexpr int kShortAnswerData = 6;

std::uint16_t LittleWord(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void PutLittleWord(std::uint8_t* p, std::uint16_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
}

// Byte count each parser requires (status bytes included); 0 = not checked.
struct AnswerCheck {
  std::uint8_t command;
  std::uint8_t byteCount;
};

constexpr AnswerCheck kAnswerChecks[] = {
    {1, 7},    {2, 10},  {3, 21},   {6, 3},   {12, 26}, {13, 23},  {14, 18},  {15, 0},   {16, 5},
    {17, 26},  {18, 23}, {19, 5},   {34, 6},  {35, 11}, {36, 2},   {37, 2},   {40, 6},   {42, 2},
    {45, 6},   {46, 6},  {137, 6},  {138, 8}, {139, 6}, {140, 10}, {141, 7},  {142, 6},  {143, 21},
    {144, 14}, {145, 6}, {146, 14}, {147, 5}, {148, 4}, {150, 7},  {152, 36}, {153, 36}, {160, 3},
    {161, 6},  {162, 9}, {163, 2},  {164, 2}, {169, 6}, {180, 10}, {181, 7},  {182, 6},  {183, 21},
    {184, 7},  {185, 6}, {186, 14}, {187, 5}, {188, 4}, {189, 9},  {190, 7},  {192, 37}, {194, 6},
};

const AnswerCheck* FindCheck(int command) {
  for (const auto& c : kAnswerChecks) {
    if (c.command == command) return &c;
  }
  return nullptr;
}

}  // namespace

void CHartProtocol::BuildRequest(int command) {
  DeviceRecord& r = record;
  std::uint8_t* d = txFrame.data() + kRequestData;
  std::vector<std::uint8_t> data;  // data bytes of the long form
  auto put = [&data](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    data.insert(data.end(), b, b + n);
  };
  auto putFloat = [&data](float v) {
    const auto w = FloatToWire(v);
    data.insert(data.end(), w.begin(), w.end());
  };
  auto putByte = [&data](std::uint8_t b) { data.push_back(b); };

  switch (command) {
    case 0:
      std::fill_n(txFrame.begin(), 10, hartframe::kPreamble);
      txFrame[10] = hartframe::kMasterShort;
      txFrame[11] = static_cast<std::uint8_t>(0x80 + (r.pollingAddress & 0x0F));
      txFrame[12] = 0;
      txFrame[13] = 0;
      FinishFrame(14);
      return;
    // No request data.
    case 1:
    case 2:
    case 3:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 36:
    case 37:
    case 42:
    case 140:
    case 141:
    case 142:
    case 144:
    case 145:
    case 146:
    case 147:
    case 148:
    case 149:
    case 150:
    case 161:
    case 162:
    case 163:
    case 164:
      break;
    case 6:
      putByte(r.newPollingAddress);
      break;
    case 17: {
      UpperCaseAscii(r.message);
      const std::string packed = PackAscii(r.message, 32);
      put(packed.data(), packed.size());
      break;
    }
    case 18: {
      UpperCaseAscii(r.tag);
      UpperCaseAscii(r.descriptor);
      const std::string tag = PackAscii(r.tag, 8);
      const std::string descriptor = PackAscii(r.descriptor, 16);
      put(tag.data(), tag.size());
      put(descriptor.data(), descriptor.size());
      putByte(r.dateDay);
      putByte(r.dateMonth);
      putByte(static_cast<std::uint8_t>(r.dateYear - 1900));
      break;
    }
    case 19: {
      const std::uint32_t number = ParseHexNumber(r.finalAssemblyText);
      putByte(static_cast<std::uint8_t>(number >> 16));
      putByte(static_cast<std::uint8_t>(number >> 8));
      putByte(static_cast<std::uint8_t>(number));
      break;
    }
    case 34:
      putFloat(r.damping);
      break;
    case 35:
      putByte(UnitCode(r.pvUnitText));
      putFloat(r.upperRangeValue);
      putFloat(r.lowerRangeValue);
      break;
    case 40:
      putFloat(r.fixedCurrent);
      break;
    case 45:
      putFloat(r.trimZeroCurrent);
      break;
    case 46:
      putFloat(r.trimGainCurrent);
      break;
    case 137:
    case 194:
      putFloat(r.cmd137Float);
      break;
    case 138:
      putByte(r.cmd138Byte1);
      put(r.cmd141Bytes.data(), 4);
      putByte(r.cmd138Byte2);
      break;
    case 143:
      putByte(r.cmd143Select);
      break;
    case 152:
    case 153:
      putByte(r.cmd152Select1);
      putByte(r.cmd152Select2);
      putByte(0x20);
      break;
    case 160:
      putByte(r.cmd160Flag ? 1 : 2);
      break;
    case 169:
      put(r.cmd141Bytes.data(), 4);
      break;
    case 180:
      putFloat(r.cmd140Float1);
      putFloat(r.cmd140Float2);
      break;
    case 181:
      put(r.cmd141Bytes.data(), 5);
      break;
    case 182:
      putFloat(r.cmd142Float);
      break;
    case 183: {
      std::uint8_t words[4];
      PutLittleWord(words, r.cmd143Word1);
      PutLittleWord(words + 2, r.cmd143Word2);
      putByte(r.cmd143Select);
      put(r.cmd143Bytes.data(), 4);
      put(words, 4);
      const auto n1 = Number5ToWire(r.cmd143Number1);
      const auto n2 = Number5ToWire(r.cmd143Number2);
      put(n1.data(), 5);
      put(n2.data(), 5);
      break;
    }
    case 184: {
      const std::size_t which = r.cmd144Select == 0 ? 0 : r.cmd144Select == 1 ? 1 : 2;
      putFloat(r.cmd144Floats[which]);
      putByte(r.cmd144Select);
      break;
    }
    case 185:
      putFloat(r.cmd145Float);
      break;
    case 186:
      putByte(r.sensor1Type);
      putByte(r.sensor2Type);
      putByte(r.sensorWiring);
      putByte(r.sensorMode);
      putFloat(r.sensor1Offset);
      putFloat(r.sensor2Offset);
      break;
    case 187:
      putByte(r.displayMode);
      putByte(r.decimalPlaces);
      putByte(r.alarmLevel);
      break;
    case 188:
      putByte(r.cmd148Byte1);
      putByte(r.cmd148Byte2);
      break;
    case 190:
      putFloat(r.cmd150Float);
      putByte(static_cast<std::uint8_t>(r.cmd150Byte * 3));
      break;
    case 192:
      put(r.cmd152Block.data(), 35);
      break;
    default:
      // No request layout: nothing goes on the line, the windows still run.
      txLength = 0;
      return;
  }
  BeginLongFrame();
  txFrame[16] = static_cast<std::uint8_t>(command);
  txFrame[17] = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), d);
  FinishFrame(kRequestData + static_cast<int>(data.size()));
}

bool CHartProtocol::AnswerLengthFits(std::uint8_t command, std::uint8_t byteCount) {
  // Command 0 needs its twelve data bytes; later revisions of HART add more after them.
  if (command == 0) return byteCount == 0 || byteCount >= 14;
  const AnswerCheck* check = FindCheck(command);
  if (!check) return false;  // no parser: the answer is always rejected
  return byteCount == 0 || check->byteCount == 0 || byteCount == check->byteCount;
}

int CHartProtocol::ParseResponse() {
  if (responseCommand != requestCommand) return 0;
  return Parse(requestCommand);
}

int CHartProtocol::Parse(std::uint8_t command) {
  DeviceRecord& r = record;
  const std::uint8_t* f = responseFrame.data();
  const bool longFrame = f[0] == hartframe::kSlaveLong;
  const std::uint8_t* a = f + (longFrame ? kLongAnswerData : kShortAnswerData);
  // Data bytes the frame really holds: a field beyond them keeps its value (a
  // warning's answer, or command 15's, may be short).
  const int held = responseByteCount >= 2 ? responseByteCount - 2 : 0;
  auto has = [held](int end) { return end <= held; };
  auto float32 = [&](int at, float& to) {
    if (has(at + 4)) to = FloatFromWire(a + at);
  };
  auto byte = [&](int at, std::uint8_t& to) {
    if (has(at + 1)) to = a[at];
  };

  if (command == 0) {
    if (longFrame || (f[1] & 0x3F) != r.pollingAddress) return 0;
    // The long address: the primary-master bit, then the manufacturer code without
    // its top two bits (bit 6 would ask for burst mode), the device type and the id.
    if (has(12)) {
      r.longAddress = {static_cast<std::uint8_t>(0x80 | (a[1] & 0x3F)), a[2], a[9], a[10], a[11]};
      r.manufacturerCode = a[1];
      r.deviceTypeCode = a[2];
      r.deviceId = (std::uint32_t{a[9]} << 16) | (std::uint32_t{a[10]} << 8) | a[11];
      r.universalRevision = a[4];
      r.deviceRevision = a[5];
      r.softwareRevision = a[6];
      r.hardwareRevision = static_cast<std::uint8_t>(a[7] >> 3);
    }
    if (has(3)) {
      const std::string_view name = DeviceTypeName(a[2]);
      if (!name.empty()) r.deviceTypeName = std::string(name);
    }
    return 1;
  }

  if (!longFrame || !FindCheck(command)) return 0;

  switch (command) {
    case 1:
      if (has(1)) r.pvUnitText = UnitText(a[0]);
      float32(1, r.pv);
      break;
    case 2:
      float32(0, r.loopCurrent);
      float32(4, r.percentOfRange);
      break;
    case 3:
      float32(5, r.dynamicPv);
      float32(10, r.dynamicSv);
      float32(15, r.dynamicTv);
      break;
    case 12:
      if (has(24)) r.message = UnpackAsciiField(a, 8);
      break;
    case 13:
      if (has(6)) r.tag = UnpackAsciiField(a, 2);
      if (has(18)) r.descriptor = UnpackAsciiField(a + 6, 4);
      byte(18, r.dateDay);
      byte(19, r.dateMonth);
      if (has(21)) r.dateYear = static_cast<std::uint16_t>(a[20] + 1900);
      break;
    case 14:
      if (has(4)) r.sensorLimitUnitText = UnitText(a[3]);
      float32(4, r.upperSensorLimit);
      float32(8, r.lowerSensorLimit);
      break;
    case 15:
      if (has(3)) r.pvUnitText = UnitText(a[2]);
      float32(3, r.upperRangeValue);
      float32(7, r.lowerRangeValue);
      float32(11, r.damping);
      break;
    case 16:
      if (has(3)) r.finalAssemblyText = HexByteText(a[0]) + HexByteText(a[1]) + HexByteText(a[2]);
      break;
    case 140:
      float32(0, r.cmd140Float1);
      float32(4, r.cmd140Float2);
      break;
    case 141:
      if (has(5)) std::memcpy(r.cmd141Bytes.data(), a, 5);
      break;
    case 142:
      float32(0, r.cmd142Float);
      break;
    case 143:
      byte(0, r.cmd143Select);
      if (has(5)) std::memcpy(r.cmd143Bytes.data(), a + 1, 4);
      if (has(7)) r.cmd143Word1 = LittleWord(a + 5);
      if (has(9)) r.cmd143Word2 = LittleWord(a + 7);
      if (has(14)) r.cmd143Number1 = Number5FromWire(a + 9);
      if (has(19)) r.cmd143Number2 = Number5FromWire(a + 14);
      break;
    case 144:
      for (std::size_t i = 0; i < 3; ++i) float32(static_cast<int>(4 * i), r.cmd144Floats[i]);
      break;
    case 145:
      float32(0, r.cmd145Float);
      break;
    case 146:
      byte(0, r.sensor1Type);
      byte(1, r.sensor2Type);
      byte(2, r.sensorWiring);
      byte(3, r.sensorMode);
      float32(4, r.sensor1Offset);
      float32(8, r.sensor2Offset);
      break;
    case 147:
      byte(0, r.displayMode);
      byte(1, r.decimalPlaces);
      byte(2, r.alarmLevel);
      break;
    case 148:
      byte(0, r.cmd148Byte1);
      byte(1, r.cmd148Byte2);
      break;
    case 150:
      float32(0, r.cmd150Float);
      if (has(5)) r.cmd150Byte = static_cast<std::uint8_t>(a[4] / 3);
      break;
    case 152:
    case 153:
      if (has(34)) std::memcpy(r.cmd152Block.data(), a, 34);
      break;
    case 161:
      if (has(2)) r.cmd161Word1 = LittleWord(a);
      if (has(4)) r.cmd161Word2 = LittleWord(a + 2);
      break;
    case 162:
      if (has(3)) r.versionText = VersionText(a[0], a[1], a[2]);
      break;
    default:
      break;  // write commands: the byte count was all there was to check
  }
  return 1;
}
