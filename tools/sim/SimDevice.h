// The simulated two-input temperature transmitter: its identity, its stored
// configuration and a live process value, answering HART requests addressed to it.
// Plain C++ without any I/O, so tests and tools can run it in-process.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Frame.h"
#include "SimSensors.h"

namespace quillonsim {

// HART response codes the transmitter uses (first status byte).
namespace rc {
inline constexpr std::uint8_t kOk = 0;
inline constexpr std::uint8_t kInvalidSelection = 2;
inline constexpr std::uint8_t kTooLarge = 3;
inline constexpr std::uint8_t kTooSmall = 4;
inline constexpr std::uint8_t kTooFewDataBytes = 5;
inline constexpr std::uint8_t kDeviceSpecificError = 6;
inline constexpr std::uint8_t kNotProperCurrentMode = 9;  // trims outside fixed current
inline constexpr std::uint8_t kProcessTooHigh = 9;        // 36/37: applied process too high
inline constexpr std::uint8_t kProcessTooLow = 10;
inline constexpr std::uint8_t kMultidrop = 11;    // 40: loop current parked at 4 mA
inline constexpr std::uint8_t kLowerTooHigh = 9;  // 35
inline constexpr std::uint8_t kLowerTooLow = 10;
inline constexpr std::uint8_t kUpperTooHigh = 11;
inline constexpr std::uint8_t kUpperTooLow = 12;
inline constexpr std::uint8_t kSpanTooSmall = 14;
inline constexpr std::uint8_t kInvalidSpan = 29;
inline constexpr std::uint8_t kNotImplemented = 64;
}  // namespace rc

// Second status byte (field-device status).
namespace status {
inline constexpr std::uint8_t kMalfunction = 0x80;
inline constexpr std::uint8_t kConfigChanged = 0x40;
inline constexpr std::uint8_t kColdStart = 0x20;
inline constexpr std::uint8_t kMoreStatus = 0x10;
inline constexpr std::uint8_t kCurrentFixed = 0x08;
inline constexpr std::uint8_t kCurrentSaturated = 0x04;
inline constexpr std::uint8_t kPvOutOfLimits = 0x01;
}  // namespace status

// Which device answers: the family's transmitter (HART 5, with its device-specific
// commands), or another maker's HART 7 or HART 6 transmitter that knows the universal
// and common-practice commands only.
enum class DeviceKind { kFamily, kUniversal7, kUniversal6 };

// An I/O system: cards of channels with a device on each.
struct IoSystemConfig {
  int cards = 0;  // 0: no I/O system
  int channels = 0;
  // The device on this card/channel leaves its channel after the I/O system has given
  // this many answers; negative: it stays.
  int leaveCard = -1;
  int leaveChannel = -1;
  int leaveAfterAnswers = -1;
};

class CSimIoSystem;

// What the transmitter is when it powers up.
struct DeviceConfig {
  DeviceKind kind = DeviceKind::kFamily;
  // Another maker's device: its 16-bit maker code and expanded device type.
  std::uint16_t otherMaker = 0x0011;
  std::uint16_t otherType = 0xE0A5;
  std::string longTag = "TT-4711 REACTOR 2 JACKET OUTLET";
  std::uint8_t manufacturer = 0x26;
  std::uint8_t deviceType = 8;
  std::uint32_t deviceId = 0x5A0001;  // low 24 bits are sent
  std::uint8_t pollingAddress = 0;
  std::array<std::uint8_t, 3> version{2, 1, 5};  // answered by 162 as V2.15

  std::uint8_t sensor1Type = 10;  // PT100
  std::uint8_t sensor2Type = kNoSensor;
  std::uint8_t unitCode = unit::kCelsius;
  float lowerRange = 0.0f;
  float upperRange = 100.0f;
  float damping = 1.0f;

  // The process the sensors sit in: a centre temperature in degrees Celsius with a
  // slow sine swing and random jitter. Resistance and millivolt inputs read what a
  // PT100/PT1000 or a type K thermocouple would give at that temperature.
  double processCelsius = 45.0;
  double swingCelsius = 5.0;
  double periodSeconds = 120.0;
  double jitterCelsius = 0.05;
  // Sensor 1 breaks this many seconds after power-up; negative: never.
  double sensorBreakSeconds = -1.0;
  std::uint32_t seed = 1;

  // Identification texts as the plant wrote them (packed and cut by the device).
  std::string tag = "TT101";
  std::string descriptor = "BOILER FEED";
  std::string message = "QUILLON SIMULATED TRANSMITTER";
  std::array<std::uint8_t, 3> date{14, 3, 124};  // day, month, year - 1900
  std::uint32_t finalAssembly = 0x01AB0C;
  // Makes the device an I/O system with devices behind it.
  IoSystemConfig io;
};

// A device's answer before it is put on the line.
struct Reply {
  bool longFrame = true;
  std::array<std::uint8_t, 5> address{};  // short frame: address[0]
  std::uint8_t command = 0;
  std::uint8_t responseCode = 0;
  std::uint8_t deviceStatus = 0;
  std::vector<std::uint8_t> data;
};

class CSimDevice {
 public:
  explicit CSimDevice(const DeviceConfig& config);

  // Whether the request is meant for this device: command 0 in the short frame to its
  // polling address, anything else in the long frame to its long address.
  bool IsAddressed(const hartframe::Request& request) const;
  // Carries out an addressed request at `seconds` after power-up and returns the
  // answer; nullopt when the request is not addressed to this device.
  std::optional<Reply> Handle(const hartframe::Request& request, double seconds);

  // The long address as a master uses it (manufacturer code with the master bit).
  std::array<std::uint8_t, 5> LongAddress() const;
  std::uint8_t PollingAddress() const { return pollingAddress_; }

  // Live values at `seconds` after power-up, in the unit the output is set to.
  struct Process {
    float pv;       // NaN when the output's sensor has failed
    float current;  // mA on the loop
    float percent;  // of the range; NaN when the output's sensor has failed
    float sensor1;  // raw readings in the output unit, NaN when failed or absent
    float sensor2;
    std::uint8_t unitCode;
    std::uint8_t status;
  };
  Process Sample(double seconds);

  bool InFixedCurrent() const { return fixedCurrent_ > 0.0f; }
  float TrimZero() const { return trimZero_; }
  float TrimGain() const { return trimGain_; }
  // Resets (command 42) since power-up.
  int Resets() const { return resets_; }
  // The devices behind it when it is an I/O system; nullptr otherwise.
  CSimIoSystem* IoSystem() const { return io_.get(); }

 private:
  // The answer of each command lives with its handler, in the device's own command
  // table.
  friend struct SimCommands;
  friend struct SimUniversal;

  std::uint8_t StatusByte(const Process& p);
  bool SensorBroken(int index, double seconds) const;
  std::optional<SensorKind> OutputKind() const;
  SensorClass OutputClass() const;
  std::uint8_t OutputUnit() const;
  // Lower and upper limit of what the output can measure, in the output unit.
  std::pair<double, double> SensorLimits() const;

  Reply Answer(const hartframe::Request& request, double seconds);

  DeviceConfig config_;
  std::mt19937 random_;
  double powerUpAt_ = 0.0;  // seconds of the last reset
  int resets_ = 0;

  // Identity and texts
  std::uint8_t pollingAddress_;
  std::array<std::uint8_t, 6> tag_{};
  std::array<std::uint8_t, 12> descriptor_{};
  std::array<std::uint8_t, 24> message_{};
  std::array<std::uint8_t, 3> date_{};  // day, month, year - 1900
  std::array<std::uint8_t, 3> finalAssembly_{};

  // Output
  std::uint8_t unitCode_;
  float lowerRange_;
  float upperRange_;
  float damping_;
  float fixedCurrent_ = 0.0f;  // 0: the loop follows the process
  float trimZero_ = 4.0f;
  float trimGain_ = 20.0f;

  // Sensors, display and alarm
  std::uint8_t sensor1Type_;
  std::uint8_t sensor2Type_;
  std::uint8_t sensorWiring_;  // low nibble sensor 1, high nibble sensor 2
  std::uint8_t sensorMode_;    // low nibble work mode, high nibble output sensor
  float sensor1Offset_ = 0.0f;
  float sensor2Offset_ = 0.0f;
  std::uint8_t displayMode_ = 0;
  std::uint8_t decimalPlaces_ = 1;
  std::uint8_t alarmLevel_ = 0;  // 0 high, 1 low

  // Parameters of the device-specific commands, kept as written
  std::array<float, 2> cmd140_{0.0f, 1.0f};
  std::array<std::uint8_t, 5> cmd141_{0x01, 0x00, 0x00, 0x00, 0x00};
  float cmd142_ = 0.0f;
  std::map<std::uint8_t, std::array<std::uint8_t, 18>> cmd143_;
  std::array<float, 3> cmd144_{0.0f, 0.0f, 0.0f};
  float cmd145_ = 0.0f;
  std::array<std::uint8_t, 2> cmd148_{0, 0};
  float cmd150Float_ = 0.0f;
  std::uint8_t cmd150Byte_ = 0;
  std::array<std::uint8_t, 35> cmd152_{};
  std::uint8_t cmd160_ = 2;
  float cmd137_ = 0.0f;

  bool coldStart_ = true;
  bool configChanged_ = false;

  // Another maker's device
  std::uint16_t configChangeCounter_ = 0;
  std::uint8_t loopCurrentMode_ = 1;
  std::array<std::uint8_t, 32> longTag_{};
  std::array<std::uint8_t, 14> status48_{};
  bool moreStatus_ = false;  // additional status not yet read since it changed
  std::shared_ptr<CSimIoSystem> io_;
};

}  // namespace quillonsim
