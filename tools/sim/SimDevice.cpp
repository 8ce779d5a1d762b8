#include "SimDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "Encodings.h"

namespace quillonsim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The transmitter's input types by type code.

// The second probe of a dual-sensor installation sits a little apart from the first.
constexpr double kSensor2DeltaCelsius = 0.35;
// Loop current: normal span clamps and the two alarm levels.
constexpr float kCurrentLow = 3.8f;
constexpr float kCurrentHigh = 20.5f;
constexpr float kAlarmHigh = 22.0f;
constexpr float kAlarmLow = 3.6f;
// Fixed-current mode accepts what the output stage can drive.
constexpr float kFixedMin = 3.5f;
constexpr float kFixedMax = 23.0f;
constexpr float kMaxDamping = 32.0f;
// Small allowance when a range is compared with a sensor limit written as a float.
constexpr double kLimitTolerance = 1e-3;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

void PutFloatBytes(Bytes& out, float value) {
  const auto wire = FloatToWire(value);
  out.insert(out.end(), wire.begin(), wire.end());
}

float FloatAt(const Bytes& d, std::size_t offset) {
  return FloatFromWire(d.data() + offset);
}

template <std::size_t N>
void Append(Bytes& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

template <std::size_t N>
std::array<std::uint8_t, N> Packed(const std::string& text) {
  const std::string packed = PackAscii(text, static_cast<int>(N * 4 / 3));
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), packed.data(), std::min(N, packed.size()));
  return out;
}

void PutWordLittleEndian(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::optional<SensorKind> SensorKindOf(std::uint8_t code) {
  static const SensorTypeTable table = [] {
    SensorTypeTable built;
    built.Build();
    return built;
  }();
  const SensorTypeEntry* entry = table.EntryOfCode(code);
  if (!entry) return std::nullopt;
  const SensorClass cls = IsResistanceRange(code)  ? SensorClass::kResistance
                          : IsMillivoltRange(code) ? SensorClass::kMillivolt
                                                   : SensorClass::kTemperature;
  return SensorKind{cls, entry->lowerLimit, entry->upperLimit};
}

std::uint8_t NativeUnit(SensorClass cls) {
  switch (cls) {
    case SensorClass::kResistance:
      return unit::kOhm;
    case SensorClass::kMillivolt:
      return unit::kMillivolt;
    case SensorClass::kTemperature:
      break;
  }
  return unit::kCelsius;
}

bool UnitFits(SensorClass cls, std::uint8_t unitCode) {
  if (cls == SensorClass::kTemperature) {
    return unitCode == unit::kCelsius || unitCode == unit::kFahrenheit || unitCode == unit::kKelvin;
  }
  return unitCode == NativeUnit(cls);
}

double FromNative(SensorClass cls, double value, std::uint8_t unitCode) {
  if (cls != SensorClass::kTemperature) return value;
  if (unitCode == unit::kKelvin) return value + 273.15;
  if (unitCode == unit::kFahrenheit) return value * 1.8 + 32.0;
  return value;
}

std::optional<SensorClass> ClassOfUnit(std::uint8_t unitCode) {
  for (SensorClass cls :
       {SensorClass::kTemperature, SensorClass::kResistance, SensorClass::kMillivolt}) {
    if (UnitFits(cls, unitCode)) return cls;
  }
  return std::nullopt;
}

double MinimumSpan(SensorClass cls, std::uint8_t unitCode) {
  switch (cls) {
    case SensorClass::kResistance:
      return 5.0;
    case SensorClass::kMillivolt:
      return 2.0;
    case SensorClass::kTemperature:
      break;
  }
  // 5 kelvin in whatever temperature unit is used.
  return unitCode == unit::kFahrenheit ? 9.0 : 5.0;
}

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
  auto wires = [](std::uint8_t type) -> std::uint8_t {
    const auto kind = SensorKindOf(type);
    const bool counted =
        kind && (kind->cls == SensorClass::kResistance || (type >= 10 && type <= 20));
    return counted ? 1 : 15;
  };
  sensorWiring_ = static_cast<std::uint8_t>(wires(sensor2Type_) << 4 | wires(sensor1Type_));
  sensorMode_ = sensor2Type_ == kNoSensor ? 0xF0 : 0x00;
  for (std::uint8_t block = 0; block < cmd152_.size(); ++block) {
    cmd152_[block] = static_cast<std::uint8_t>(0x30 + block);
  }
}

std::array<std::uint8_t, 5> CSimDevice::LongAddress() const {
  // The master bit, then the manufacturer code's low six bits: bit 6 is the
  // burst-mode bit, not part of who the device is.
  return {static_cast<std::uint8_t>(0x80 | (config_.manufacturer & 0x3F)), config_.deviceType,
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
  return Answer(request, seconds);
}

bool CSimDevice::SensorBroken(int index, double seconds) const {
  return index == 1 && config_.sensorBreakSeconds >= 0.0 && seconds >= config_.sensorBreakSeconds;
}

double CSimDevice::SensorReading(std::uint8_t type, double celsius) const {
  // Resistance ranges read a platinum element (PT100 on the 400 Ohm range, PT1000 on
  // the others); millivolt ranges read a compensated type K junction.
  switch (type) {
    case 21:
      return 100.0 * (1.0 + 0.00385 * celsius);
    case 22:
    case 23:
      return 1000.0 * (1.0 + 0.00385 * celsius);
    case 24:
    case 25:
    case 26:
    case 27:
      return 0.04096 * celsius;
    default:
      return celsius;
  }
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
  if (coldStart_) {
    s |= status::kColdStart;
    coldStart_ = false;  // reported once after power-up
  }
  return s;
}

std::uint8_t CSimDevice::WriteRange(const Bytes& d) {
  const std::uint8_t unitCode = d[0];
  const float upper = FloatAt(d, 1);
  const float lower = FloatAt(d, 5);
  const auto cls = ClassOfUnit(unitCode);
  if (!cls || !std::isfinite(upper) || !std::isfinite(lower)) return rc::kInvalidSelection;
  // A configuration tool writes the range before the sensor setup that goes with it,
  // so the range is held against every input of its class, not the one fitted now.
  double lsl = 0.0, usl = 0.0;
  for (std::uint8_t code = 0; code < kSensorKindCount; ++code) {
    const SensorKind kind = *SensorKindOf(code);
    if (kind.cls != *cls) continue;
    lsl = std::min(lsl, FromNative(kind.cls, kind.lowerLimit, unitCode));
    usl = std::max(usl, FromNative(kind.cls, kind.upperLimit, unitCode));
  }
  lsl -= kLimitTolerance;
  usl += kLimitTolerance;
  if (lower > usl) return rc::kLowerTooHigh;
  if (lower < lsl) return rc::kLowerTooLow;
  if (upper > usl) return rc::kUpperTooHigh;
  if (upper < lsl) return rc::kUpperTooLow;
  if (std::fabs(upper - lower) < MinimumSpan(*cls, unitCode)) return rc::kInvalidSpan;
  unitCode_ = unitCode;
  upperRange_ = upper;
  lowerRange_ = lower;
  return rc::kOk;
}

std::uint8_t CSimDevice::SetRangeFromProcess(bool upper, double seconds) {
  const Process p = Sample(seconds);
  if (std::isnan(p.pv)) return rc::kDeviceSpecificError;
  if (p.pv > SensorLimits().second) return rc::kProcessTooHigh;
  if (p.pv < SensorLimits().first) return rc::kProcessTooLow;
  float newLower = lowerRange_;
  float newUpper = upperRange_;
  if (upper) {
    newUpper = p.pv;
  } else {
    // The lower point moves the whole range, as far as the sensor allows.
    newLower = p.pv;
    newUpper = static_cast<float>(
        std::min<double>(p.pv + (upperRange_ - lowerRange_), SensorLimits().second));
  }
  // A span below the minimum is taken all the same, with HART's warning that the
  // accuracy suffers.
  const bool narrow = std::fabs(newUpper - newLower) < MinimumSpan(OutputClass(), OutputUnit());
  if (newUpper == newLower) return rc::kInvalidSpan;
  lowerRange_ = newLower;
  upperRange_ = newUpper;
  return narrow ? rc::kSpanTooSmall : rc::kOk;
}

std::uint8_t CSimDevice::WriteSensorSetup(const Bytes& d) {
  const std::uint8_t type1 = d[0];
  const std::uint8_t type2 = d[1];
  const std::uint8_t wiring = d[2];
  const std::uint8_t mode = d[3];
  const float offset1 = FloatAt(d, 4);
  const float offset2 = FloatAt(d, 8);
  const auto kind1 = SensorKindOf(type1);
  const auto kind2 = SensorKindOf(type2);
  if (!kind1 || (!kind2 && type2 != kNoSensor)) return rc::kInvalidSelection;
  if (!std::isfinite(offset1) || !std::isfinite(offset2)) return rc::kInvalidSelection;
  auto wireChoiceOk = [](int nibble) { return nibble <= 2 || nibble == 15; };
  if (!wireChoiceOk(wiring & 0x0F)) return rc::kInvalidSelection;
  if (kind2) {
    // Two inputs share the terminals: neither may take four wires.
    if (!wireChoiceOk(wiring >> 4)) return rc::kInvalidSelection;
    if ((wiring & 0x0F) == 2 || (wiring >> 4) == 2) return rc::kInvalidSelection;
    const int workMode = mode & 0x0F;
    if (workMode > 3) return rc::kInvalidSelection;
    if (workMode != 3 && kind1->cls != kind2->cls) return rc::kInvalidSelection;
  }
  sensor1Type_ = type1;
  sensor2Type_ = type2;
  sensorWiring_ = wiring;
  sensorMode_ = mode;
  sensor1Offset_ = offset1;
  sensor2Offset_ = offset2;
  return rc::kOk;
}

Reply CSimDevice::Answer(const hartframe::Request& request, double seconds) {
  Reply r;
  r.longFrame = request.longFrame;
  r.address = request.address;
  r.command = request.command;
  const Bytes& d = request.data;
  Bytes& out = r.data;
  std::uint8_t code = rc::kOk;
  bool wrote = false;
  bool reset = false;

  // Data a command needs before it can be carried out.
  auto need = [&](std::size_t n) {
    if (d.size() >= n) return true;
    code = rc::kTooFewDataBytes;
    return false;
  };
  auto echo = [&](std::size_t n) { out.assign(d.begin(), d.begin() + static_cast<long>(n)); };
  auto sample = [&] { return Sample(seconds); };

  switch (request.command) {
    case 0: {
      const auto id = LongAddress();
      out = {254,
             config_.manufacturer,
             config_.deviceType,
             5,                   // preambles the device wants from a master
             5,                   // universal command revision
             1,                   // device revision
             config_.version[0],  // software revision
             1 << 3,              // hardware revision 1, Bell 202 signalling
             0,                   // flags
             id[2],
             id[3],
             id[4]};
      break;
    }
    case 1: {
      const Process p = sample();
      out.push_back(p.unitCode);
      PutFloatBytes(out, p.pv);
      break;
    }
    case 2: {
      const Process p = sample();
      PutFloatBytes(out, p.current);
      PutFloatBytes(out, p.percent);
      break;
    }
    case 3: {
      const Process p = sample();
      // Terminal temperature of the electronics, for the cold junction.
      const double terminal = 24.0 + 0.5 * std::sin(2.0 * std::numbers::pi * seconds / 600.0);
      const bool dual = SensorKindOf(sensor2Type_).has_value();
      PutFloatBytes(out, p.current);
      out.push_back(p.unitCode);
      PutFloatBytes(out, p.pv);
      out.push_back(dual ? p.unitCode : unit::kCelsius);
      PutFloatBytes(out, dual ? p.sensor2 : static_cast<float>(terminal));
      out.push_back(unit::kCelsius);
      PutFloatBytes(out, static_cast<float>(terminal));
      break;
    }
    case 6:
      if (!need(1)) break;
      if (d[0] > 15) {
        code = rc::kInvalidSelection;
        break;
      }
      pollingAddress_ = d[0];
      if (pollingAddress_ != 0) fixedCurrent_ = 0.0f;  // multidrop parks the loop itself
      wrote = true;
      echo(1);
      break;
    case 12:
      Append(out, message_);
      break;
    case 13:
      Append(out, tag_);
      Append(out, descriptor_);
      Append(out, date_);
      break;
    case 14: {
      const auto id = LongAddress();
      out = {id[2], id[3], id[4], sample().unitCode};
      PutFloatBytes(out, static_cast<float>(SensorLimits().second));
      PutFloatBytes(out, static_cast<float>(SensorLimits().first));
      PutFloatBytes(out, static_cast<float>(MinimumSpan(OutputClass(), OutputUnit())));
      break;
    }
    case 15:
      out = {alarmLevel_ == 1 ? std::uint8_t{1} : std::uint8_t{0}, 0, OutputUnit()};
      PutFloatBytes(out, upperRange_);
      PutFloatBytes(out, lowerRange_);
      PutFloatBytes(out, damping_);
      out.push_back(0);  // not write protected
      out.push_back(config_.manufacturer);
      break;
    case 16:
      Append(out, finalAssembly_);
      break;
    case 17:
      if (!need(24)) break;
      std::copy_n(d.begin(), 24, message_.begin());
      wrote = true;
      echo(24);
      break;
    case 18:
      if (!need(21)) break;
      std::copy_n(d.begin(), 6, tag_.begin());
      std::copy_n(d.begin() + 6, 12, descriptor_.begin());
      std::copy_n(d.begin() + 18, 3, date_.begin());
      wrote = true;
      echo(21);
      break;
    case 19:
      if (!need(3)) break;
      std::copy_n(d.begin(), 3, finalAssembly_.begin());
      wrote = true;
      echo(3);
      break;
    case 34: {
      if (!need(4)) break;
      const float value = FloatAt(d, 0);
      if (value > kMaxDamping) {
        code = rc::kTooLarge;
      } else if (!(value >= 0.0f)) {
        code = rc::kTooSmall;
      } else {
        damping_ = value;
        wrote = true;
        echo(4);
      }
      break;
    }
    case 35:
      if (!need(9)) break;
      code = WriteRange(d);
      if (code == rc::kOk) {
        wrote = true;
        echo(9);
      }
      break;
    case 36:
    case 37:
      code = SetRangeFromProcess(request.command == 36, seconds);
      wrote = code == rc::kOk || code == rc::kSpanTooSmall;
      break;
    case 40: {
      if (!need(4)) break;
      const float value = FloatAt(d, 0);
      if (value == 0.0f) {
        fixedCurrent_ = 0.0f;
      } else if (pollingAddress_ != 0) {
        code = rc::kMultidrop;
      } else if (value > kFixedMax) {
        code = rc::kTooLarge;
      } else if (!(value >= kFixedMin)) {
        code = rc::kTooSmall;
      } else {
        fixedCurrent_ = value;
      }
      if (code == rc::kOk) echo(4);
      break;
    }
    case 42:
      reset = true;
      break;
    case 45:
    case 46: {
      if (!need(4)) break;
      const float measured = FloatAt(d, 0);
      const bool zero = request.command == 45;
      const float low = zero ? 3.0f : 18.0f;
      const float high = zero ? 6.0f : 22.0f;
      if (fixedCurrent_ <= 0.0f) {
        code = rc::kNotProperCurrentMode;
      } else if (measured > high) {
        code = rc::kTooLarge;
      } else if (!(measured >= low)) {
        code = rc::kTooSmall;
      } else {
        (zero ? trimZero_ : trimGain_) = measured;
        wrote = true;
        echo(4);
      }
      break;
    }
    case 137:
    case 194:
      if (!need(4)) break;
      cmd137_ = FloatAt(d, 0);
      wrote = true;
      echo(4);
      break;
    case 138:
      if (!need(6)) break;
      std::copy_n(d.begin() + 1, 4, cmd141_.begin());
      wrote = true;
      echo(6);
      break;
    case 140:
      PutFloatBytes(out, cmd140_[0]);
      PutFloatBytes(out, cmd140_[1]);
      break;
    case 180:
      if (!need(8)) break;
      cmd140_ = {FloatAt(d, 0), FloatAt(d, 4)};
      wrote = true;
      echo(8);
      break;
    case 141:
      Append(out, cmd141_);
      break;
    case 181:
      if (!need(5)) break;
      std::copy_n(d.begin(), 5, cmd141_.begin());
      wrote = true;
      echo(5);
      break;
    case 142:
      PutFloatBytes(out, cmd142_);
      break;
    case 182:
      if (!need(4)) break;
      cmd142_ = FloatAt(d, 0);
      wrote = true;
      echo(4);
      break;
    case 143: {
      if (!need(1)) break;
      const std::uint8_t select = d[0];
      auto it = cmd143_.find(select);
      if (it == cmd143_.end()) {
        // A record nobody has written yet: recognisable defaults per selector.
        std::array<std::uint8_t, 18> fresh{};
        fresh[0] = select;
        PutWordLittleEndian(&fresh[4], static_cast<std::uint16_t>(0x1000 + select));
        PutWordLittleEndian(&fresh[6], 0x0100);
        const auto one = Number5ToWire(1.5);
        const auto two = Number5ToWire(300.0);
        std::copy(one.begin(), one.end(), fresh.begin() + 8);
        std::copy(two.begin(), two.end(), fresh.begin() + 13);
        it = cmd143_.emplace(select, fresh).first;
      }
      out.push_back(select);
      Append(out, it->second);
      break;
    }
    case 183: {
      if (!need(19)) break;
      std::array<std::uint8_t, 18> record{};
      std::copy_n(d.begin() + 1, 18, record.begin());
      cmd143_[d[0]] = record;
      wrote = true;
      echo(19);
      break;
    }
    case 144:
      for (float f : cmd144_) PutFloatBytes(out, f);
      break;
    case 184: {
      if (!need(5)) break;
      const std::uint8_t select = d[4];
      cmd144_[select == 0 ? 0 : (select == 1 ? 1 : 2)] = FloatAt(d, 0);
      wrote = true;
      echo(5);
      break;
    }
    case 145:
      PutFloatBytes(out, cmd145_);
      break;
    case 185:
      if (!need(4)) break;
      cmd145_ = FloatAt(d, 0);
      wrote = true;
      echo(4);
      break;
    case 146:
      out = {sensor1Type_, sensor2Type_, sensorWiring_, sensorMode_};
      PutFloatBytes(out, sensor1Offset_);
      PutFloatBytes(out, sensor2Offset_);
      break;
    case 186:
      if (!need(12)) break;
      code = WriteSensorSetup(d);
      if (code == rc::kOk) {
        wrote = true;
        echo(12);
      }
      break;
    case 147:
      out = {displayMode_, decimalPlaces_, alarmLevel_};
      break;
    case 187:
      if (!need(3)) break;
      if (d[0] > 2 || d[1] > 3 || d[2] > 1) {
        code = rc::kInvalidSelection;
        break;
      }
      displayMode_ = d[0];
      decimalPlaces_ = d[1];
      alarmLevel_ = d[2];
      wrote = true;
      echo(3);
      break;
    case 148:
      Append(out, cmd148_);
      break;
    case 188:
      if (!need(2)) break;
      cmd148_ = {d[0], d[1]};
      wrote = true;
      echo(2);
      break;
    case 150:
      PutFloatBytes(out, cmd150Float_);
      out.push_back(cmd150Byte_);
      break;
    case 190:
      if (!need(5)) break;
      cmd150Float_ = FloatAt(d, 0);
      cmd150Byte_ = d[4];
      wrote = true;
      echo(5);
      break;
    case 152:
    case 153:
      if (!need(3)) break;
      out.assign(cmd152_.begin(), cmd152_.begin() + 34);
      break;
    case 192:
      if (!need(35)) break;
      std::copy_n(d.begin(), 35, cmd152_.begin());
      wrote = true;
      echo(35);
      break;
    case 160:
      if (!need(1)) break;
      if (d[0] != 1 && d[0] != 2) {
        code = rc::kInvalidSelection;
        break;
      }
      cmd160_ = d[0];
      wrote = true;
      echo(1);
      break;
    case 161: {
      // Minutes since the last start and the number of resets.
      const auto minutes = static_cast<std::uint32_t>((seconds - powerUpAt_) / 60.0);
      std::uint8_t words[4];
      PutWordLittleEndian(words, static_cast<std::uint16_t>(minutes & 0xFFFF));
      PutWordLittleEndian(words + 2, static_cast<std::uint16_t>(resets_));
      out.assign(words, words + 4);
      break;
    }
    case 162:
      out = {config_.version[0], config_.version[1], config_.version[2], 0x01, 0x00, 0x00, 0x00};
      break;
    case 163:
    case 164:
      break;
    case 169:
      if (!need(4)) break;
      std::copy_n(d.begin(), 4, cmd141_.begin());
      wrote = true;
      echo(4);
      break;
    default:
      code = rc::kNotImplemented;
      break;
  }

  if (code != rc::kOk) out.clear();
  if (wrote) configChanged_ = true;
  r.responseCode = code;
  r.deviceStatus = StatusByte(sample());
  if (reset) {
    // The answer goes out first; then the device starts again with its stored
    // configuration and the loop back under process control.
    fixedCurrent_ = 0.0f;
    coldStart_ = true;
    powerUpAt_ = seconds;
    ++resets_;
  }
  return r;
}

}  // namespace quillonsim
