/*
 * Builds a device's answer frame and finds a master's request in a byte stream; both share
 * XorChecksum. The checksum covers the bytes from the delimiter to the last data byte. Because of
 * that, the XOR of a received frame including its checksum byte is zero, which is the check
 * FindRequest makes. FindRequest only reports through its outputs, and the caller drops `consumed`
 * bytes before scanning again.
 */
#include "Frame.h"

namespace hartframe {

std::uint8_t XorChecksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < length; ++i) x ^= bytes[i];
  return x;
}

std::vector<std::uint8_t> BuildResponse(bool longFrame, const std::array<std::uint8_t, 5>& address,
                                        std::uint8_t command, std::uint8_t responseCode,
                                        std::uint8_t deviceStatus,
                                        const std::vector<std::uint8_t>& data, int preambles,
                                        int byteCount) {
  // A negative preamble count writes no preambles. `start` marks the delimiter so the checksum
  // leaves out the preambles.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(preambles < 0 ? 0 : preambles), kPreamble);
  const std::size_t start = out.size();
  out.push_back(longFrame ? kSlaveLong : kSlaveShort);
  const int addressLength = longFrame ? 5 : 1;
  for (int i = 0; i < addressLength; ++i) out.push_back(address[static_cast<std::size_t>(i)]);
  out.push_back(command);
  // A non-negative byteCount is written as given, even when it does not match data. The default of
  // data size plus 2 counts the response code and the device status byte.
  out.push_back(static_cast<std::uint8_t>(byteCount < 0 ? data.size() + 2 : byteCount));
  out.push_back(responseCode);
  out.push_back(deviceStatus);
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(XorChecksum(out.data() + start, out.size() - start));
  return out;
}

ScanResult FindRequest(const std::uint8_t* bytes, std::size_t length, Request& out,
                       std::size_t& consumed) {
  consumed = 0;
  std::size_t i = 0;
  for (;;) {
    // A start is two or more preamble bytes followed by a master's delimiter.
    while (i < length && bytes[i] != kPreamble) ++i;
    std::size_t run = i;
    while (run < length && bytes[run] == kPreamble) ++run;
    if (run >= length) {
      // Keep the trailing preamble bytes: the delimiter may still come.
      consumed = i;
      return ScanResult::kNeedMore;
    }
    const std::uint8_t delimiter = bytes[run];
    // A single preamble, or a delimiter from a slave, is not a start. Scanning resumes after that
    // delimiter byte, and everything up to it may be discarded.
    if (run - i < 2 || (delimiter != kMasterShort && delimiter != kMasterLong)) {
      i = run + 1;
      consumed = i;
      continue;
    }
    const bool longFrame = delimiter == kMasterLong;
    const std::size_t addressLength = longFrame ? 5 : 1;
    // The header is the delimiter, 1 or 5 address bytes, the command and the byte count. For
    // example, in FF FF 02 80 00 00 82, run is 2, headerEnd is 6 and frameEnd is 7.
    const std::size_t headerEnd = run + 1 + addressLength + 2;  // command and byte count
    if (headerEnd > length) {
      consumed = i;
      return ScanResult::kNeedMore;
    }
    const std::size_t dataLength = bytes[headerEnd - 1];
    const std::size_t frameEnd = headerEnd + dataLength + 1;
    if (frameEnd > length) {
      consumed = i;
      return ScanResult::kNeedMore;
    }
    consumed = frameEnd;
    // XORing the checksum byte in gives zero for a valid frame: 02^80^00^00^82 = 0. Since consumed
    // is already set to frameEnd, a bad frame is dropped whole.
    if (XorChecksum(bytes + run, frameEnd - run) != 0) return ScanResult::kBadChecksum;
    out.longFrame = longFrame;
    out.address = {};
    for (std::size_t k = 0; k < addressLength; ++k) out.address[k] = bytes[run + 1 + k];
    out.command = bytes[headerEnd - 2];
    out.data.assign(bytes + headerEnd, bytes + headerEnd + dataLength);
    return ScanResult::kFound;
  }
}

}  // namespace hartframe
