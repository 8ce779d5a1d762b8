#include "SimOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

namespace quillonsim {

namespace {

bool ParseLong(const std::string& text, long lo, long hi, long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value < lo || value > hi) return false;
  out = value;
  return true;
}

bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
  out = value;
  return true;
}

std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// WHEN: all | first | N, optionally followed by @CMD.
bool ParseWhen(const std::string& text, FaultWhen& out) {
  std::string kind = text;
  out.command = -1;
  const auto at = text.find('@');
  if (at != std::string::npos) {
    long command = 0;
    if (!ParseLong(text.substr(at + 1), 0, 255, command)) return false;
    out.command = static_cast<int>(command);
    kind = text.substr(0, at);
  }
  long count = 0;
  if (kind == "all") {
    out.kind = FaultWhen::Kind::kAll;
  } else if (kind == "first") {
    out.kind = FaultWhen::Kind::kFirst;
  } else if (ParseLong(kind, 1, 1000000, count)) {
    out.kind = FaultWhen::Kind::kCount;
    out.count = static_cast<int>(count);
  } else {
    return false;
  }
  return true;
}

// "VALUE[:WHEN]": the value part and the fault selector (default `all`).
bool SplitValueWhen(const std::string& text, std::string& value, FaultWhen& when) {
  const auto colon = text.find(':');
  value = text.substr(0, colon);
  if (colon == std::string::npos) {
    when = FaultWhen{FaultWhen::Kind::kAll};
    return true;
  }
  return ParseWhen(text.substr(colon + 1), when);
}

// How an option takes its value.
struct OptionShape {
  const char* name;
  enum { kFlag, kValue, kOptional } arity;
};

constexpr OptionShape kOptions[] = {
    {"help", OptionShape::kFlag},
    {"version", OptionShape::kFlag},
    {"link", OptionShape::kValue},
    {"exit-on-eof", OptionShape::kFlag},
    {"trace", OptionShape::kFlag},
    {"hart-ip", OptionShape::kOptional},
    {"hart-ip-fault", OptionShape::kValue},
    {"log", OptionShape::kFlag},
    {"devices", OptionShape::kValue},
    {"manufacturer", OptionShape::kValue},
    {"device-type", OptionShape::kValue},
    {"device-id", OptionShape::kValue},
    {"sensor", OptionShape::kValue},
    {"sensor2", OptionShape::kValue},
    {"unit", OptionShape::kValue},
    {"range", OptionShape::kValue},
    {"damping", OptionShape::kValue},
    {"temperature", OptionShape::kValue},
    {"swing", OptionShape::kValue},
    {"period", OptionShape::kValue},
    {"jitter", OptionShape::kValue},
    {"steady", OptionShape::kFlag},
    {"sensor-break", OptionShape::kValue},
    {"seed", OptionShape::kValue},
    {"no-delay", OptionShape::kFlag},
    {"turnaround", OptionShape::kValue},
    {"preambles", OptionShape::kValue},
    {"silent", OptionShape::kOptional},
    {"bad-checksum", OptionShape::kOptional},
    {"response-code", OptionShape::kValue},
    {"noise", OptionShape::kValue},
    {"split", OptionShape::kValue},
    {"wrong-count", OptionShape::kOptional},
    {"wrong-command", OptionShape::kOptional},
    {"status", OptionShape::kValue},
    {"short-identity", OptionShape::kOptional},
    {"wrong-address", OptionShape::kOptional},
    {"wrong-form", OptionShape::kOptional},
    {"noise-bytes", OptionShape::kValue},
    {"hang-up", OptionShape::kValue},
};

}  // namespace

std::string UsageText() {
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
                          split=N (TCP answers in N-byte pieces)
      --log               every request and answer as the program's communication
                          log lines, on standard error

Devices:
      --devices=LIST      polling addresses on the line, comma separated (default 0);
                          each further device gets the next device id and tag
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
                          beyond about 100 the longest answers miss a master's windows)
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

Exit status: 0 after a signal, the end of standard input or a hang-up; 1 when the
terminal or the link cannot be made; 2 for a bad command line.
)";
}

bool ParseOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error) {
  DeviceConfig base;
  std::vector<long> addresses{0};
  bool unitGiven = false;
  bool rangeGiven = false;
  out = SimOptions{};

  auto bad = [&](const std::string& name, const std::string& value) {
    error = "invalid value '" + value + "' for --" + name;
    return false;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "-h") arg = "--help";
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      error = "unexpected argument '" + arg + "'";
      return false;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool hasValue = false;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionShape* shape = nullptr;
    for (const auto& o : kOptions) {
      if (name == o.name) shape = &o;
    }
    if (!shape) {
      error = "unknown option '--" + name + "'";
      return false;
    }
    if (shape->arity == OptionShape::kFlag && hasValue) {
      error = "option '--" + name + "' takes no value";
      return false;
    }
    if (shape->arity == OptionShape::kValue && !hasValue) {
      if (i + 1 >= args.size()) {
        error = "option '--" + name + "' needs a value";
        return false;
      }
      value = args[++i];
      hasValue = true;
    }

    long n = 0;
    double x = 0;
    if (name == "help") {
      out.help = true;
    } else if (name == "version") {
      out.version = true;
    } else if (name == "link") {
      if (value.empty()) return bad(name, value);
      out.link = value;
    } else if (name == "exit-on-eof") {
      out.exitOnEof = true;
    } else if (name == "trace") {
      out.trace = true;
    } else if (name == "hart-ip") {
      out.hartIp.enabled = true;
      if (hasValue) {
        if (!ParseLong(value, 0, 65535, n)) return bad(name, value);
        out.hartIp.port = static_cast<std::uint16_t>(n);
      }
    } else if (name == "hart-ip-fault") {
      if (!ParseHartIpFault(value, out.hartIp.faults)) return bad(name, value);
    } else if (name == "log") {
      out.log = true;
    } else if (name == "devices") {
      addresses.clear();
      std::set<long> seen;
      for (const auto& part : SplitOn(value, ',')) {
        if (!ParseLong(part, 0, 15, n) || !seen.insert(n).second) return bad(name, value);
        addresses.push_back(n);
      }
    } else if (name == "manufacturer") {
      if (!ParseLong(value, 0, 255, n)) return bad(name, value);
      base.manufacturer = static_cast<std::uint8_t>(n);
    } else if (name == "device-type") {
      if (!ParseLong(value, 0, 255, n)) return bad(name, value);
      base.deviceType = static_cast<std::uint8_t>(n);
    } else if (name == "device-id") {
      if (!ParseLong(value, 0, 0xFFFFFF, n)) return bad(name, value);
      base.deviceId = static_cast<std::uint32_t>(n);
    } else if (name == "sensor" || name == "sensor2") {
      if (!ParseLong(value, 0, kSensorKindCount - 1, n)) return bad(name, value);
      (name == "sensor" ? base.sensor1Type : base.sensor2Type) = static_cast<std::uint8_t>(n);
    } else if (name == "unit") {
      if (!ParseLong(value, 0, 255, n)) return bad(name, value);
      const auto u = static_cast<std::uint8_t>(n);
      if (u != unit::kCelsius && u != unit::kFahrenheit && u != unit::kKelvin &&
          u != unit::kMillivolt && u != unit::kOhm) {
        return bad(name, value);
      }
      base.unitCode = u;
      unitGiven = true;
    } else if (name == "range") {
      const auto parts = SplitOn(value, ',');
      double lo = 0, hi = 0;
      if (parts.size() != 2 || !ParseDouble(parts[0], lo) || !ParseDouble(parts[1], hi) ||
          lo == hi) {
        return bad(name, value);
      }
      base.lowerRange = static_cast<float>(lo);
      base.upperRange = static_cast<float>(hi);
      rangeGiven = true;
    } else if (name == "damping") {
      if (!ParseDouble(value, x) || x < 0 || x > 32) return bad(name, value);
      base.damping = static_cast<float>(x);
    } else if (name == "temperature") {
      if (!ParseDouble(value, x) || x < -273.15) return bad(name, value);
      base.processCelsius = x;
    } else if (name == "swing" || name == "jitter") {
      if (!ParseDouble(value, x) || x < 0) return bad(name, value);
      (name == "swing" ? base.swingCelsius : base.jitterCelsius) = x;
    } else if (name == "period") {
      if (!ParseDouble(value, x) || x <= 0) return bad(name, value);
      base.periodSeconds = x;
    } else if (name == "steady") {
      base.swingCelsius = 0;
      base.jitterCelsius = 0;
    } else if (name == "sensor-break") {
      if (!ParseDouble(value, x) || x < 0) return bad(name, value);
      base.sensorBreakSeconds = x;
    } else if (name == "seed") {
      if (!ParseLong(value, 0, 0x7FFFFFFF, n)) return bad(name, value);
      base.seed = static_cast<std::uint32_t>(n);
    } else if (name == "no-delay") {
      out.timing.realTime = false;
    } else if (name == "turnaround") {
      if (!ParseLong(value, 0, 1000, n)) return bad(name, value);
      out.timing.turnaroundSeconds = static_cast<double>(n) / 1000.0;
    } else if (name == "preambles") {
      if (!ParseLong(value, 2, 20, n)) return bad(name, value);
      out.timing.preambles = static_cast<int>(n);
    } else if (name == "silent" || name == "bad-checksum" || name == "wrong-count" ||
               name == "wrong-command" || name == "short-identity" || name == "wrong-address" ||
               name == "wrong-form") {
      FaultWhen when{name == "bad-checksum" ? FaultWhen::Kind::kFirst : FaultWhen::Kind::kAll};
      if (hasValue && !ParseWhen(value, when)) return bad(name, value);
      (name == "silent"           ? out.faults.silent
       : name == "bad-checksum"   ? out.faults.badChecksum
       : name == "wrong-count"    ? out.faults.wrongCount
       : name == "short-identity" ? out.faults.shortIdentity
       : name == "wrong-address"  ? out.faults.wrongAddress
       : name == "wrong-form"     ? out.faults.wrongForm
                                  : out.faults.wrongCommand) = when;
    } else if (name == "response-code") {
      std::string code;
      CodeFault fault;
      if (!SplitValueWhen(value, code, fault.when) || !ParseLong(code, 1, 255, n)) {
        return bad(name, value);
      }
      fault.code = static_cast<std::uint8_t>(n);
      out.faults.responseCodes.push_back(fault);
    } else if (name == "status") {
      std::string bits;
      if (!SplitValueWhen(value, bits, out.faults.status) || !ParseLong(bits, 1, 255, n)) {
        return bad(name, value);
      }
      out.faults.statusBits = static_cast<std::uint8_t>(n);
    } else if (name == "noise-bytes") {
      std::string hex;
      if (!SplitValueWhen(value, hex, out.faults.noise) || hex.empty() || hex.size() % 2 != 0 ||
          hex.size() > 80) {
        return bad(name, value);
      }
      out.faults.noisePattern.clear();
      for (std::size_t k = 0; k < hex.size(); k += 2) {
        if (!ParseLong("0x" + hex.substr(k, 2), 0, 255, n) || hex[k] == '-' || hex[k] == '+')
          return bad(name, value);
        out.faults.noisePattern.push_back(static_cast<std::uint8_t>(n));
      }
    } else if (name == "noise") {
      std::string count;
      if (!SplitValueWhen(value, count, out.faults.noise) || !ParseLong(count, 1, 40, n)) {
        return bad(name, value);
      }
      out.faults.noiseBytes = static_cast<int>(n);
    } else if (name == "split") {
      std::string sizes;
      if (!SplitValueWhen(value, sizes, out.faults.split)) return bad(name, value);
      const auto parts = SplitOn(sizes, ',');
      long size = 0, gap = 0;
      if (parts.size() != 2 || !ParseLong(parts[0], 1, 255, size) ||
          !ParseLong(parts[1], 0, 10000, gap)) {
        return bad(name, value);
      }
      out.faults.splitSize = static_cast<int>(size);
      out.faults.splitGapMs = static_cast<int>(gap);
    } else if (name == "hang-up") {
      if (!ParseLong(value, 0, 1000000, n)) return bad(name, value);
      out.faults.hangUpAfter = static_cast<int>(n);
    }
  }

  // Resistance and millivolt inputs measure in Ohm and mV, over their whole range
  // unless told otherwise; temperatures keep 0 to 100 degrees Celsius.
  const SensorKind input = *SensorKindOf(base.sensor1Type);
  if (!unitGiven) base.unitCode = NativeUnit(input.cls);
  if (!UnitFits(input.cls, base.unitCode)) {
    error = "unit " + std::to_string(base.unitCode) + " does not fit sensor type " +
            std::to_string(base.sensor1Type);
    return false;
  }
  if (!rangeGiven && input.cls != SensorClass::kTemperature) {
    base.lowerRange = static_cast<float>(input.lowerLimit);
    base.upperRange = static_cast<float>(input.upperLimit);
  }

  for (std::size_t k = 0; k < addresses.size(); ++k) {
    DeviceConfig device = base;
    device.pollingAddress = static_cast<std::uint8_t>(addresses[k]);
    device.deviceId = (base.deviceId + static_cast<std::uint32_t>(k)) & 0xFFFFFF;
    device.seed = base.seed + static_cast<std::uint32_t>(k);
    if (k > 0) device.tag = "TT" + std::to_string(101 + k);
    out.devices.push_back(device);
  }
  return true;
}

}  // namespace quillonsim
