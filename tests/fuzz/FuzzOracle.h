// What an accepted answer must be, written out again from the frame layout and the
// commands' answer lengths without the engine's own tables, for the fuzz targets'
// checks: a command must never be reported done from a frame that is too short, of
// the wrong form or from another address.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <span>
#include <vector>

#include "CommandTable.h"

namespace fuzzoracle {

// The commands the fuzzers send, with the byte count of a complete answer (status
// bytes included); 0 = any length, -14 = at least 14.
struct Answer {
  std::uint8_t command;
  int byteCount;
};

// clang-format off
inline constexpr Answer kAnswers[] = {
    {0, -14},  {1, 7},    {2, 10},   {3, 0},    {6, 0},    {12, 26},  {13, 23},  {14, 18},
    {15, 0},   {16, 5},   {17, 26},  {18, 23},  {19, 5},   {34, 6},   {35, 11},  {36, 2},
    {37, 2},   {40, 6},   {42, 2},   {45, 6},   {46, 6},   {140, 10}, {141, 7},  {142, 6},
    {143, 21}, {144, 14}, {145, 6},  {146, 14}, {147, 5},  {148, 4},  {150, 7},  {152, 36},
    {153, 36}, {160, 3},  {161, 6},  {162, 9},  {163, 2},  {164, 2},  {180, 10}, {181, 7},
    {182, 6},  {183, 21}, {184, 7},  {185, 6},  {186, 14}, {187, 5},  {188, 4},  {190, 7},
    {192, 37}, {194, 6},
    // 3 carries one to four dynamic variables and 6 one byte on HART 5, two on HART
    // 6/7: the parsers' target checks both. Any maker's device: loop configuration,
    // device variables with status, long tag, change counter, additional status.
    {7, 4},    {9, 0},    {20, 34},  {22, 34},  {38, 0},   {48, 0},
};
// clang-format on
inline constexpr std::size_t kAnswerCount = sizeof kAnswers / sizeof kAnswers[0];

// The byte count of the shortest carried-out answer HART publishes for a command whose
// length varies: 3 the loop current and the PV with its unit, 6 (HART 5) the polling
// address, 9 the extended device status and one slot of eight bytes, 48 one byte of
// device-specific status; the rest the two status bytes alone.
inline int ShortestAnswer(const Answer& answer) {
  if (answer.byteCount > 0) return answer.byteCount;
  if (answer.byteCount < 0) return -answer.byteCount;
  switch (answer.command) {
    case 3: return 11;
    case 6: return 3;
    case 9: return 11;
    case 48: return 3;
    default: return 2;
  }
}

// A request of `command` with values its layout takes: a write goes out only with them.
inline hart::Request RequestFor(std::uint8_t command) {
  using R = hart::Request;
  switch (command) {
    case 6: return R::WritePollingAddress(3);
    case 17: return R::WriteMessage("FUZZ");
    case 18: return R::WriteTagDescriptorDate("TT", "FUZZ", 2024, 6, 1);
    case 19: return R::WriteFinalAssembly("12AB");
    case 22: return R::WriteLongTag("fuzz");
    case 34: return R::WriteDamping(1.0f);
    case 35: return R::WriteRange("°C", 100.0f, 0.0f);
    case 40: return R::FixCurrent(12.0f);
    case 45: return R::TrimZero(4.0f);
    case 46: return R::TrimGain(20.0f);
    case 186: return R::WriteSensorSetup({});
    case 187: return R::WriteDisplay(0, 1, 0);
    default: break;
  }
  // The family's raw requests: as many bytes as the layout takes.
  const DeviceRecord record;
  if (hart::RequestComplete(R(command), record)) return R(command);
  const std::array<std::uint8_t, hart::RawParams::kMax> bytes{};
  for (std::size_t n = 1; n <= bytes.size(); ++n) {
    R raw = R::Raw(command, std::span(bytes.data(), n));
    if (hart::RequestComplete(raw, record)) return raw;
  }
  return R(command);
}

inline bool IsWarning(std::uint8_t code) {
  return code == 8 || code == 14 || (code >= 24 && code <= 27) || code == 30 || code == 31;
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Checks the frame a command was reported done from. `frame` starts at its
// delimiter; `longAddress` is the address the request went to (command 0: the
// polling address in [0]).
inline void CheckDoneFrom(const std::uint8_t* frame, std::size_t held, const Answer& answer,
                          const std::array<std::uint8_t, 5>& address) {
  const bool longForm = answer.command != 0;
  Check(frame[0] == (longForm ? 0x86 : 0x06), "done from a frame of the wrong form");
  const std::size_t a = longForm ? 5 : 1;
  if (longForm) {
    Check((frame[1] & 0x3F) == (address[0] & 0x3F), "done from another manufacturer");
    for (std::size_t i = 1; i < 5; ++i) Check(frame[1 + i] == address[i], "done from another device");
  } else {
    Check((frame[1] & 0x3F) == address[0], "done from another polling address");
  }
  Check(frame[1 + a] == answer.command, "done from an answer to another command");
  const std::size_t count = frame[2 + a];
  Check(count >= 2, "done from a frame without status bytes");
  Check(3 + a + count + 1 <= held, "done from a frame longer than the bytes stored");
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < 4 + a + count; ++i) x ^= frame[i];
  Check(x == 0, "done from a frame with a bad check byte");
  const std::uint8_t code = frame[3 + a];
  Check(code == 0 || IsWarning(code), "done from a refusal, a busy or a communication error");
  if (answer.byteCount < 0)
    Check(count >= static_cast<std::size_t>(-answer.byteCount), "done from a short identity");
  if (code == 0) {
    if (answer.byteCount > 0) Check(count == static_cast<std::size_t>(answer.byteCount), "done from a frame too short or too long");
  }
}

}  // namespace fuzzoracle
