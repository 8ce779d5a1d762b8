/*
 * Turns the simulator's command line into SimOptions. ParseOptions lets cmdline::Scan split the
 * arguments by the specs of kOptions, then hands each item to the reader that table names. The
 * readers write straight into SimOptions or collect device settings in a shared Reading. Only when
 * every item is read does MakeDevices copy the shared device settings once per polling address, so
 * device options act the same wherever they stand on the line. The first failing reader ends
 * parsing with its message in `error`.
 */
#include "SimOptions.h"

#include <limits>
#include <map>
#include <set>

#include "Options.h"

namespace quillonsim {

namespace {

using cmdline::Arity;
using cmdline::Item;

// Upper bound for readings that have only a lower one.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// What the options build up before the devices are made from it.
struct Reading {
  // Filled in place; ParseOptions resets it before the readers run.
  SimOptions& out;
  std::string& error;
  // The settings every device starts from; MakeDevices copies it once per address.
  DeviceConfig base;
  // Polling addresses: 0 unless --devices replaces the list.
  std::vector<long> addresses{0};
  // Set by --unit and --range, so MakeDevices keeps the given values instead of the input's
  // defaults.
  bool unitGiven = false;
  bool rangeGiven = false;
  std::map<long, DeviceKind> kinds;  // by polling address
  IoSystemConfig io;

  // Writes the message for this option into error and returns false, so a reader can end with
  // return r.Bad(...).
  bool Bad(const Item& item, std::string_view why = {}) {
    error = cmdline::InvalidValue(item.name, item.value, why);
    return false;
  }
  // Integer and Number read a bounded value and put their own message into error when it fails.
  bool Integer(const Item& item, long lo, long hi, long& n) {
    return cmdline::ReadInteger(item.name, item.value, lo, hi, n, error, true);
  }
  bool Number(const Item& item, double lo, double hi, double& x) {
    return cmdline::ReadNumber(item.name, item.value, lo, hi, x, error);
  }
};

// Accepts lo to 255 inclusive, so ToByte(text, 1, n) refuses 0.
bool ToByte(const std::string& text, long lo, long& n) {
  return cmdline::ToInteger(text, n, true) && n >= lo && n <= 255;
}

// WHEN: all | first | N, optionally followed by @CMD.
bool ParseWhen(const std::string& text, FaultWhen& out) {
  std::string kind = text;
  // Reset first, so a WHEN without @ drops a command filter left by an earlier value.
  out.command = -1;
  const auto at = text.find('@');
  if (at != std::string::npos) {
    long command = 0;
    // The command after @ must be 0 to 255, so "first@300" fails.
    if (!ToByte(text.substr(at + 1), 0, command)) return false;
    out.command = static_cast<int>(command);
    kind = text.substr(0, at);
  }
  long count = 0;
  if (kind == "all") {
    out.kind = FaultWhen::Kind::kAll;
  } else if (kind == "first") {
    out.kind = FaultWhen::Kind::kFirst;
  } else if (cmdline::ToInteger(kind, count) && count >= 1 && count <= 1000000) {
    out.kind = FaultWhen::Kind::kCount;
    out.count = static_cast<int>(count);
  } else {
    return false;
  }
  return true;
}

// "VALUE[:WHEN]": the value part and the fault selector (default `all`).
bool SplitValueWhen(const std::string& text, std::string& value, FaultWhen& when) {
  // "7:first@35" gives value "7" and kFirst for command 35, and "7" alone gives all. value is set
  // even when the WHEN part then fails.
  const auto colon = text.find(':');
  value = text.substr(0, colon);
  if (colon == std::string::npos) {
    // Without a colon the fault applies to every answer, with count 0 and no command filter.
    when = FaultWhen{FaultWhen::Kind::kAll};
    return true;
  }
  return ParseWhen(text.substr(colon + 1), when);
}

// The faults that take only a WHEN, and where each is kept.
FaultWhen* WhenFault(const std::string& name, LineFaults& f) {
  // Every name that kOptions routes to ReadWhenFault is one of these seven, so the null return is
  // not reached from there.
  if (name == "silent") return &f.silent;
  if (name == "bad-checksum") return &f.badChecksum;
  if (name == "wrong-count") return &f.wrongCount;
  if (name == "wrong-command") return &f.wrongCommand;
  if (name == "short-identity") return &f.shortIdentity;
  if (name == "wrong-address") return &f.wrongAddress;
  if (name == "wrong-form") return &f.wrongForm;
  return nullptr;
}

bool ReadWhenFault(Reading& r, const Item& item) {
  // Without a value, bad-checksum spoils first attempts only, so an exact repeat gets a right
  // checksum; the others spoil every answer.
  FaultWhen when{item.name == "bad-checksum" ? FaultWhen::Kind::kFirst : FaultWhen::Kind::kAll};
  if (item.hasValue && !ParseWhen(item.value, when))
    return r.Bad(item, "all, first or a count, then @CMD if wanted");
  *WhenFault(item.name, r.out.faults) = when;
  return true;
}

bool ReadDevices(Reading& r, const Item& item) {
  // The default address 0 is removed first: "0,3" gives two devices, while "3,3" and "16" fail.
  r.addresses.clear();
  std::set<long> seen;
  for (const auto& part : cmdline::Split(item.value, ',')) {
    long n = 0;
    if (!cmdline::ToInteger(part, n) || n < 0 || n > 15 || !seen.insert(n).second) {
      return r.Bad(item, "different polling addresses from 0 to 15");
    }
    r.addresses.push_back(n);
  }
  return true;
}

bool ReadDeviceOption(Reading& r, const Item& item) {
  long n = 0;
  // device-id takes 24 bits. The other names take a byte, except sensor types, which go only up to
  // kSensorKindCount - 1.
  if (item.name == "device-id") {
    if (!r.Integer(item, 0, 0xFFFFFF, n)) return false;
    r.base.deviceId = static_cast<std::uint32_t>(n);
    return true;
  }
  const bool sensor = item.name == "sensor" || item.name == "sensor2";
  if (!r.Integer(item, 0, sensor ? kSensorKindCount - 1 : 255, n)) return false;
  const auto byte = static_cast<std::uint8_t>(n);
  if (item.name == "manufacturer") r.base.manufacturer = byte;
  if (item.name == "device-type") r.base.deviceType = byte;
  if (item.name == "sensor") r.base.sensor1Type = byte;
  if (item.name == "sensor2") r.base.sensor2Type = byte;
  if (item.name == "unit") {
    // Only a code with a unit class passes here. Whether it fits the sensor is checked in
    // MakeDevices, once the sensor type is final.
    if (!ClassOfUnit(byte)) return r.Bad(item, "32, 33, 35, 36 or 37");
    r.base.unitCode = byte;
    r.unitGiven = true;
  }
  return true;
}

// --kind=universal (another maker's HART 7 transmitter), universal6 (its HART 6 form)
// or family, for every device; KIND@A,B for the devices at those polling addresses.
bool ReadKind(Reading& r, const Item& item) {
  const auto at = item.value.find('@');
  const std::string name = item.value.substr(0, at);
  DeviceKind kind;
  if (name == "family") {
    kind = DeviceKind::kFamily;
  } else if (name == "universal") {
    kind = DeviceKind::kUniversal7;
  } else if (name == "universal6") {
    kind = DeviceKind::kUniversal6;
  } else {
    return r.Bad(item, "family, universal or universal6, then @ADDRESSES if wanted");
  }
  // Without @ the kind becomes the default of every device. With @ it is recorded per address and
  // wins over that default in MakeDevices, whatever the order of the options. A later value for
  // the same address replaces the earlier one, and addresses missing from --devices are kept but
  // never looked up.
  if (at == std::string::npos) {
    r.base.kind = kind;
    return true;
  }
  for (const auto& part : cmdline::Split(item.value.substr(at + 1), ',')) {
    long n = 0;
    if (!cmdline::ToInteger(part, n) || n < 0 || n > 15)
      return r.Bad(item, "polling addresses 0 to 15 after @");
    r.kinds[n] = kind;
  }
  return true;
}

// --io-system=C:N: the device at the first address is an I/O system of C cards with N
// channels; --io-leave=C/N@K: the device on card C, channel N leaves after K answers of
// the I/O system.
bool ReadIoSystem(Reading& r, const Item& item) {
  if (item.name == "io-system") {
    // "4:8" gives 4 cards of 8 channels; each count must be 1 to 16.
    const auto parts = cmdline::Split(item.value, ':');
    long c = 0, n = 0;
    if (parts.size() != 2 || !cmdline::ToInteger(parts[0], c) || !cmdline::ToInteger(parts[1], n) ||
        c < 1 || c > 16 || n < 1 || n > 16)
      return r.Bad(item, "CARDS:CHANNELS, each 1 to 16");
    r.io.cards = static_cast<int>(c);
    r.io.channels = static_cast<int>(n);
    return true;
  }
  const auto at = item.value.find('@');
  const auto slash = item.value.find('/');
  long c = 0, n = 0, k = 0;
  // "2/5@10" means card 2, channel 5, after 10 answers. The slash must come before @, and here
  // only a card or channel below 0, or answers below 1, are refused.
  if (at == std::string::npos || slash == std::string::npos || slash > at ||
      !cmdline::ToInteger(item.value.substr(0, slash), c) ||
      !cmdline::ToInteger(item.value.substr(slash + 1, at - slash - 1), n) ||
      !cmdline::ToInteger(item.value.substr(at + 1), k) || c < 0 || n < 0 || k < 1)
    return r.Bad(item, "CARD/CHANNEL@ANSWERS");
  r.io.leaveCard = static_cast<int>(c);
  r.io.leaveChannel = static_cast<int>(n);
  r.io.leaveAfterAnswers = static_cast<int>(k);
  return true;
}

bool ReadRange(Reading& r, const Item& item) {
  const auto parts = cmdline::Split(item.value, ',');
  double lo = 0, hi = 0;
  // Only equal bounds are refused, so a LOW above HIGH is taken as given.
  if (parts.size() != 2 || !cmdline::ToNumber(parts[0], lo) || !cmdline::ToNumber(parts[1], hi) ||
      lo == hi) {
    return r.Bad(item, "two different numbers LOW,HIGH");
  }
  r.base.lowerRange = static_cast<float>(lo);
  r.base.upperRange = static_cast<float>(hi);
  r.rangeGiven = true;
  return true;
}

bool ReadProcess(Reading& r, const Item& item) {
  double x = 0;
  const std::string& name = item.name;
  if (name == "damping") {
    if (!r.Number(item, 0, 32, x)) return false;
    r.base.damping = static_cast<float>(x);
  } else if (name == "temperature") {
    // The lower bound is absolute zero in Celsius.
    if (!r.Number(item, -273.15, kUnbounded, x)) return false;
    r.base.processCelsius = x;
  } else if (name == "period") {
    // period is read without bounds and then tested, so 0 and negatives fail with their own
    // message.
    if (!cmdline::ToNumber(item.value, x) || x <= 0) return r.Bad(item, "a number above 0");
    r.base.periodSeconds = x;
  } else {
    // swing, jitter and sensor-break share the lower bound 0. The conditional picks the field to
    // write, and any other name falls to sensorBreakSeconds.
    if (!r.Number(item, 0, kUnbounded, x)) return false;
    (name == "swing"    ? r.base.swingCelsius
     : name == "jitter" ? r.base.jitterCelsius
                        : r.base.sensorBreakSeconds) = x;
  }
  return true;
}

bool ReadCodeFault(Reading& r, const Item& item) {
  std::string code;
  long n = 0;
  // Each --response-code adds one more CodeFault. The line consults them in the order given, after
  // the single responseCode fault, and the first that hits decides.
  if (item.name == "response-code") {
    CodeFault fault;
    if (!SplitValueWhen(item.value, code, fault.when) || !ToByte(code, 1, n)) {
      return r.Bad(item, "CODE 1 to 255, then :WHEN if wanted");
    }
    fault.code = static_cast<std::uint8_t>(n);
    r.out.faults.responseCodes.push_back(fault);
    return true;
  }
  // --status has one selector and one set of bits, so a second --status replaces both.
  if (!SplitValueWhen(item.value, code, r.out.faults.status) || !ToByte(code, 1, n)) {
    return r.Bad(item, "BITS 1 to 255, then :WHEN if wanted");
  }
  r.out.faults.statusBits = static_cast<std::uint8_t>(n);
  return true;
}

bool ReadNoise(Reading& r, const Item& item) {
  std::string text;
  long n = 0;
  LineFaults& f = r.out.faults;
  if (item.name == "noise") {
    // The count must be 1 to 40; "8:first" puts 8 random bytes before first attempts.
    if (!SplitValueWhen(item.value, text, f.noise) || !cmdline::ToInteger(text, n) || n < 1 ||
        n > 40) {
      return r.Bad(item, "COUNT 1 to 40, then :WHEN if wanted");
    }
    f.noiseBytes = static_cast<int>(n);
    return true;
  }
  // Takes up to 80 hexadecimal digits in an even count: "FF8611:first" gives the three bytes FF 86
  // 11 on first attempts.
  if (!SplitValueWhen(item.value, text, f.noise) || text.empty() || text.size() % 2 != 0 ||
      text.size() > 80) {
    return r.Bad(item, "1 to 40 bytes in hexadecimal, then :WHEN if wanted");
  }
  // A new pattern replaces the old one. Both noise options set the same selector, and once a
  // pattern is set the line uses it instead of the noise count.
  f.noisePattern.clear();
  for (std::size_t k = 0; k < text.size(); k += 2) {
    // Each pair goes to ToByte with a 0x prefix, in the range 0 to 255.
    if (!ToByte("0x" + text.substr(k, 2), 0, n)) {
      return r.Bad(item, "1 to 40 bytes in hexadecimal, then :WHEN if wanted");
    }
    f.noisePattern.push_back(static_cast<std::uint8_t>(n));
  }
  return true;
}

bool ReadSplit(Reading& r, const Item& item) {
  std::string sizes;
  // "4,100:first" sends first attempts in 4-byte pieces 100 ms apart. The WHEN is parsed before
  // the sizes, and its failure gives a message without a hint.
  if (!SplitValueWhen(item.value, sizes, r.out.faults.split)) return r.Bad(item);
  const auto parts = cmdline::Split(sizes, ',');
  long size = 0, gap = 0;
  if (parts.size() != 2 || !cmdline::ToInteger(parts[0], size) || size < 1 || size > 255 ||
      !cmdline::ToInteger(parts[1], gap) || gap < 0 || gap > 10000) {
    return r.Bad(item, "SIZE 1 to 255 and GAP 0 to 10000 ms, then :WHEN if wanted");
  }
  r.out.faults.splitSize = static_cast<int>(size);
  r.out.faults.splitGapMs = static_cast<int>(gap);
  return true;
}

bool ReadLine(Reading& r, const Item& item) {
  long n = 0;
  if (item.name == "turnaround") {
    if (!r.Integer(item, 0, 1000, n)) return false;
    // Milliseconds become seconds: 50 gives 0.05.
    r.out.timing.turnaroundSeconds = static_cast<double>(n) / 1000.0;
  } else if (item.name == "preambles") {
    if (!r.Integer(item, 2, 20, n)) return false;
    r.out.timing.preambles = static_cast<int>(n);
  } else if (item.name == "hang-up") {
    if (!r.Integer(item, 0, 1000000, n)) return false;
    // Stored as the number of answers the line gives before it hangs up at the next addressed
    // request.
    r.out.faults.hangUpAfter = static_cast<int>(n);
  } else if (item.name == "seed") {
    if (!r.Integer(item, 0, 0x7FFFFFFF, n)) return false;
    // Kept in the base; MakeDevices adds each device's index to it.
    r.base.seed = static_cast<std::uint32_t>(n);
  }
  return true;
}

// Delayed responses and the other stations on the loop.
bool ReadLoop(Reading& r, const Item& item) {
  LineFaults& f = r.out.faults;
  long n = 0;
  if (item.name == "delayed") {
    std::string polls;
    // With POLLS 0 the first exact repeat is carried out at once, because the running count is
    // already used up.
    if (!SplitValueWhen(item.value, polls, f.delayed) || !cmdline::ToInteger(polls, n) || n < 0 ||
        n > 1000)
      return r.Bad(item, "POLLS 0 to 1000, then :WHEN if wanted");
    f.delayedPolls = static_cast<int>(n);
  } else if (item.name == "delayed-dead") {
    // Only a flag; it changes how a delayed response ends but needs --delayed to start one.
    f.delayedDead = true;
  } else {
    // burst and handheld take 100 to 60000 ms, kept in seconds: 500 gives 0.5.
    if (!r.Integer(item, 100, 60000, n)) return false;
    (item.name == "burst" ? r.out.timing.burstSeconds : r.out.timing.handheldSeconds) =
        static_cast<double>(n) / 1000.0;
  }
  return true;
}

bool ReadGeneral(Reading& r, const Item& item) {
  SimOptions& o = r.out;
  const std::string& name = item.name;
  // Each name is tested on its own, and only the branches that read a value can fail.
  if (name == "help") o.help = true;
  if (name == "version") o.version = true;
  if (name == "exit-on-eof") o.exitOnEof = true;
  if (name == "trace") o.trace = true;
  if (name == "log") o.log = true;
  if (name == "no-delay") o.timing.realTime = false;
  if (name == "steady") {
    r.base.swingCelsius = 0;
    r.base.jitterCelsius = 0;
  }
  if (name == "link") {
    if (item.value.empty()) return r.Bad(item, "a path");
    o.link = item.value;
  }
  if (name == "hart-ip") {
    // --hart-ip alone turns the server on with its default port; a given port must be 0 to 65535.
    o.hartIp.enabled = true;
    long n = 0;
    if (item.hasValue && !r.Integer(item, 0, 65535, n)) return false;
    if (item.hasValue) o.hartIp.port = static_cast<std::uint16_t>(n);
  }
  if (name == "hart-ip-fault" && !ParseHartIpFault(item.value, o.hartIp.faults)) {
    return r.Bad(item);
  }
  if (name == "hart-ip-key-file") {
    if (item.value.empty()) return r.Bad(item, "a key file");
    o.hartIp.keyFile = item.value;
  }
  if (name == "hart-ip-version") {
    long n = 0;
    if (!r.Integer(item, 1, 2, n)) return false;
    o.hartIp.lockedVersion = static_cast<int>(n);
  }
  if (name == "hart-ip-suites") o.hartIp.suites = item.value;
  return true;
}

// Pairs an option's scanning spec with the reader that stores its value.
struct SimOption {
  cmdline::OptionSpec spec;
  bool (*read)(Reading&, const Item&);
};

// Every option the simulator knows. ParseOptions gives Scan these specs and calls the reader whose
// name matches each item. The names are distinct, so each item reaches exactly one reader.
constexpr SimOption kOptions[] = {
    {{"help", Arity::kFlag}, ReadGeneral},
    {{"version", Arity::kFlag}, ReadGeneral},
    {{"link", Arity::kValue}, ReadGeneral},
    {{"exit-on-eof", Arity::kFlag}, ReadGeneral},
    {{"trace", Arity::kFlag}, ReadGeneral},
    {{"hart-ip", Arity::kOptional}, ReadGeneral},
    {{"hart-ip-fault", Arity::kValue}, ReadGeneral},
    {{"hart-ip-key-file", Arity::kValue}, ReadGeneral},
    {{"hart-ip-version", Arity::kValue}, ReadGeneral},
    {{"hart-ip-suites", Arity::kValue}, ReadGeneral},
    {{"log", Arity::kFlag}, ReadGeneral},
    {{"devices", Arity::kValue}, ReadDevices},
    {{"kind", Arity::kValue}, ReadKind},
    {{"io-system", Arity::kValue}, ReadIoSystem},
    {{"io-leave", Arity::kValue}, ReadIoSystem},
    {{"manufacturer", Arity::kValue}, ReadDeviceOption},
    {{"device-type", Arity::kValue}, ReadDeviceOption},
    {{"device-id", Arity::kValue}, ReadDeviceOption},
    {{"sensor", Arity::kValue}, ReadDeviceOption},
    {{"sensor2", Arity::kValue}, ReadDeviceOption},
    {{"unit", Arity::kValue}, ReadDeviceOption},
    {{"range", Arity::kValue}, ReadRange},
    {{"damping", Arity::kValue}, ReadProcess},
    {{"temperature", Arity::kValue}, ReadProcess},
    {{"swing", Arity::kValue}, ReadProcess},
    {{"period", Arity::kValue}, ReadProcess},
    {{"jitter", Arity::kValue}, ReadProcess},
    {{"steady", Arity::kFlag}, ReadGeneral},
    {{"sensor-break", Arity::kValue}, ReadProcess},
    {{"seed", Arity::kValue}, ReadLine},
    {{"no-delay", Arity::kFlag}, ReadGeneral},
    {{"turnaround", Arity::kValue}, ReadLine},
    {{"preambles", Arity::kValue}, ReadLine},
    {{"silent", Arity::kOptional}, ReadWhenFault},
    {{"bad-checksum", Arity::kOptional}, ReadWhenFault},
    {{"response-code", Arity::kValue}, ReadCodeFault},
    {{"noise", Arity::kValue}, ReadNoise},
    {{"split", Arity::kValue}, ReadSplit},
    {{"wrong-count", Arity::kOptional}, ReadWhenFault},
    {{"wrong-command", Arity::kOptional}, ReadWhenFault},
    {{"status", Arity::kValue}, ReadCodeFault},
    {{"short-identity", Arity::kOptional}, ReadWhenFault},
    {{"wrong-address", Arity::kOptional}, ReadWhenFault},
    {{"wrong-form", Arity::kOptional}, ReadWhenFault},
    {{"noise-bytes", Arity::kValue}, ReadNoise},
    {{"hang-up", Arity::kValue}, ReadLine},
    {{"delayed", Arity::kValue}, ReadLoop},
    {{"delayed-dead", Arity::kFlag}, ReadLoop},
    {{"burst", Arity::kValue}, ReadLoop},
    {{"handheld", Arity::kValue}, ReadLoop},
};

// Resistance and millivolt inputs measure in Ohm and mV, over their whole range
// unless told otherwise; temperatures keep 0 to 100 degrees Celsius. One device per
// polling address, each with the next device id, seed and tag.
bool MakeDevices(Reading& r) {
  DeviceConfig& base = r.base;
  // The sensor 1 type decides the unit class, the default unit and, for inputs other than
  // temperature, the default range.
  const SensorKind input = *SensorKindOf(base.sensor1Type);
  if (!r.unitGiven) base.unitCode = NativeUnit(input.cls);
  // A unit that does not fit the sensor's class ends parsing with a message naming both codes.
  if (!UnitFits(input.cls, base.unitCode)) {
    r.error = "unit " + std::to_string(base.unitCode) + " does not fit sensor type " +
              std::to_string(base.sensor1Type);
    return false;
  }
  // Temperature inputs keep the base range unless --range was given; other inputs get the sensor's
  // limits.
  if (!r.rangeGiven && input.cls != SensorClass::kTemperature) {
    base.lowerRange = static_cast<float>(input.lowerLimit);
    base.upperRange = static_cast<float>(input.upperLimit);
  }
  for (std::size_t k = 0; k < r.addresses.size(); ++k) {
    DeviceConfig device = base;
    device.pollingAddress = static_cast<std::uint8_t>(r.addresses[k]);
    // Ids count up from --device-id and wrap within 24 bits, so a base of 0xFFFFFF gives the
    // second device 0.
    device.deviceId = (base.deviceId + static_cast<std::uint32_t>(k)) & 0xFFFFFF;
    device.seed = base.seed + static_cast<std::uint32_t>(k);
    // The first device keeps the base tag; the second gets TT102, the third TT103.
    if (k > 0) device.tag = "TT" + std::to_string(101 + k);
    if (auto it = r.kinds.find(r.addresses[k]); it != r.kinds.end()) device.kind = it->second;
    // Only the device at the first listed address becomes the I/O system. Its fixed identity
    // overrides --kind, --device-id and the tag for that device.
    if (k == 0 && r.io.cards > 0) {
      // The I/O system: a HART 7 device of its own with its devices behind it.
      device.io = r.io;
      device.kind = DeviceKind::kUniversal7;
      device.otherMaker = 0x00A5;
      device.otherType = 0xE0B1;
      device.deviceId = 0x100001;
      device.tag = "MUX01";
      device.longTag = "IO SYSTEM 1";
    }
    r.out.devices.push_back(device);
  }
  return true;
}

}  // namespace

std::string UsageText() {
  // The help text printed for --help; it describes the options of kOptions with their value forms
  // and ranges.
  return R"(Usage: quillon-sim [OPTION]...
Simulates a two-input HART temperature transmitter behind a 1200 baud HART modem on
a pseudo-terminal. The path of the terminal's device side is the first line on
standard output; the simulator then serves until SIGINT or SIGTERM.

General:
  -h, --help              show this text and exit
      --version           show the version and exit
      --link=PATH         also make PATH a symbolic link to the device side
      --exit-on-eof       end when standard input is closed
      --trace             log every request and answer on standard error
      --hart-ip[=PORT]    also serve the devices over HART-IP (TCP and UDP) on
                          127.0.0.1, port 5094 or PORT (0: any free port); the
                          address is the second line on standard output
      --hart-ip-fault=F   a session fault (repeatable): refuse[=STATUS],
                          drop-session=N (end it after N answers), late=MS,
                          drop-answer=N (lose N UDP answers), idle-close=MS,
                          split=N (TCP answers in N-byte pieces), late-copy=MS
                          (each answer again MS later, under its own number)
      --hart-ip-key-file=FILE  serve HART-IP version 2 (TLS on TCP, DTLS on UDP)
                          with the PSK of FILE (lines identity NAME, key HEX,
                          psk-form raw|hex-text; only its owner may read it)
      --hart-ip-version=V lock the server to version 1 or 2 (default: the first
                          session's version locks it, as after a factory reset)
      --hart-ip-suites=L  the server's cipher suites (OpenSSL list)
      --log               every request and answer as the program's communication
                          log lines, on standard error

Devices:
      --devices=LIST      polling addresses on the line, comma separated (default 0);
                          each further device gets the next device id and tag
      --kind=KIND[@LIST]  family (default): the two-input transmitter with its own
                          commands; universal: another maker's HART 7 transmitter
                          (maker 0x0011, type 0xE0A5) with the universal and
                          common-practice commands only, long tag, device variables,
                          additional status and a change counter; universal6: its
                          HART 6 form; @LIST: only the devices at those addresses
      --io-system=C:N     the first device is an I/O system (a multiplexer) with C
                          cards of N channels and a device on each channel: HART 7
                          and HART 5 devices in turn, the second slow (the I/O system
                          answers "delayed" meanwhile), the third answering delayed
                          itself; reached with commands 74, 75, 77 and 84
      --io-leave=C/N@K    the device on card C, channel N (from 0) leaves after K
                          answers of the I/O system
      --manufacturer=CODE manufacturer identification code (default 0x26)
      --device-type=CODE  device type code (default 8)
      --device-id=ID      24-bit device identification number (default 0x5A0001)
      --sensor=CODE       sensor 1 input type 0..27 (default 10, PT100)
      --sensor2=CODE      sensor 2 input type 0..27 (default: no second sensor)
      --unit=CODE         HART unit code of the output: 32 degrees Celsius, 33 F, 35 K
                          for temperatures, 37 Ohm, 36 mV (default: the input's own)
      --range=LOW,HIGH    output range in that unit (default 0,100 for temperatures,
                          the whole input range otherwise)
      --damping=SECONDS   damping of the primary variable (default 1)

Process:
      --temperature=C     centre of the process temperature in Celsius (default 45)
      --swing=C           amplitude of its slow sine (default 5)
      --period=SECONDS    period of the sine (default 120)
      --jitter=C          standard deviation of the measuring noise (default 0.05)
      --steady            no swing and no noise: the value stays at --temperature
      --sensor-break=S    sensor 1 fails S seconds after start (alarm current)
      --seed=N            seed of the measuring noise (default 1)

Line timing:
      --no-delay          answer at once instead of at 1200 baud after a turnaround
      --turnaround=MS     pause between the end of a request and the answer (default 50;
                          HART allows a device up to 256 ms)
      --preambles=N       preamble bytes before each answer, 2..20 (default 5)

Faults (WHEN is all, first or a count N, optionally followed by @CMD to affect
only that command; "first" is the first attempt of each request, its repeats are
answered properly):
      --silent[=WHEN]           do not answer (default all)
      --bad-checksum[=WHEN]     spoil the answer's checksum (default first)
      --response-code=CODE[:WHEN]  answer with this response code (default all); may be
                                given once per command (e.g. 7:all@35 9:first@36).
                                A warning (8, 14, 24-27, 30, 31) is carried out and
                                answered with data, any other code is not carried out
                                and answered with the status bytes alone
      --status=BITS[:WHEN]      set these bits in the field device status byte
                                (0x08 loop current fixed, 0x80 malfunction, ...)
      --short-identity[=WHEN]   answer command 0 with one data byte too few
      --wrong-address[=WHEN]    answer as another device (another id or polling address)
      --wrong-form[=WHEN]       answer in the other frame form (short for long)
      --noise=COUNT[:WHEN]      COUNT bytes of line noise before the preamble
      --noise-bytes=HEX[:WHEN]  these bytes before the preamble, e.g. FF8611
      --split=SIZE,GAP[:WHEN]   send the answer in SIZE-byte pieces, GAP ms apart
      --wrong-count[=WHEN]      answer with one data byte too few (or too many)
      --wrong-command[=WHEN]    answer with another command number
      --hang-up=N               give N answers, then close the line at the next
                                request and exit
      --delayed=POLLS[:WHEN]    answer a request with "delayed response initiated"
                                (33), its repeats POLLS times with "running" (34),
                                then carry it out; another request meanwhile gets 36
      --delayed-dead            drop the delayed request instead (35)

Other stations on the loop (each takes it only when it is free; a master's request
that meets the loop busy is lost):
      --burst=MS                the first device publishes command 1 in burst mode
                                every MS ms
      --handheld=MS             a handheld (secondary master) asks the first device
                                for command 1 every MS ms

Exit status: 0 after a signal, the end of standard input or a hang-up; 1 when the
terminal or the link cannot be made; 2 for a bad command line.
)";
}

bool ParseOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error) {
  // out is reset first, so nothing from an earlier call survives.
  out = SimOptions{};
  std::vector<cmdline::OptionSpec> specs;
  for (const auto& option : kOptions) specs.push_back(option.spec);
  std::vector<Item> items;
  const cmdline::Rules rules{.shortHelp = true, .endOfOptions = false, .keepUnknown = false};
  if (!cmdline::Scan(args, specs, rules, items, error)) return false;

  Reading reading{out, error};
  for (const Item& item : items) {
    // Every item must be an option; a positional argument ends parsing.
    if (item.kind != Item::Kind::kOption) {
      error = "unexpected argument '" + item.raw + "'";
      return false;
    }
    for (const auto& option : kOptions) {
      // Every table entry is checked against the item's name, and a reader that fails ends parsing
      // with its own message.
      if (option.spec.name == item.name && !option.read(reading, item)) return false;
    }
  }
  // Devices are made only after every option is read, so device settings apply whatever their
  // position on the line.
  return MakeDevices(reading);
}

}  // namespace quillonsim
