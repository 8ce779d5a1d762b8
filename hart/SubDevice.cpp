/*
 * Wraps a sub-device's request in command 77 and checks the answer it brings back. ForSubDevice
 * keeps the request frame from its delimiter on. ExpectedAnswer reads the form, address and
 * command back from those sent bytes. CheckSubDeviceAnswer compares an answer with them once
 * SubDeviceAnswerLength has found exactly one whole embedded answer.
 */
#include "SubDevice.h"

#include <algorithm>

#include "CommandTable.h"
#include "Frame.h"
#include "Target.h"

namespace hart {

std::optional<Request> ForSubDevice(const SubDevicePath& path, const Request& inner,
                                    const Target& sub, const DeviceRecord& record) {
  std::array<std::uint8_t, kRequestFrameSize> frame{};
  const int n = BuildRequestFrame(inner, sub, record, frame);
  // The I/O system sends its own preambles and check byte: the embedded request runs
  // from the delimiter to the last data byte.
  const int embedded = n - static_cast<int>(kRequestPreambles) - 3;
  // n <= 0 means `inner` gave no frame; an embedded length above SubDeviceParams::kMax would not
  // fit p.frame.
  if (n <= 0 || embedded <= 0 || embedded > static_cast<int>(SubDeviceParams::kMax))
    return std::nullopt;
  SubDeviceParams p;
  p.card = path.card;
  p.channel = path.channel;
  p.preambles = path.preambles;
  // Starting past the preambles puts the delimiter at p.frame[0], where ExpectedAnswer looks for
  // it.
  std::copy_n(frame.begin() + kRequestPreambles, embedded, p.frame.begin());
  p.size = static_cast<std::uint8_t>(embedded);
  return Request(77, p);
}

namespace {
// The address length of a delimiter: five bytes for the long form.
int AddressLength(std::uint8_t delimiter) {
  return (delimiter & 0x80) ? 5 : 1;
}
}  // namespace

int SubDeviceAnswerLength(const std::uint8_t* data, int held) {
  const int at = kEmbeddedFrameAt;
  if (held < at + 1) return 0;
  const int a = AddressLength(data[at]);
  // The byte count follows the delimiter, address and command bytes: offset 5 in a short frame
  // (2+1+1+1), 9 in a long one (2+1+5+1).
  const int countAt = at + 1 + a + 1;
  if (held <= countAt) return 0;
  const int whole = countAt + 1 + data[countAt];
  // A count of at least 2 keeps the response code at countAt + 1 inside the data; a short answer
  // with count 3, for example, must be held as exactly 9 bytes.
  return whole == held && data[countAt] >= 2 ? whole : 0;
}

EmbeddedExpect ExpectedAnswer(const SubDeviceParams& sent) {
  EmbeddedExpect e;
  e.card = sent.card;
  e.channel = sent.channel;
  const std::uint8_t* f = sent.frame.data();
  e.longFrame = (f[0] & 0x80) != 0;
  const int a = AddressLength(f[0]);
  std::copy_n(f + 1, a, e.address.begin());
  // Only the low six bits of a short address are the polling address, and CheckSubDeviceAnswer
  // compares them that way.
  if (!e.longFrame) e.address[0] &= 0x3F;
  e.command = f[1 + a];
  return e;
}

EmbeddedCheck CheckSubDeviceAnswer(const std::uint8_t* data, int held, const EmbeddedExpect& expect,
                                   ResponseClass& rc) {
  // Checked first, so every index read below lies within `held`.
  if (SubDeviceAnswerLength(data, held) == 0) return EmbeddedCheck::kCount;
  if (data[0] != expect.card || data[1] != expect.channel) return EmbeddedCheck::kWrongPath;
  const std::uint8_t* f = data + kEmbeddedFrameAt;
  if ((f[0] & 0x07) != 6) return EmbeddedCheck::kWrongForm;  // not a device's answer
  const bool longFrame = (f[0] & 0x80) != 0;
  if (longFrame != expect.longFrame) return EmbeddedCheck::kWrongForm;
  const int a = AddressLength(f[0]);
  // The master and burst-mode bits of the first address byte say how the device
  // talks, not who it is.
  const bool same = longFrame ? (f[1] & 0x3F) == (expect.address[0] & 0x3F) &&
                                    std::equal(f + 2, f + 6, expect.address.begin() + 1)
                              : (f[1] & 0x3F) == expect.address[0];
  if (!same) return EmbeddedCheck::kWrongAddress;
  if (f[1 + a] != expect.command) return EmbeddedCheck::kWrongCommand;
  const std::uint8_t count = f[2 + a];
  rc = ClassifyResponse(f[3 + a]);
  const bool mustFit =
      rc == ResponseClass::kSuccess || (expect.command == 0 && rc == ResponseClass::kWarning);
  if (mustFit && !AnswerLengthFits(expect.command, count)) return EmbeddedCheck::kCount;
  if (rc == ResponseClass::kWarning && !AnswerLengthFits(expect.command, 0))
    return EmbeddedCheck::kWrongCommand;
  return EmbeddedCheck::kOk;
}

}  // namespace hart
