/*
 * Answers the engine's questions about a command by its number. A 256-slot index, built once from
 * the table, turns each number into its row, and the window, length, build and parse functions all
 * go through that one look-up. BuildRequestFrame asks the row's builder for the data bytes, then
 * wraps them in preambles, delimiter, address, command, byte count, check byte and two trailing
 * preambles. ParseAnswer finds the data inside an accepted answer frame and hands it to the row's
 * parser. The index is a function-local static, so it is built on first use and only read after
 * that.
 */
#include "CommandTable.h"

#include <algorithm>
#include <cstring>

#include "Encodings.h"
#include "Frame.h"

namespace hart {

void RequestData::Raw(const void* p, std::size_t n) {
  std::memcpy(bytes.data() + size, p, n);
  size += n;
}

void RequestData::Float(float v) {
  const auto w = FloatToWire(v);
  Raw(w.data(), w.size());
}

// A float needs four held bytes from `at`. With held 5, offset 1 reads bytes 1-4; with held 4,
// `to` keeps its old value.
void AnswerView::Float(int at, float& to) const {
  if (Has(at + 4)) to = FloatFromWire(data + at);
}

void AnswerView::Byte(int at, std::uint8_t& to) const {
  if (Has(at + 1)) to = data[at];
}

namespace {

// Row of each command number, 0 for none: the receive thread looks a command up for
// every candidate frame, so the look-up is one load.
struct Index {
  // Stores i + 1 so that the zero of an unlisted number stays apart from row 0. A row number fits
  // in one byte while the table has at most 255 rows.
  std::array<std::uint8_t, 256> row{};  // row + 1
  Index() {
    const auto table = CommandTable();
    for (std::size_t i = 0; i < table.size(); ++i)
      row[table[i].number] = static_cast<std::uint8_t>(i + 1);
  }
};

const Index& TheIndex() {
  static const Index index;
  return index;
}

// Frame offsets of a request: ten preambles, delimiter at 10, then the address.
constexpr std::size_t kPreambles = kRequestPreambles;

}  // namespace

const CommandEntry* FindCommand(int command) {
  if (command < 0 || command > 255) return nullptr;
  const std::uint8_t row = TheIndex().row[static_cast<std::size_t>(command)];
  return row ? &CommandTable()[row - 1u] : nullptr;
}

int TxWindowMs(int command) {
  const CommandEntry* e = FindCommand(command);
  return e ? e->txWindowMs : kDefaultTxWindowMs;
}

int RxWindowMs(int command) {
  const CommandEntry* e = FindCommand(command);
  return e ? e->rxWindowMs : kDefaultRxWindowMs;
}

bool AnswerLengthFits(std::uint8_t command, std::uint8_t byteCount) {
  const CommandEntry* e = FindCommand(command);
  if (!e || !e->parse) return false;  // no parser: the answer is always rejected
  return byteCount == 0 || (byteCount >= e->count.min && byteCount <= e->count.max);
}

bool BuildRequestData(const Request& request, const DeviceRecord& record, RequestData& data) {
  const CommandEntry* e = FindCommand(request.command);
  data.size = 0;
  return e && e->build && e->build(record, request, data);
}

bool RequestComplete(const Request& request, const DeviceRecord& record) {
  RequestData data;
  return BuildRequestData(request, record, data);
}

bool ShortFrameCommand(std::uint8_t command) {
  const CommandEntry* e = FindCommand(command);
  return e && e->shortFrame;
}

int BuildRequestFrame(const Request& request, const Target& target, const DeviceRecord& record,
                      std::array<std::uint8_t, kRequestFrameSize>& frame) {
  const CommandEntry* e = FindCommand(request.command);
  RequestData data;
  if (!BuildRequestData(request, record, data)) return 0;
  // No device has answered at the target yet: there is nobody to address.
  if (!e->shortFrame && !target.longAddress) return 0;
  // `e` cannot be null here, because BuildRequestData returns false when there is no row.
  const int command = request.command;
  std::fill_n(frame.begin(), kPreambles, hartframe::kPreamble);
  std::size_t at = kPreambles;
  if (e->shortFrame) {
    frame[at++] = hartframe::kMasterShort;
    // Six bits of address: 0-15 on every loop, up to 63 on HART 6 and 7.
    frame[at++] = static_cast<std::uint8_t>(0x80 + (target.pollingAddress & 0x3F));
  } else {
    frame[at++] = hartframe::kMasterLong;
    for (std::uint8_t b : *target.longAddress) frame[at++] = b;
  }
  frame[at++] = static_cast<std::uint8_t>(command);
  frame[at++] = static_cast<std::uint8_t>(data.size);
  std::copy_n(data.bytes.begin(), data.size, frame.begin() + static_cast<std::ptrdiff_t>(at));
  at += data.size;
  // The check byte covers the delimiter through the last data byte, not the preambles. Command 0
  // has four bytes under it at 10-13, its check byte at 14, and the function returns 17.
  frame[at] = hartframe::XorChecksum(frame.data() + kPreambles, at - kPreambles);
  frame[at + 1] = hartframe::kPreamble;
  frame[at + 2] = hartframe::kPreamble;
  return static_cast<int>(at + 3);
}

bool ParseAnswer(std::uint8_t command, const std::uint8_t* frame, DeviceRecord& record) {
  const CommandEntry* e = FindCommand(command);
  if (!e || !e->parse) return false;
  AnswerView v;
  v.frame = frame;
  v.longFrame = frame[0] == hartframe::kSlaveLong;
  if (v.longFrame == e->shortFrame) return false;
  // The delimiter, the address of 1 or 5 bytes, command, byte count and two status bytes come
  // before the data. So data starts at 6 in a short frame and at 10 in a long one, with the count
  // at 3 or 7.
  const int a = v.longFrame ? 5 : 1;
  const std::uint8_t count = frame[2 + a];
  v.data = frame + 5 + a;
  // held leaves out the two status bytes, so count 7 gives 5 data bytes. A count below 2 gives
  // none rather than a negative length.
  v.held = count >= 2 ? count - 2 : 0;
  return e->parse(record, v);
}

}  // namespace hart
