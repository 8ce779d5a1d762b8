/*
 * Pulls burst frames out of received bytes and reads their data into the device record.
 * FindBurstFrame looks for a 0x01 or 0x81 delimiter after two preambles, waits until the whole
 * frame has arrived, checks its XOR byte and tells the caller how much of the buffer is used up.
 * ReadBurstFrame then hands a found frame to its command's answer parser.
 */
#include "Burst.h"

#include <algorithm>

#include "CommandTable.h"
#include "Frame.h"

namespace hart {

bool FindBurstFrame(const std::uint8_t* bytes, std::size_t length, BurstFrame& out,
                    std::size_t& consumed) {
  // With no frame found, all but the last two bytes may go, since those two could be the preambles
  // of a frame that starts next.
  consumed = length > 2 ? length - 2 : 0;  // two preambles may start the next one
  for (std::size_t i = 2; i < length; ++i) {
    const std::uint8_t d = bytes[i];
    // Masking bit 7 lets both 0x01 (short) and 0x81 (long) through.
    if ((d & 0x7F) != 0x01 || bytes[i - 1] != hartframe::kPreamble ||
        bytes[i - 2] != hartframe::kPreamble)
      continue;
    // A long frame carries a five-byte address, a short one a single byte.
    const std::size_t a = (d & 0x80) ? 5 : 1;
    // The byte count follows delimiter, address and command, at i+2+a: i+3 in a short frame, i+7
    // in a long one.
    if (i + 2 + a >= length) {
      consumed = i - 2;  // its header is still coming
      return false;
    }
    // The frame is delimiter, address, command, count, data and check byte. A short frame with
    // count 4 is 4+1+4 = 9 bytes; the largest, long with count 255, is 264 bytes, the size of
    // BurstFrame::bytes.
    const std::size_t whole = bytes[i + 2 + a] + a + 4;
    if (i + whole > length) {
      // The preambles are kept, so the frame is found again once the rest arrives.
      consumed = i - 2;
      return false;
    }
    // XOR over the whole frame, check byte included, is zero for a good frame. Fewer than two data
    // bytes leave no room for the status bytes. A bad candidate is skipped and the scan goes on.
    if (hartframe::XorChecksum(bytes + i, whole) != 0 || bytes[i + 2 + a] < 2) continue;
    std::copy_n(bytes + i, whole, out.bytes.begin());
    out.length = static_cast<int>(whole);
    consumed = i + whole;
    return true;
  }
  return false;
}

bool ReadBurstFrame(const BurstFrame& frame, DeviceRecord& record) {
  // The command's parser reads the answer form of the same layout.
  BurstFrame answer = frame;
  // The answer delimiter keeps the burst frame's address form, long or short.
  answer.bytes[0] = (frame.bytes[0] & 0x80) ? hartframe::kSlaveLong : hartframe::kSlaveShort;
  const int a = (frame.bytes[0] & 0x80) ? 5 : 1;
  // The count sits after delimiter, address and command, and the first status byte follows it.
  const std::uint8_t count = frame.bytes[static_cast<std::size_t>(2 + a)];
  if (frame.bytes[static_cast<std::size_t>(3 + a)] != 0 &&
      (frame.bytes[static_cast<std::size_t>(3 + a)] & 0x80))
    return false;  // a communication error has no data
  // The count is checked against what the command's answer needs before any parser reads the
  // bytes.
  if (!AnswerLengthFits(answer.command(), count)) return false;
  return ParseAnswer(answer.command(), answer.bytes.data(), record);
}

}  // namespace hart
