// The simulated transmitter's command table: for each command number the request
// bytes it needs and the handler that carries it out and writes the answer data.
// It is the device's own, apart from the program's command table, so that the two
// check each other.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Encodings.h"
#include "SimDevice.h"
#include "SimExchange.h"

namespace quillonsim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixed-current mode accepts what the output stage can drive.
constexpr float kFixedMin = 3.5f;
// FixCurrent checks requests against these two bounds with LimitCode, so both ends are accepted:
// 3.5 and 23.0 are taken, while 23.01 is too large.
constexpr float kFixedMax = 23.0f;
// WriteDamping accepts 0 through 32 inclusive.
constexpr float kMaxDamping = 32.0f;
// Small allowance when a range is compared with a sensor limit written as a float.
constexpr double kLimitTolerance = 1e-3;

void PutFloatBytes(Bytes& out, float value) {
  const auto wire = FloatToWire(value);
  out.insert(out.end(), wire.begin(), wire.end());
}

// This does no bounds check. Handlers rely on Answer having already refused a request shorter than
// its table entry's byte count.
float FloatAt(const Bytes& d, std::size_t offset) {
  return FloatFromWire(d.data() + offset);
}

template <std::size_t N>
void Append(Bytes& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Too large, too small (a value that is not a number counts as too small), or taken.
std::uint8_t LimitCode(float value, float low, float high) {
  if (value > high) return rc::kTooLarge;
  // The negated form is what sends NaN here, since every comparison with NaN is false; written as
  // value < low, a NaN would fall through as accepted.
  if (!(value >= low)) return rc::kTooSmall;
  return rc::kOk;
}

// Puts the low byte first: 0x1234 becomes 34 12.
void PutWordLittleEndian(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// Each handler reads request bytes from x.d, puts answer bytes into x.out and sets x.code on
// refusal. It reaches the device's underscore members directly. Find maps a command number to its
// handler and its minimum request length.
struct SimCommands {
  using Device = CSimDevice;
  using Entry = SimEntry;
  static const Entry* Find(std::uint8_t command);

  // Universal and common-practice commands.
  static void Identity(Device& dev, Exchange& x) {
    // Bytes 2 to 4 of the long address identify the device, and they are repeated in command 14's
    // answer.
    const auto id = dev.LongAddress();
    x.out = {254,
             dev.config_.manufacturer,
             dev.config_.deviceType,
             5,                       // preambles the device wants from a master
             5,                       // universal command revision
             1,                       // device revision
             dev.config_.version[0],  // software revision
             1 << 3,                  // hardware revision 1, Bell 202 signalling
             0,                       // flags
             id[2],
             id[3],
             id[4]};
  }
  static void PrimaryVariable(Device& dev, Exchange& x) {
    // Every reading handler samples the process at the request's own time, so answers given in the
    // same exchange agree.
    const Device::Process p = dev.Sample(x.seconds);
    x.out.push_back(p.unitCode);
    PutFloatBytes(x.out, p.pv);
  }
  static void CurrentAndPercent(Device& dev, Exchange& x) {
    const Device::Process p = dev.Sample(x.seconds);
    PutFloatBytes(x.out, p.current);
    PutFloatBytes(x.out, p.percent);
  }
  // Four variables follow: the current, the primary variable, a second variable, and the terminal
  // temperature.
  static void DynamicVariables(Device& dev, Exchange& x) {
    const Device::Process p = dev.Sample(x.seconds);
    // Terminal temperature of the electronics, for the cold junction.
    const double terminal = 24.0 + 0.5 * std::sin(2.0 * std::numbers::pi * x.seconds / 600.0);
    // With a second sensor fitted, the second variable is that sensor in the primary unit. Without
    // one, the terminal temperature in °C fills that slot as well.
    const bool dual = SensorKindOf(dev.sensor2Type_).has_value();
    PutFloatBytes(x.out, p.current);
    x.out.push_back(p.unitCode);
    PutFloatBytes(x.out, p.pv);
    x.out.push_back(dual ? p.unitCode : unit::kCelsius);
    PutFloatBytes(x.out, dual ? p.sensor2 : static_cast<float>(terminal));
    x.out.push_back(unit::kCelsius);
    PutFloatBytes(x.out, static_cast<float>(terminal));
  }
  static void WritePollingAddress(Device& dev, Exchange& x) {
    // Addresses 0 to 15 are taken; 16 or more is refused and nothing is stored.
    if (x.d[0] > 15) {
      x.code = rc::kInvalidSelection;
      return;
    }
    dev.pollingAddress_ = x.d[0];
    if (dev.pollingAddress_ != 0) dev.fixedCurrent_ = 0.0f;  // multidrop parks the loop itself
    x.Stored(1);
  }
  static void ReadMessage(Device& dev, Exchange& x) { Append(x.out, dev.message_); }
  static void ReadTagDescriptorDate(Device& dev, Exchange& x) {
    Append(x.out, dev.tag_);
    Append(x.out, dev.descriptor_);
    Append(x.out, dev.date_);
  }
  static void ReadSensorLimits(Device& dev, Exchange& x) {
    const auto id = dev.LongAddress();
    x.out = {id[2], id[3], id[4], dev.Sample(x.seconds).unitCode};
    // The upper limit goes out before the lower, then the minimum span for the output's class and
    // unit.
    PutFloatBytes(x.out, static_cast<float>(dev.SensorLimits().second));
    PutFloatBytes(x.out, static_cast<float>(dev.SensorLimits().first));
    PutFloatBytes(x.out, static_cast<float>(MinimumSpan(dev.OutputClass(), dev.OutputUnit())));
  }
  static void ReadOutput(Device& dev, Exchange& x) {
    // The first byte is 1 only when alarmLevel_ is 1; any other alarm setting reads as 0.
    x.out = {dev.alarmLevel_ == 1 ? std::uint8_t{1} : std::uint8_t{0}, 0, dev.OutputUnit()};
    PutFloatBytes(x.out, dev.upperRange_);
    PutFloatBytes(x.out, dev.lowerRange_);
    PutFloatBytes(x.out, dev.damping_);
    x.out.push_back(0);  // not write protected
    x.out.push_back(dev.config_.manufacturer);
  }
  static void ReadFinalAssembly(Device& dev, Exchange& x) { Append(x.out, dev.finalAssembly_); }
  static void WriteMessage(Device& dev, Exchange& x) {
    // Exactly 24 bytes are copied; bytes beyond them in a longer request are ignored.
    std::copy_n(x.d.begin(), 24, dev.message_.begin());
    x.Stored(24);
  }
  static void WriteTagDescriptorDate(Device& dev, Exchange& x) {
    // Request offsets 0–5 hold the tag, 6–17 the descriptor and 18–20 the date, matching the order
    // command 13 reads them back.
    std::copy_n(x.d.begin(), 6, dev.tag_.begin());
    std::copy_n(x.d.begin() + 6, 12, dev.descriptor_.begin());
    std::copy_n(x.d.begin() + 18, 3, dev.date_.begin());
    x.Stored(21);
  }
  static void WriteFinalAssembly(Device& dev, Exchange& x) {
    std::copy_n(x.d.begin(), 3, dev.finalAssembly_.begin());
    x.Stored(3);
  }
  static void WriteDamping(Device& dev, Exchange& x) {
    const float value = FloatAt(x.d, 0);
    // A NaN damping value is refused as too small; zero is accepted.
    x.code = LimitCode(value, 0.0f, kMaxDamping);
    if (x.code != rc::kOk) return;
    dev.damping_ = value;
    x.Stored(4);
  }
  static void WriteRange(Device& dev, Exchange& x);
  static void SetRangeFromProcess(Device& dev, Exchange& x);
  static void FixCurrent(Device& dev, Exchange& x) {
    const float value = FloatAt(x.d, 0);
    // Zero always leaves fixed-current mode, even in multidrop. Any other value is refused at a
    // non-zero polling address and range-checked otherwise.
    if (value == 0.0f) {
      dev.fixedCurrent_ = 0.0f;
    } else if (dev.pollingAddress_ != 0) {
      x.code = rc::kMultidrop;
    } else {
      x.code = LimitCode(value, kFixedMin, kFixedMax);
      if (x.code == rc::kOk) dev.fixedCurrent_ = value;
    }
    // The value is echoed only when it was accepted.
    if (x.code == rc::kOk) x.Echo(4);
  }
  // This only flags the reset; Answer applies it after the reply has been built.
  static void Reset(Device&, Exchange& x) { x.reset = true; }
  static void TrimCurrent(Device& dev, Exchange& x) {
    const float measured = FloatAt(x.d, 0);
    // Command 45 trims the zero and accepts 3 to 6 mA; command 46 trims the gain and accepts 18 to
    // 22.
    const bool zero = x.command == 45;
    const float low = zero ? 3.0f : 18.0f;
    const float high = zero ? 6.0f : 22.0f;
    // The mode is checked first, so a request made outside fixed-current mode reports that even
    // when the measured value is also out of range.
    x.code = dev.fixedCurrent_ <= 0.0f ? rc::kNotProperCurrentMode : LimitCode(measured, low, high);
    if (x.code != rc::kOk) return;
    (zero ? dev.trimZero_ : dev.trimGain_) = measured;
    x.Stored(4);
  }

  // Device-specific commands. Most keep their parameters as written and give them
  // back; the sensor setup, display and version are the transmitter's own.
  static void Write137(Device& dev, Exchange& x) {
    // Command 194 is served by this same handler.
    dev.cmd137_ = FloatAt(x.d, 0);
    x.Stored(4);
  }
  static void Write138(Device& dev, Exchange& x) {
    // Bytes 1 to 4 of the six go into the first four bytes of cmd141_, the store that Read141
    // returns; bytes 0 and 5 are not kept.
    std::copy_n(x.d.begin() + 1, 4, dev.cmd141_.begin());
    x.Stored(6);
  }
  static void Read140(Device& dev, Exchange& x) {
    PutFloatBytes(x.out, dev.cmd140_[0]);
    PutFloatBytes(x.out, dev.cmd140_[1]);
  }
  static void Write140(Device& dev, Exchange& x) {
    // Command 180 also lands here.
    dev.cmd140_ = {FloatAt(x.d, 0), FloatAt(x.d, 4)};
    x.Stored(8);
  }
  static void Read141(Device& dev, Exchange& x) { Append(x.out, dev.cmd141_); }
  static void Write141(Device& dev, Exchange& x) {
    // Command 181 uses this handler.
    std::copy_n(x.d.begin(), 5, dev.cmd141_.begin());
    x.Stored(5);
  }
  static void Read142(Device& dev, Exchange& x) { PutFloatBytes(x.out, dev.cmd142_); }
  static void Write142(Device& dev, Exchange& x) {
    dev.cmd142_ = FloatAt(x.d, 0);
    x.Stored(4);
  }
  static void ReadRecord(Device& dev, Exchange& x);
  static void WriteRecord(Device& dev, Exchange& x) {
    std::array<std::uint8_t, 18> record{};
    std::copy_n(x.d.begin() + 1, 18, record.begin());
    // Byte 0 selects the record and the next 18 bytes are its content. A later write to the same
    // selector replaces the record, including a default that ReadRecord created.
    dev.cmd143_[x.d[0]] = record;
    x.Stored(19);
  }
  static void Read144(Device& dev, Exchange& x) {
    for (float f : dev.cmd144_) PutFloatBytes(x.out, f);
  }
  static void Write144(Device& dev, Exchange& x) {
    const std::uint8_t select = x.d[4];
    // The selector byte follows the float: 0 and 1 pick their own slots, and any other value
    // writes slot 2, so select = 7 changes the third float.
    dev.cmd144_[select == 0 ? 0 : (select == 1 ? 1 : 2)] = FloatAt(x.d, 0);
    x.Stored(5);
  }
  static void Read145(Device& dev, Exchange& x) { PutFloatBytes(x.out, dev.cmd145_); }
  static void Write145(Device& dev, Exchange& x) {
    dev.cmd145_ = FloatAt(x.d, 0);
    x.Stored(4);
  }
  static void ReadSensorSetup(Device& dev, Exchange& x) {
    // The layout of four bytes and two floats is the same 12 bytes that WriteSensorSetup accepts.
    x.out = {dev.sensor1Type_, dev.sensor2Type_, dev.sensorWiring_, dev.sensorMode_};
    PutFloatBytes(x.out, dev.sensor1Offset_);
    PutFloatBytes(x.out, dev.sensor2Offset_);
  }
  static void WriteSensorSetup(Device& dev, Exchange& x);
  static void ReadDisplay(Device& dev, Exchange& x) {
    x.out = {dev.displayMode_, dev.decimalPlaces_, dev.alarmLevel_};
  }
  static void WriteDisplay(Device& dev, Exchange& x) {
    // Display mode must be 0–2, decimal places 0–3 and alarm level 0–1. If any byte is out of
    // range, nothing is stored.
    if (x.d[0] > 2 || x.d[1] > 3 || x.d[2] > 1) {
      x.code = rc::kInvalidSelection;
      return;
    }
    dev.displayMode_ = x.d[0];
    dev.decimalPlaces_ = x.d[1];
    dev.alarmLevel_ = x.d[2];
    x.Stored(3);
  }
  static void Read148(Device& dev, Exchange& x) { Append(x.out, dev.cmd148_); }
  static void Write148(Device& dev, Exchange& x) {
    dev.cmd148_ = {x.d[0], x.d[1]};
    x.Stored(2);
  }
  static void Read150(Device& dev, Exchange& x) {
    // A float then a byte, the same layout that Write150 reads.
    PutFloatBytes(x.out, dev.cmd150Float_);
    x.out.push_back(dev.cmd150Byte_);
  }
  static void Write150(Device& dev, Exchange& x) {
    dev.cmd150Float_ = FloatAt(x.d, 0);
    dev.cmd150Byte_ = x.d[4];
    x.Stored(5);
  }
  static void ReadBlocks(Device& dev, Exchange& x) {
    // The three request bytes the table demands are not read: commands 152 and 153 both answer the
    // first 34 bytes of cmd152_.
    x.out.assign(dev.cmd152_.begin(), dev.cmd152_.begin() + 34);
  }
  static void WriteBlocks(Device& dev, Exchange& x) {
    // The write covers 35 bytes, one more than ReadBlocks returns.
    std::copy_n(x.d.begin(), 35, dev.cmd152_.begin());
    x.Stored(35);
  }
  static void Write160(Device& dev, Exchange& x) {
    // Only 1 and 2 are accepted.
    if (x.d[0] != 1 && x.d[0] != 2) {
      x.code = rc::kInvalidSelection;
      return;
    }
    dev.cmd160_ = x.d[0];
    x.Stored(1);
  }
  static void ReadOperatingTime(Device& dev, Exchange& x) {
    // Minutes since the last start and the number of resets.
    const auto minutes = static_cast<std::uint32_t>((x.seconds - dev.powerUpAt_) / 60.0);
    std::uint8_t words[4];
    // Only the low 16 bits of the minutes are sent, so 70000 minutes reads as 4464. The reset
    // count is cut to 16 bits the same way.
    PutWordLittleEndian(words, static_cast<std::uint16_t>(minutes & 0xFFFF));
    PutWordLittleEndian(words + 2, static_cast<std::uint16_t>(dev.resets_));
    x.out.assign(words, words + 4);
  }
  static void ReadVersion(Device& dev, Exchange& x) {
    const auto& v = dev.config_.version;
    // The three configured version bytes are followed by four fixed bytes.
    x.out = {v[0], v[1], v[2], 0x01, 0x00, 0x00, 0x00};
  }
  // Answers with no data and changes nothing.
  static void Acknowledge(Device&, Exchange&) {}
  static void Write169(Device& dev, Exchange& x) {
    // Shares cmd141_ with commands 138 and 181, writing its first four bytes.
    std::copy_n(x.d.begin(), 4, dev.cmd141_.begin());
    x.Stored(4);
  }
};

void SimCommands::WriteRange(Device& dev, Exchange& x) {
  const std::uint8_t unitCode = x.d[0];
  // The layout is a unit byte, then the upper value at offset 1 and the lower at offset 5.
  const float upper = FloatAt(x.d, 1);
  const float lower = FloatAt(x.d, 5);
  const auto cls = ClassOfUnit(unitCode);
  // The unit must belong to a known class, and both values must be finite.
  if (!cls || !std::isfinite(upper) || !std::isfinite(lower)) {
    x.code = rc::kInvalidSelection;
    return;
  }
  // A configuration tool writes the range before the sensor setup that goes with it,
  // so the range is held against every input of its class, not the one fitted now.
  double lsl = 0.0, usl = 0.0;
  // The bounds widen over every sensor kind of the unit's class, converted into the requested
  // unit. Both start at zero, so zero always lies within them.
  for (std::uint8_t code = 0; code < kSensorKindCount; ++code) {
    // This assumes every code below kSensorKindCount names a sensor kind.
    const SensorKind kind = *SensorKindOf(code);
    if (kind.cls != *cls) continue;
    lsl = std::min(lsl, FromNative(kind.cls, kind.lowerLimit, unitCode));
    usl = std::max(usl, FromNative(kind.cls, kind.upperLimit, unitCode));
  }
  lsl -= kLimitTolerance;
  usl += kLimitTolerance;
  // The first failing check decides the code: a lower value above the upper limit reports
  // kLowerTooHigh even if the upper value is also wrong. The span test uses the absolute
  // difference, so a range written upside down passes it.
  if (lower > usl) {
    x.code = rc::kLowerTooHigh;
  } else if (lower < lsl) {
    x.code = rc::kLowerTooLow;
  } else if (upper > usl) {
    x.code = rc::kUpperTooHigh;
  } else if (upper < lsl) {
    x.code = rc::kUpperTooLow;
  } else if (std::fabs(upper - lower) < MinimumSpan(*cls, unitCode)) {
    x.code = rc::kInvalidSpan;
  } else {
    // Unit and both ends are stored only when every check passes.
    dev.unitCode_ = unitCode;
    dev.upperRange_ = upper;
    dev.lowerRange_ = lower;
    x.Stored(9);
  }
}

// Command 36 moves only the upper end to the process value. Command 37 moves the lower end there
// and keeps the span, clipped at the sensor's upper limit. With a range of 0–100 and a process
// value of 20, that gives 20–120; at a process value of 800 with an 850 limit, it gives 800–850.
void SimCommands::SetRangeFromProcess(Device& dev, Exchange& x) {
  const Device::Process p = dev.Sample(x.seconds);
  const auto [lowest, highest] = dev.SensorLimits();
  // NaN must be caught here, because it would pass the limit comparisons below.
  if (std::isnan(p.pv)) {
    x.code = rc::kDeviceSpecificError;
    return;
  }
  if (p.pv > highest || p.pv < lowest) {
    x.code = p.pv > highest ? rc::kProcessTooHigh : rc::kProcessTooLow;
    return;
  }
  float newLower = dev.lowerRange_;
  float newUpper = dev.upperRange_;
  if (x.command == 36) {
    newUpper = p.pv;
  } else {
    // The lower point moves the whole range, as far as the sensor allows.
    newLower = p.pv;
    newUpper =
        static_cast<float>(std::min<double>(p.pv + (dev.upperRange_ - dev.lowerRange_), highest));
  }
  // Command 36 with the process value at the current lower end, for example, would give a zero
  // span.
  if (newUpper == newLower) {
    x.code = rc::kInvalidSpan;
    return;
  }
  // A span below the minimum is taken all the same, with HART's warning that the
  // accuracy suffers.
  const bool narrow =
      std::fabs(newUpper - newLower) < MinimumSpan(dev.OutputClass(), dev.OutputUnit());
  dev.lowerRange_ = newLower;
  dev.upperRange_ = newUpper;
  // wrote is set directly, not through Stored, so the change still counts when the code is the
  // warning. Answer sends data only with kOk, so a narrow-span reply carries none.
  x.wrote = true;
  x.code = narrow ? rc::kSpanTooSmall : rc::kOk;
}

void SimCommands::ReadRecord(Device& dev, Exchange& x) {
  const std::uint8_t select = x.d[0];
  auto it = dev.cmd143_.find(select);
  // A default record is created and stored on first read, so later reads return the same bytes
  // until WriteRecord replaces them.
  if (it == dev.cmd143_.end()) {
    // A record nobody has written yet: recognisable defaults per selector.
    std::array<std::uint8_t, 18> fresh{};
    fresh[0] = select;
    // Bytes 4–5 hold 0x1000 plus the selector, low byte first: selector 3 gives 03 10. The two
    // encoded numbers fill bytes 8–12 and 13–17.
    PutWordLittleEndian(&fresh[4], static_cast<std::uint16_t>(0x1000 + select));
    PutWordLittleEndian(&fresh[6], 0x0100);
    const auto one = Number5ToWire(1.5);
    const auto two = Number5ToWire(300.0);
    std::copy(one.begin(), one.end(), fresh.begin() + 8);
    std::copy(two.begin(), two.end(), fresh.begin() + 13);
    it = dev.cmd143_.emplace(select, fresh).first;
  }
  // The selector plus 18 record bytes make the same 19 bytes that WriteRecord takes.
  x.out.push_back(select);
  Append(x.out, it->second);
}

void SimCommands::WriteSensorSetup(Device& dev, Exchange& x) {
  const Bytes& d = x.d;
  const std::uint8_t wiring = d[2];
  const std::uint8_t mode = d[3];
  const float offset1 = FloatAt(d, 4);
  const float offset2 = FloatAt(d, 8);
  const auto kind1 = SensorKindOf(d[0]);
  const auto kind2 = SensorKindOf(d[1]);
  // A wiring nibble of 0, 1, 2 or 15 is accepted.
  auto wireChoiceOk = [](int nibble) { return nibble <= 2 || nibble == 15; };
  // Sensor 1 must be a known kind, and sensor 2 a known kind or kNoSensor. Only the low wiring
  // nibble is checked for a single input.
  bool ok = kind1 && (kind2 || d[1] == kNoSensor) && std::isfinite(offset1) &&
            std::isfinite(offset2) && wireChoiceOk(wiring & 0x0F);
  if (ok && kind2) {
    // Two inputs share the terminals: neither may take four wires.
    const int workMode = mode & 0x0F;
    // With two inputs, the high nibble must also be valid, the work mode 0–3, and both sensors of
    // one class unless the mode is 3.
    ok = wireChoiceOk(wiring >> 4) && (wiring & 0x0F) != 2 && (wiring >> 4) != 2 && workMode <= 3 &&
         (workMode == 3 || kind1->cls == kind2->cls);
  }
  // On any refusal, none of the six settings change.
  if (!ok) {
    x.code = rc::kInvalidSelection;
    return;
  }
  dev.sensor1Type_ = d[0];
  dev.sensor2Type_ = d[1];
  dev.sensorWiring_ = wiring;
  dev.sensorMode_ = mode;
  dev.sensor1Offset_ = offset1;
  dev.sensor2Offset_ = offset2;
  x.Stored(12);
}

// Linear search over unique command numbers. Several numbers share a handler, which tells them
// apart by x.command where it matters. The second field is the minimum request length Answer
// enforces, and numbers absent from the table give null.
const SimCommands::Entry* SimCommands::Find(std::uint8_t command) {
  static constexpr Entry kTable[] = {
      {0, 0, Identity},
      {1, 0, PrimaryVariable},
      {2, 0, CurrentAndPercent},
      {3, 0, DynamicVariables},
      {6, 1, WritePollingAddress},
      {12, 0, ReadMessage},
      {13, 0, ReadTagDescriptorDate},
      {14, 0, ReadSensorLimits},
      {15, 0, ReadOutput},
      {16, 0, ReadFinalAssembly},
      {17, 24, WriteMessage},
      {18, 21, WriteTagDescriptorDate},
      {19, 3, WriteFinalAssembly},
      {34, 4, WriteDamping},
      {35, 9, WriteRange},
      {36, 0, SetRangeFromProcess},
      {37, 0, SetRangeFromProcess},
      {40, 4, FixCurrent},
      {42, 0, Reset},
      {45, 4, TrimCurrent},
      {46, 4, TrimCurrent},
      {137, 4, Write137},
      {138, 6, Write138},
      {140, 0, Read140},
      {141, 0, Read141},
      {142, 0, Read142},
      {143, 1, ReadRecord},
      {144, 0, Read144},
      {145, 0, Read145},
      {146, 0, ReadSensorSetup},
      {147, 0, ReadDisplay},
      {148, 0, Read148},
      {150, 0, Read150},
      {152, 3, ReadBlocks},
      {153, 3, ReadBlocks},
      {160, 1, Write160},
      {161, 0, ReadOperatingTime},
      {162, 0, ReadVersion},
      {163, 0, Acknowledge},
      {164, 0, Acknowledge},
      {169, 4, Write169},
      {180, 8, Write140},
      {181, 5, Write141},
      {182, 4, Write142},
      {183, 19, WriteRecord},
      {184, 5, Write144},
      {185, 4, Write145},
      {186, 12, WriteSensorSetup},
      {187, 3, WriteDisplay},
      {188, 2, Write148},
      {190, 5, Write150},
      {192, 35, WriteBlocks},
      {194, 4, Write137},
  };
  for (const Entry& entry : kTable) {
    if (entry.command == command) return &entry;
  }
  return nullptr;
}

Reply CSimDevice::Answer(const hartframe::Request& request, double seconds) {
  Exchange x{request.command, seconds, request.data};
  const SimCommands::Entry* entry = SimCommands::Find(request.command);
  // For other makers' devices, the SimUniversal table wins when it has the command. Commands
  // 128–253 that it lacks are not implemented, and lower numbers fall back to the family table.
  const bool other = config_.kind != DeviceKind::kFamily;
  if (other) {
    // Another maker's device: its own forms of the universal commands, the common
    // ones it shares, and nothing of the family's device-specific range.
    if (const SimCommands::Entry* own = SimUniversal::Find(request.command)) {
      entry = own;
    } else if (request.command >= 128 && request.command <= 253) {
      entry = nullptr;
    }
  }
  if (!entry) {
    x.code = rc::kNotImplemented;
  } else if (request.data.size() < entry->requestBytes) {
    x.code = rc::kTooFewDataBytes;
  } else {
    entry->handler(*this, x);
  }

  Reply r;
  r.longFrame = request.longFrame;
  r.address = request.address;
  r.command = request.command;
  // Answer data goes out only with kOk; warnings and errors carry none.
  if (x.code == rc::kOk) r.data = std::move(x.out);
  // Any handler that wrote counts as one configuration change, whatever its code.
  if (x.wrote) {
    configChanged_ = true;
    ++configChangeCounter_;
  }
  r.responseCode = x.code;
  // The status is sampled after the handler, so it reflects a change such as a newly fixed
  // current. It is taken before the reset below takes effect.
  r.deviceStatus = StatusByte(Sample(seconds));
  if (x.reset) {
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
