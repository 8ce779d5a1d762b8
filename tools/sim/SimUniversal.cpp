// Another maker's HART 7 (or HART 6) temperature transmitter: the command forms of its
// revision, a long tag, device variables with status, additional status and a
// configuration change counter. Its own bytes, apart from the program's tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "Encodings.h"
#include "SimExchange.h"

namespace quillonsim {

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutWord(Bytes& out, std::uint16_t w) {
  out.push_back(static_cast<std::uint8_t>(w >> 8));
  out.push_back(static_cast<std::uint8_t>(w));
}

void PutValue(Bytes& out, float v) {
  const auto w = FloatToWire(v);
  out.insert(out.end(), w.begin(), w.end());
}

bool Hart7(const CSimDevice& dev, const DeviceConfig& c) {
  (void)dev;
  return c.kind == DeviceKind::kUniversal7;
}

// Device variable codes: 0 the process temperature, 1 the electronics temperature;
// 246..249 the dynamic variables PV, SV, TV (loop current) and QV (percent of range).
constexpr std::uint8_t kCelsius = 32, kMilliAmpere = 39, kPercent = 57, kNotUsed = 250;
constexpr std::uint8_t kTemperatureClass = 64;
// Variable status: process data good (bits 7-6 = 11), not limited.
constexpr std::uint8_t kGood = 0xC0;

}  // namespace

void SimUniversal::PowerUp(CSimDevice& dev) {
  // HART 6 has no maker field of its own: the expanded type starts with the maker code.
  DeviceConfig& c = dev.config_;
  if (c.kind == DeviceKind::kUniversal6)
    c.otherType = static_cast<std::uint16_t>(((c.otherMaker & 0xFF) << 8) | (c.otherType & 0xFF));
  const std::string latin = LatinBytes(dev.config_.longTag, 32);
  std::memcpy(dev.longTag_.data(), latin.data(), 32);
  dev.loopCurrentMode_ = dev.pollingAddress_ == 0 ? 1 : 0;
  // After power-up it reports the electronics warming up: device-specific byte 0, bit
  // 0, and standardized status 0 "environmental conditions out of range" (0x20), so
  // "more status available" is set until command 48 has been read.
  dev.status48_.fill(0);
  dev.status48_[0] = 0x01;
  dev.status48_[8] = 0x20;
  dev.status48_[6] = 0x01;  // extended status: maintenance required
  dev.moreStatus_ = true;
}

void SimUniversal::Identity(CSimDevice& dev, Exchange& x) {
  const DeviceConfig& c = dev.config_;
  const auto id = dev.LongAddress();
  x.out = {254,
           static_cast<std::uint8_t>(c.otherType >> 8),
           static_cast<std::uint8_t>(c.otherType),
           5,  // preambles from a master
           static_cast<std::uint8_t>(Hart7(dev, c) ? 7 : 6),
           2,             // device revision
           c.version[0],  // software revision
           3 << 3,        // hardware revision 3, Bell 202
           0x00,          // flags
           id[2],
           id[3],
           id[4],
           5,  // preambles it answers with
           2,  // device variables 0 and 1
           static_cast<std::uint8_t>(dev.configChangeCounter_ >> 8),
           static_cast<std::uint8_t>(dev.configChangeCounter_),
           dev.status48_[6]};
  if (Hart7(dev, c)) {
    PutWord(x.out, c.otherMaker);
    PutWord(x.out, c.otherMaker);  // sold under its own name
    x.out.push_back(1);            // profile: a HART process automation device
  }
}

void SimUniversal::WritePollingAddress(CSimDevice& dev, Exchange& x) {
  const std::uint8_t address = x.d[0];
  if (address > 63 || (!Hart7(dev, dev.config_) && address > 15)) {
    x.code = rc::kInvalidSelection;
    return;
  }
  // An older master sends the address alone: the loop current follows it as it would
  // on a HART 5 device.
  const std::uint8_t mode = x.d.size() >= 2 ? x.d[1] : (address == 0 ? 1 : 0);
  if (mode > 1) {
    x.code = rc::kInvalidSelection;
    return;
  }
  dev.pollingAddress_ = address;
  dev.loopCurrentMode_ = mode;
  if (mode == 0) dev.fixedCurrent_ = 0.0f;
  x.out = {address, mode};
  x.wrote = true;
}

void SimUniversal::ReadLoopConfiguration(CSimDevice& dev, Exchange& x) {
  x.out = {dev.pollingAddress_, dev.loopCurrentMode_};
}

void SimUniversal::DynamicVariables(CSimDevice& dev, Exchange& x) {
  const CSimDevice::Process p = dev.Sample(x.seconds);
  const float terminal = static_cast<float>(24.0 + 0.5 * std::sin(x.seconds / 100.0));
  PutValue(x.out, p.current);
  x.out.push_back(p.unitCode);
  PutValue(x.out, p.pv);
  x.out.push_back(kCelsius);
  PutValue(x.out, terminal);
  x.out.push_back(kMilliAmpere);
  PutValue(x.out, p.current);
  x.out.push_back(kPercent);
  PutValue(x.out, p.percent);
}

void SimUniversal::DeviceVariables(CSimDevice& dev, Exchange& x) {
  const std::size_t slots = std::min<std::size_t>(x.d.size(), Hart7(dev, dev.config_) ? 8 : 4);
  if (slots == 0) {
    x.code = rc::kTooFewDataBytes;
    return;
  }
  const CSimDevice::Process p = dev.Sample(x.seconds);
  const float terminal = static_cast<float>(24.0 + 0.5 * std::sin(x.seconds / 100.0));
  x.out.push_back(dev.status48_[6]);
  for (std::size_t i = 0; i < slots; ++i) {
    const std::uint8_t code = x.d[i];
    std::uint8_t cls = kTemperatureClass, unit = kCelsius, status = kGood;
    float value = 0.0f;
    switch (code) {
      case 0:
      case 246:
        unit = p.unitCode;
        value = p.pv;
        if (std::isnan(p.pv)) status = 0x00;  // bad
        break;
      case 1:
      case 247:
        value = terminal;
        break;
      case 248:
        cls = 0;
        unit = kMilliAmpere;
        value = p.current;
        break;
      case 249:
        cls = 0;
        unit = kPercent;
        value = p.percent;
        break;
      default:
        cls = 0;
        unit = kNotUsed;
        value = std::numeric_limits<float>::quiet_NaN();
        status = 0x30;  // bad, constant
        break;
    }
    x.out.insert(x.out.end(), {code, cls, unit});
    PutValue(x.out, value);
    x.out.push_back(status);
  }
  if (Hart7(dev, dev.config_)) {
    // Time of day in 1/32 ms.
    const auto stamp = static_cast<std::uint32_t>(std::fmod(x.seconds, 86400.0) * 32000.0);
    PutWord(x.out, static_cast<std::uint16_t>(stamp >> 16));
    PutWord(x.out, static_cast<std::uint16_t>(stamp));
  }
}

void SimUniversal::ReadLongTag(CSimDevice& dev, Exchange& x) {
  x.out.assign(dev.longTag_.begin(), dev.longTag_.end());
}

void SimUniversal::WriteLongTag(CSimDevice& dev, Exchange& x) {
  std::copy_n(x.d.begin(), 32, dev.longTag_.begin());
  x.Stored(32);
}

void SimUniversal::ResetConfigChanged(CSimDevice& dev, Exchange& x) {
  // HART 7 names the counter the master saw: a change made since stays reported.
  if (Hart7(dev, dev.config_) && x.d.size() >= 2) {
    const auto seen = static_cast<std::uint16_t>((x.d[0] << 8) | x.d[1]);
    if (seen != dev.configChangeCounter_) {
      x.code = rc::kProcessTooHigh;  // 9: configuration change counter mismatch
      return;
    }
  }
  dev.configChanged_ = false;
  if (Hart7(dev, dev.config_)) PutWord(x.out, dev.configChangeCounter_);
}

void SimUniversal::AdditionalStatus(CSimDevice& dev, Exchange& x) {
  x.out.assign(dev.status48_.begin(), dev.status48_.end());
  dev.moreStatus_ = false;
}

const SimEntry* SimUniversal::Find(std::uint8_t command) {
  static constexpr SimEntry kTable[] = {
      {0, 0, Identity},
      {3, 0, DynamicVariables},
      {6, 1, WritePollingAddress},
      {7, 0, ReadLoopConfiguration},
      {9, 1, DeviceVariables},
      {20, 0, ReadLongTag},
      {22, 32, WriteLongTag},
      {38, 0, ResetConfigChanged},
      {48, 0, AdditionalStatus},
  };
  for (const SimEntry& e : kTable)
    if (e.command == command) return &e;
  return nullptr;
}

}  // namespace quillonsim
