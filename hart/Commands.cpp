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

int CHartProtocol::ParseResponse() {
  if (responseCommand != requestCommand) return 0;
  return Parse(requestCommand);
}

int CHartProtocol::Parse(std::uint8_t command) {
  DeviceRecord& r = record;
  const std::uint8_t* f = responseFrame.data();

  if (command == 0) {
    if ((f[1] & 0x0F) != r.pollingAddress) return 0;
    const std::uint8_t* a = f + kShortAnswerData;
    r.longAddress = {static_cast<std::uint8_t>(a[1] | 0x80), a[2], a[9], a[10], a[11]};
    r.manufacturerCode = a[1];
    r.deviceTypeCode = a[2];
    r.deviceId = (std::uint32_t{a[9]} << 16) | (std::uint32_t{a[10]} << 8) | a[11];
    r.universalRevision = a[4];
    r.deviceRevision = a[5];
    r.softwareRevision = a[6];
    r.hardwareRevision = static_cast<std::uint8_t>(a[7] >> 3);
    const std::string_view name = DeviceTypeName(a[2]);
    if (!name.empty()) r.deviceTypeName = std::string(name);
    return 1;
  }

  const AnswerCheck* check = FindCheck(command);
  if (!check) return 0;  // no parser: the answer is always rejected
  if (check->byteCount != 0 && responseByteCount != check->byteCount) return 0;

  const std::uint8_t* a = f + kLongAnswerData;
  switch (command) {
    case 1:
      r.pvUnitText = UnitText(a[0]);
      r.pv = FloatFromWire(a + 1);
      break;
    case 2:
      r.loopCurrent = FloatFromWire(a);
      r.percentOfRange = FloatFromWire(a + 4);
      break;
    case 3:
      r.dynamicPv = FloatFromWire(a + 5);
      r.dynamicSv = FloatFromWire(a + 10);
      r.dynamicTv = FloatFromWire(a + 15);
      break;
    case 12:
      r.message = UnpackAsciiField(a, 8);
      break;
    case 13:
      r.tag = UnpackAsciiField(a, 2);
      r.descriptor = UnpackAsciiField(a + 6, 4);
      r.dateDay = a[18];
      r.dateMonth = a[19];
      r.dateYear = static_cast<std::uint16_t>(a[20] + 1900);
      break;
    case 14:
      r.sensorLimitUnitText = UnitText(a[3]);
      r.upperSensorLimit = FloatFromWire(a + 4);
      r.lowerSensorLimit = FloatFromWire(a + 8);
      break;
    case 15:
      r.pvUnitText = UnitText(a[2]);
      r.upperRangeValue = FloatFromWire(a + 3);
      r.lowerRangeValue = FloatFromWire(a + 7);
      r.damping = FloatFromWire(a + 11);
      break;
    case 16:
      r.finalAssemblyText = HexByteText(a[0]) + HexByteText(a[1]) + HexByteText(a[2]);
      break;
    case 140:
      r.cmd140Float1 = FloatFromWire(a);
      r.cmd140Float2 = FloatFromWire(a + 4);
      break;
    case 141:
      std::memcpy(r.cmd141Bytes.data(), a, 5);
      break;
    case 142:
      r.cmd142Float = FloatFromWire(a);
      break;
    case 143:
      r.cmd143Select = a[0];
      std::memcpy(r.cmd143Bytes.data(), a + 1, 4);
      r.cmd143Word1 = LittleWord(a + 5);
      r.cmd143Word2 = LittleWord(a + 7);
      r.cmd143Number1 = Number5FromWire(a + 9);
      r.cmd143Number2 = Number5FromWire(a + 14);
      break;
    case 144:
      for (std::size_t i = 0; i < 3; ++i) r.cmd144Floats[i] = FloatFromWire(a + 4 * i);
      break;
    case 145:
      r.cmd145Float = FloatFromWire(a);
      break;
    case 146:
      r.sensor1Type = a[0];
      r.sensor2Type = a[1];
      r.sensorWiring = a[2];
      r.sensorMode = a[3];
      r.sensor1Offset = FloatFromWire(a + 4);
      r.sensor2Offset = FloatFromWire(a + 8);
      break;
    case 147:
      r.displayMode = a[0];
      r.decimalPlaces = a[1];
      r.alarmLevel = a[2];
      break;
    case 148:
      r.cmd148Byte1 = a[0];
      r.cmd148Byte2 = a[1];
      break;
    case 150:
      r.cmd150Float = FloatFromWire(a);
      r.cmd150Byte = static_cast<std::uint8_t>(a[4] / 3);
      break;
    case 152:
    case 153:
      std::memcpy(r.cmd152Block.data(), a, 34);
      break;
    case 161:
      r.cmd161Word1 = LittleWord(a);
      r.cmd161Word2 = LittleWord(a + 2);
      break;
    case 162:
      r.versionText = VersionText(a[0], a[1], a[2]);
      break;
    default:
      break;  // write commands: the byte count was all there was to check
  }
  return 1;
}
