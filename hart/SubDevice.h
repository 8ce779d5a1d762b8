// A device behind an I/O system (multiplexer, remote I/O, gateway): its requests go
// to the I/O system wrapped in command 77 (card, channel, preambles and the whole
// embedded request), and the I/O system answers with the sub-device's whole answer,
// which is checked as any answer is: form, address, command, byte count and response
// code of the sub-device, apart from the I/O system's own status bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "DeviceRecord.h"
#include "Request.h"
#include "ResponseCodes.h"

namespace hart {

struct Target;

// Where a sub-device sits: the I/O system's long address, the card and the channel.
struct SubDevicePath {
  std::array<std::uint8_t, 5> gatewayAddress{};
  std::uint8_t card = 0;
  std::uint8_t channel = 0;
  std::uint8_t preambles = 5;
  bool operator==(const SubDevicePath&) const = default;
};

// `inner` as command 77 for the sub-device at `sub` (its own addresses) whose record
// is `record` (its protocol revision, as for any request). nullopt when `inner` has no
// frame or the embedded frame does not fit a request.
std::optional<Request> ForSubDevice(const SubDevicePath& path, const Request& inner,
                                    const Target& sub, const DeviceRecord& record);

// Bytes of a command-77 answer's data (card, channel, then the embedded frame from its
// delimiter to its last data byte) when they hold exactly one whole embedded answer;
// 0 otherwise.
int SubDeviceAnswerLength(const std::uint8_t* data, int held);

// What the embedded answer must be: taken from the request that went out.
struct EmbeddedExpect {
  std::uint8_t card = 0;
  std::uint8_t channel = 0;
  bool longFrame = true;
  std::array<std::uint8_t, 5> address{};  // short form: address[0] is the polling address
  std::uint8_t command = 0;
};
EmbeddedExpect ExpectedAnswer(const SubDeviceParams& sent);

enum class EmbeddedCheck { kOk, kWrongPath, kWrongForm, kWrongAddress, kWrongCommand, kCount };
// Checks the embedded answer in a command-77 answer's data; `rc` gets the class of the
// sub-device's response code. A carried-out answer must have the length its command
// answers with, as on the loop.
EmbeddedCheck CheckSubDeviceAnswer(const std::uint8_t* data, int held, const EmbeddedExpect& expect,
                                   ResponseClass& rc);
// Offset of the embedded frame (its delimiter) in a command-77 answer's data.
inline constexpr int kEmbeddedFrameAt = 2;

}  // namespace hart
