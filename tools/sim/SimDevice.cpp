#include "SimDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "Encodings.h"
#include "SimExchange.h"
#include "SimIoSystem.h"

namespace quillonsim {

namespace {

// The second probe of a dual-sensor installation sits a little apart from the first.
constexpr double kSensor2DeltaCelsius = 0.35;
// Loop current: normal span clamps and the two alarm levels.
constexpr float kCurrentLow = 3.8f;
constexpr float kCurrentHigh = 20.5f;
constexpr float kAlarmHigh = 22.0f;
constexpr float kAlarmLow = 3.6f;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

template <std::size_t N>
std::array<std::uint8_t, N> Packed(const std::string& text) {
  const std::string packed = PackAscii(text, static_cast<int>(N * 4 / 3));
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), packed.data(), std::min(N, packed.size()));
  return out;
}

}  // namespace

CSimDevice::CSimDevice(const DeviceConfig& config)
    : config_(config),
      random_(config.seed),
      pollingAddress_(config.pollingAddress),
      unitCode_(config.unitCode),
      lowerRange_(config.lowerRange),
      upperRange_(config.upperRange),
      damping_(config.damping),
      sensor1Type_(config.sensor1Type),
      sensor2Type_(config.sensor2Type) {
  tag_ = Packed<6>(config.tag);
  descriptor_ = Packed<12>(config.descriptor);
  message_ = Packed<24>(config.message);
  date_ = config.date;
  finalAssembly_ = {static_cast<std::uint8_t>(config.finalAssembly >> 16),
                    static_cast<std::uint8_t>(config.finalAssembly >> 8),
                    static_cast<std::uint8_t>(config.finalAssembly)};
  // Three wires where the input takes a wire count, none for thermocouples and
  // millivolts; a second input starts as the backup of the first.
  auto wires = [](std::uint8_t type) -> std::uint8_t { return TakesWireCount(type) ? 1 : 15; };
  sensorWiring_ = static_cast<std::uint8_t>(wires(sensor2Type_) << 4 | wires(sensor1Type_));
  sensorMode_ = sensor2Type_ == kNoSensor ? 0xF0 : 0x00;
  for (std::uint8_t block = 0; block < cmd152_.size(); ++block) {
    cmd152_[block] = static_cast<std::uint8_t>(0x30 + block);
  }
  if (config_.kind != DeviceKind::kFamily) SimUniversal::PowerUp(*this);
  if (config_.io.cards > 0 && config_.io.channels > 0)
    io_ = std::make_shared<CSimIoSystem>(config_.io);
}

std::array<std::uint8_t, 5> CSimDevice::LongAddress() const {
  // The master bit, then the manufacturer code's low six bits: bit 6 is the
  // burst-mode bit, not part of who the device is. Another maker's HART 6/7 device
  // puts its expanded device type there instead.
  const bool other = config_.kind != DeviceKind::kFamily;
  const std::uint8_t first =
      other ? static_cast<std::uint8_t>(config_.otherType >> 8) : config_.manufacturer;
  const std::uint8_t second =
      other ? static_cast<std::uint8_t>(config_.otherType) : config_.deviceType;
  return {static_cast<std::uint8_t>(0x80 | (first & 0x3F)), second,
          static_cast<std::uint8_t>(config_.deviceId >> 16),
          static_cast<std::uint8_t>(config_.deviceId >> 8),
          static_cast<std::uint8_t>(config_.deviceId)};
}

bool CSimDevice::IsAddressed(const hartframe::Request& request) const {
  if (!request.longFrame) {
    // The short frame is only good for command 0; the top two bits are the master
    // and burst bits, the rest is the polling address.
    return request.command == 0 && (request.address[0] & 0x3F) == pollingAddress_;
  }
  const auto mine = LongAddress();
  // A request with the burst-mode bit set did not come from a master: ignored.
  if (request.address[0] & 0x40) return false;
  if ((request.address[0] & 0x3F) != (mine[0] & 0x3F)) return false;
  return std::equal(mine.begin() + 1, mine.end(), request.address.begin() + 1);
}

std::optional<Reply> CSimDevice::Handle(const hartframe::Request& request, double seconds) {
  if (!IsAddressed(request)) return std::nullopt;
  if (io_ && CSimIoSystem::Owns(request.command)) {
    const std::string latin = std::string(longTag_.begin(), longTag_.end());
    if (auto reply = io_->Handle(request, seconds, StatusByte(Sample(seconds)), config_.otherType,
                                 config_.deviceId & 0xFFFFFF, latin))
      return reply;
  }
  return Answer(request, seconds);
}

bool CSimDevice::SensorBroken(int index, double seconds) const {
  return index == 1 && config_.sensorBreakSeconds >= 0.0 && seconds >= config_.sensorBreakSeconds;
}

std::optional<SensorKind> CSimDevice::OutputKind() const {
  // Only independent mode lets the second input drive the output on its own.
  const bool dual = SensorKindOf(sensor2Type_).has_value();
  const bool second = dual && (sensorMode_ & 0x0F) == 3 && (sensorMode_ >> 4) == 1;
  return SensorKindOf(second ? sensor2Type_ : sensor1Type_);
}

SensorClass CSimDevice::OutputClass() const {
  const auto kind = OutputKind();
  return kind ? kind->cls : SensorClass::kTemperature;
}

std::uint8_t CSimDevice::OutputUnit() const {
  const SensorClass cls = OutputClass();
  return UnitFits(cls, unitCode_) ? unitCode_ : NativeUnit(cls);
}

std::pair<double, double> CSimDevice::SensorLimits() const {
  const auto kind = OutputKind();
  if (!kind) return {0.0, 0.0};
  const bool dual = SensorKindOf(sensor2Type_).has_value();
  const int mode = sensorMode_ & 0x0F;
  const double lower = FromNative(kind->cls, kind->lowerLimit, OutputUnit());
  const double upper = FromNative(kind->cls, kind->upperLimit, OutputUnit());
  // A difference of two inputs spans their range both ways.
  if (dual && mode == 2) return {lower - upper, upper - lower};
  return {lower, upper};
}

CSimDevice::Process CSimDevice::Sample(double seconds) {
  // A first-order damping filter shrinks and delays the slow swing, and the faster
  // the jitter the more of it the filter takes out.
  const double omega =
      config_.periodSeconds > 0 ? 2.0 * std::numbers::pi / config_.periodSeconds : 0.0;
  const double tau = std::max(0.0f, damping_);
  const double swing = config_.swingCelsius / std::sqrt(1.0 + omega * tau * omega * tau);
  const double lag = std::atan(omega * tau);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double jitter = config_.jitterCelsius / (1.0 + tau);
  const double celsius = config_.processCelsius + swing * std::sin(omega * seconds - lag);

  const std::uint8_t outUnit = OutputUnit();
  auto reading = [&](int index, std::uint8_t type, double delta, float offset) -> float {
    const auto kind = SensorKindOf(type);
    if (!kind || SensorBroken(index, seconds)) return kNaN;
    const double noise = jitter > 0 ? jitter * gauss(random_) : 0.0;
    const double native = SensorReading(type, celsius + delta + noise);
    const std::uint8_t u = UnitFits(kind->cls, outUnit) ? outUnit : NativeUnit(kind->cls);
    return static_cast<float>(FromNative(kind->cls, native, u) + offset);
  };

  Process p{};
  p.sensor1 = reading(1, sensor1Type_, 0.0, sensor1Offset_);
  p.sensor2 = reading(2, sensor2Type_, kSensor2DeltaCelsius, sensor2Offset_);
  p.unitCode = outUnit;

  const bool dual = SensorKindOf(sensor2Type_).has_value();
  const bool ok1 = !std::isnan(p.sensor1);
  const bool ok2 = !std::isnan(p.sensor2);
  if (!dual) {
    p.pv = p.sensor1;
  } else {
    switch (sensorMode_ & 0x0F) {
      case 0:  // backup: the second sensor takes over when the first fails
        p.pv = ok1 ? p.sensor1 : p.sensor2;
        break;
      case 1:  // average, or the one that still works
        p.pv = ok1 && ok2 ? (p.sensor1 + p.sensor2) / 2.0f : (ok1 ? p.sensor1 : p.sensor2);
        break;
      case 2:
        p.pv = p.sensor1 - p.sensor2;
        break;
      default:
        p.pv = (sensorMode_ >> 4) == 1 ? p.sensor2 : p.sensor1;
        break;
    }
  }

  const bool failed = std::isnan(p.pv);
  const float span = upperRange_ - lowerRange_;
  p.percent = failed ? kNaN : (span != 0.0f ? (p.pv - lowerRange_) / span * 100.0f : 0.0f);

  bool saturated = false;
  if (fixedCurrent_ > 0.0f) {
    p.current = fixedCurrent_;
  } else if (pollingAddress_ != 0) {
    p.current = 4.0f;  // multidrop: the loop only powers the devices
  } else if (failed) {
    p.current = alarmLevel_ == 1 ? kAlarmLow : kAlarmHigh;
  } else {
    const float raw = 4.0f + 16.0f * p.percent / 100.0f;
    p.current = std::clamp(raw, kCurrentLow, kCurrentHigh);
    saturated = p.current != raw;
  }

  std::uint8_t s = 0;
  if (failed) s |= status::kMalfunction;
  if ((dual && (!ok1 || !ok2)) || (!dual && !ok1)) s |= status::kMoreStatus;
  if (fixedCurrent_ > 0.0f || pollingAddress_ != 0) s |= status::kCurrentFixed;
  if (saturated) s |= status::kCurrentSaturated;
  if (!failed && (p.pv < SensorLimits().first || p.pv > SensorLimits().second)) {
    s |= status::kPvOutOfLimits;
  }
  p.status = s;
  return p;
}

std::uint8_t CSimDevice::StatusByte(const Process& p) {
  std::uint8_t s = p.status;
  if (configChanged_) s |= status::kConfigChanged;
  if (moreStatus_) s |= status::kMoreStatus;
  if (coldStart_) {
    s |= status::kColdStart;
    coldStart_ = false;  // reported once after power-up
  }
  return s;
}

}  // namespace quillonsim
