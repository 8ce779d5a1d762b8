// What the first status byte of an answer means, as HART defines it: how the master
// must act on it, and the words for it. Texts are keys of the language files'
// [String] section with an English fallback, like the field device status
// (DeviceStatus.h), so the window and the command line say the same words.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace hart {

// How a master acts on an answer's response code.
enum class ResponseClass {
  kSuccess,   // 0: carried out
  kWarning,   // carried out, with something to tell (8, 14, 24-27, 30, 31)
  kRetry,     // the device saw a communication error (bit 7) or was busy (32): send again
  kRefused,   // any other code: not carried out; sending again would only repeat it
  kDelayed,   // 33, 34: the device took the request and works on it: ask again, identically
  kConflict,  // 36: it works on another master's request: ask again later
};

inline constexpr std::uint8_t kCommunicationErrorBit = 0x80;
inline constexpr std::uint8_t kBusy = 32;
// The device dropped a request it had started on (its delayed response is dead).
inline constexpr std::uint8_t kDelayedDead = 35;

ResponseClass ClassifyResponse(std::uint8_t code);

struct KeyedText {
  const char* key;      // language-file key; empty when the text has none
  const char* english;  // used where the language file has no text
};

// The words for `code` as an answer to `command`: the command's own meaning where
// HART gives the code one for that command, the common meaning otherwise. A
// communication error names its first error bit.
KeyedText ResponseCodeText(std::uint8_t command, std::uint8_t code);

// The command's name ("Write range values"); a key of its own per command the tool
// sends, and a generic text for any other number.
KeyedText CommandName(std::uint8_t command);

// Looks a key up in the language in use; returns `english` when it has no text.
using TextLookup = std::function<std::string(const char* key, const char* english)>;

// The sentence for a refusal or a warning ("strRefused" / "strWarning"), with the
// command's number and name, the reason and the code filled in.
std::string RefusalMessage(std::uint8_t command, std::uint8_t code, const TextLookup& lookup);
std::string WarningMessage(std::uint8_t command, std::uint8_t code, const TextLookup& lookup);
// The reason alone: "Lower range value too high (response code 9)".
std::string ReasonText(std::uint8_t command, std::uint8_t code, const TextLookup& lookup);
// "command 35 (Write range values)".
std::string CommandLabel(std::uint8_t command, const TextLookup& lookup);

// A command that ended without being carried out although the device answered.
inline constexpr KeyedText kDeviceBusyText = {
    "strDeviceBusy",
    "The device answered busy to every request for command %1 and did not carry it out. "
    "Wait until it has finished what it is doing, then try again."};
inline constexpr KeyedText kDamagedRequestsText = {
    "strDamagedRequests",
    "The device answered, but received every request for command %1 damaged (%2). Check "
    "the modem and the line: loop load, noise on the loop, a second modem or handheld "
    "talking at the same time."};

inline constexpr KeyedText kDelayedDeadText = {
    "strDelayedDead",
    "The device started on command %1 but dropped it before it was done: it was not carried "
    "out. Try again."};
inline constexpr KeyedText kDelayedTimeoutText = {
    "strDelayedTimeout",
    "The device was still working on command %1 after %2 s; it may yet carry it out. Read "
    "the value back before you try again."};
// Shown while the device works on a request it answered with a delayed response.
inline constexpr KeyedText kDelayedRunningText = {
    "strDelayedRunning", "The device is carrying out command %1 (%2 s)..."};
inline constexpr KeyedText kDelayedConflictText = {
    "strDelayedConflict",
    "The device is busy with another master's request; command %1 waits (%2 s)..."};

// The progress text while command `command` waits on a delayed response `code`.
std::string DelayedProgressText(std::uint8_t command, std::uint8_t code, int seconds,
                                const TextLookup& lookup);

// Every keyed text of this file (codes, command names, sentences), for the check
// that both language files carry them.
std::vector<KeyedText> AllKeyedTexts();

// `format` with %1..%9 replaced by `args`; and the text of `t` by `lookup` (none: English).
std::string FillText(const std::string& format, std::initializer_list<std::string> args);
std::string LookText(const TextLookup& lookup, const KeyedText& t);

// English only, for lookups that have no language file.
std::string EnglishText(const char* key, const char* english);

}  // namespace hart
