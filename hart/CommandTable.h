// Everything the engine knows about a command, in one row: its transmit and response
// windows, the byte count a carried-out answer must have, how its request's data is
// laid out from the request's parameters and how its answer is read into the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "DeviceRecord.h"
#include "Request.h"
#include "Target.h"

namespace hart {

// Data bytes of a request (after the byte count), as a builder lays them out.
struct RequestData {
  // A request frame is at most 60 bytes: 18 of header and 3 of checksum and trailing
  // preambles leave 39 for data.
  static constexpr std::size_t kMax = 39;
  std::array<std::uint8_t, kMax> bytes{};
  std::size_t size = 0;

  void Byte(std::uint8_t b) { bytes[size++] = b; }
  void Raw(const void* p, std::size_t n);
  void Float(float v);
};

// An accepted answer as a parser reads it: data bytes after the two status bytes.
// A field beyond what the frame holds keeps its value (a warning's answer, or
// command 15's, may be short).
struct AnswerView {
  const std::uint8_t* frame = nullptr;  // from the delimiter
  bool longFrame = true;
  const std::uint8_t* data = nullptr;
  int held = 0;  // data bytes the frame really holds

  bool Has(int end) const { return end <= held; }
  void Float(int at, float& to) const;
  void Byte(int at, std::uint8_t& to) const;
};

// Lays out the request data from the request's parameters; the record is read only
// for what the device told us (its protocol revision, its change counter). False when
// the request lacks the parameters its command needs: nothing goes out then.
using RequestBuilder = bool (*)(const DeviceRecord& record, const Request& request,
                                RequestData& data);
// Reads the answer into the record; false when it is not the device's answer
// (command 0 from another polling address).
using AnswerParser = bool (*)(DeviceRecord& record, const AnswerView& answer);

// The byte count (status bytes included) of a carried-out answer, inclusive range.
struct AnswerCount {
  std::uint8_t min = 0;
  std::uint8_t max = 0;
};
constexpr AnswerCount Exactly(std::uint8_t n) { return {n, n}; }
constexpr AnswerCount AtLeast(std::uint8_t n) { return {n, 255}; }
constexpr AnswerCount AnyCount() { return {0, 255}; }

struct CommandEntry {
  std::uint8_t number;
  const char* role;
  int txWindowMs;  // the modem stays keyed this long
  int rxWindowMs;  // the answer is waited for this long after
  AnswerCount count;
  RequestBuilder build;  // nullptr: no request layout, nothing goes on the line
  AnswerParser parse;    // nullptr: no answer is ever taken
  bool shortFrame;       // addressed by polling address (command 0 alone)
};

// Windows of numbers the table does not list, or lists without a window of their
// own: 250 ms keyed covers a request of up to 27 bytes at 1200 baud, and 500 ms is
// the common response window.
inline constexpr int kDefaultTxWindowMs = 250;
inline constexpr int kDefaultRxWindowMs = 500;
// Preamble bytes ahead of every request.
inline constexpr std::size_t kRequestPreambles = 10;

// The rows, in ascending command number.
std::span<const CommandEntry> CommandTable();
// The row of `command`, or nullptr.
const CommandEntry* FindCommand(int command);

int TxWindowMs(int command);
int RxWindowMs(int command);
// Whether a carried-out answer to `command` may carry `byteCount` (status bytes
// included); 0 asks only whether the command has a parser at all.
bool AnswerLengthFits(std::uint8_t command, std::uint8_t byteCount);

// The request's data bytes; false for a number without a request layout or a request
// without the parameters its command needs.
bool BuildRequestData(const Request& request, const DeviceRecord& record, RequestData& data);
// Whether `request` can go out at all (its command has a layout and it carries the
// parameters the layout needs).
bool RequestComplete(const Request& request, const DeviceRecord& record);

// Builds the whole request frame into `frame`: preambles, delimiter, address (the
// target's polling address for command 0, its long address otherwise), command, byte
// count, data, checksum and two trailing preambles. Returns its length; 0 when
// BuildRequestData would be false, or when the target has no long address for a
// command that needs one.
inline constexpr std::size_t kRequestFrameSize = 60;
int BuildRequestFrame(const Request& request, const Target& target, const DeviceRecord& record,
                      std::array<std::uint8_t, kRequestFrameSize>& frame);
// Whether `command` goes out in the short frame (to a polling address).
bool ShortFrameCommand(std::uint8_t command);

// Reads the answer frame (complete, from its delimiter) to `command` into the
// record; false when the command has no parser or the parser turned it away.
bool ParseAnswer(std::uint8_t command, const std::uint8_t* frame, DeviceRecord& record);

}  // namespace hart
