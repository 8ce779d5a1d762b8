// What the field device on the link told us, as its answers were parsed. What a page
// wants to send travels with its request (Request.h), and whom it goes to with its
// target (Target.h), never through here; the builders read the record only for the
// device's revision and change counter.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct DeviceRecord {
  // Identity and addressing
  std::string finalAssemblyText;
  std::uint16_t dateYear = 0;
  std::uint8_t dateMonth = 0;
  std::uint8_t dateDay = 0;
  std::string tag;
  std::string descriptor;
  std::string message;
  std::string pvUnitText;
  std::string sensorLimitUnitText;
  // The polling address the device answered command 0 at, or took with command 6.
  // Whom to ask is the request's target (Target.h), never this.
  std::uint8_t pollingAddress = 0;
  // The long address its command-0 answer made up.
  std::array<std::uint8_t, 5> longAddress{};
  // The rest of what command 0 tells: who made the device, what it is, which
  // revision of the protocol and of itself it runs.
  std::uint8_t manufacturerCode = 0;
  std::uint8_t deviceTypeCode = 0;
  std::uint32_t deviceId = 0;  // 24 bits
  std::uint8_t universalRevision = 0;
  std::uint8_t deviceRevision = 0;
  std::uint8_t softwareRevision = 0;
  std::uint8_t hardwareRevision = 0;  // the top five bits of its byte
  // HART 6 and 7 tell more. The expanded device type is bytes 1-2 of the answer
  // (HART 5: manufacturer code over device type); the maker is byte 1 up to HART 6
  // and a 16-bit code of its own on HART 7, where byte 1 may be 0xE0 of a newer type.
  bool identified = false;  // command 0 was answered since the program started
  std::uint16_t expandedDeviceType = 0;
  std::uint16_t manufacturerId = 0;
  std::uint16_t privateLabelId = 0;  // the distributor; the maker where none is given
  std::uint8_t minPreamblesToDevice = 0;
  std::uint8_t minPreamblesFromDevice = 0;  // 0: not told (HART 5)
  std::uint8_t maxDeviceVariables = 0;
  std::uint16_t configChangeCounter = 0;
  std::uint8_t extendedDeviceStatus = 0;
  std::uint8_t deviceProfile = 0;
  std::uint8_t identityFlags = 0;
  std::uint8_t identityBytes = 0;  // data bytes the last command-0 answer held
  std::string longTag;             // command 20, 32 characters ISO Latin-1 as UTF-8
  // Loop current mode sent with and answered by command 6 on HART 6/7: 1 the loop
  // current follows the process, 0 it is parked (multidrop).
  std::uint8_t loopCurrentMode = 1;

  // Output and range
  // The loop current the device answered command 40 with: 0 it follows the process.
  float fixedCurrent = 0;
  float lowerRangeValue = 0;
  float upperRangeValue = 0;
  float damping = 0;

  // Process values
  float pv = 0;
  float loopCurrent = 0;
  float percentOfRange = 0;
  float lowerSensorLimit = 0;
  float upperSensorLimit = 0;
  float dynamicPv = 0;
  // Command 3 in whole: the loop current, the four dynamic variables (as many as the
  // device has) and their unit codes.
  float dynamicCurrent = 0;
  std::array<float, 4> dynamicValues{};
  std::array<std::uint8_t, 4> dynamicUnits{};
  std::uint8_t dynamicCount = 0;
  // Command 9: device variables with their status (HART 6/7).
  struct DeviceVariable {
    std::uint8_t code = 0;
    std::uint8_t classification = 0;
    std::uint8_t unit = 0;
    float value = 0;
    std::uint8_t status = 0;
  };
  std::array<DeviceVariable, 8> deviceVariables{};
  std::uint8_t deviceVariableCount = 0;
  // Command 48: additional device status as the device sent it.
  std::array<std::uint8_t, 25> additionalStatus{};
  std::uint8_t additionalStatusLength = 0;
  std::string versionText;
  std::string deviceTypeName;

  // The family's device-specific values, named after the command that reads them:
  // their meaning is the device's own.
  std::uint16_t cmd161Word1 = 0;
  std::uint16_t cmd161Word2 = 0;
  std::array<std::uint8_t, 5> cmd141Bytes{};
  std::uint8_t cmd148Byte1 = 0;
  std::uint8_t displayMode = 0;
  std::uint8_t decimalPlaces = 0;
  std::uint8_t alarmLevel = 0;  // 0 high (>=22mA), 1 low (<=3.6mA)
  std::uint8_t cmd150Byte = 0;  // the wire byte divided by 3
  // Commands 140 to 152 also answer their write partners (180 to 192) with what the
  // device took.
  float cmd150Float = 0;
  float cmd140Float2 = 0;
  float cmd140Float1 = 0;
  std::array<std::uint8_t, 35> cmd152Block{};
  std::uint8_t cmd143Select = 0;
  std::uint8_t cmd148Byte2 = 0;
  std::array<std::uint8_t, 4> cmd143Bytes{};
  std::uint16_t cmd143Word1 = 0;
  std::uint16_t cmd143Word2 = 0;
  double cmd143Number1 = 0;
  double cmd143Number2 = 0;
  std::array<float, 3> cmd144Floats{};
  float dynamicSv = 0;
  float dynamicTv = 0;
  float cmd142Float = 0;
  float cmd145Float = 0;
  std::uint8_t sensor1Type = 0;
  std::uint8_t sensor2Type = 0;   // 255: no second sensor
  std::uint8_t sensorWiring = 0;  // low nibble sensor 1, high nibble sensor 2
  std::uint8_t sensorMode = 0;    // low nibble work mode, high nibble output sensor
  float sensor1Offset = 0;
  float sensor2Offset = 0;

  // The two status bytes of the last answer the device gave: the response code and
  // the field device status (see DeviceStatus.h for what their bits mean).
  std::uint8_t responseCode = 0;
  std::uint8_t deviceStatus = 0;
};
