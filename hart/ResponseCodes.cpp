/*
 * Turns the first status byte of a HART answer into the action the master takes and into words,
 * and names commands by number. ClassifyResponse sorts codes; ResponseCodeText and CommandName
 * search constant tables and fall back to generic texts. Those keyed texts go through a TextLookup
 * (Look) into formats filled by Fill, which CommandLabel, ReasonText, RefusalMessage,
 * WarningMessage and DelayedProgressText build on. AllKeyedTexts gathers every key used here, so
 * its literal sentence entries must stay identical to the formats written out in those functions.
 */
#include "ResponseCodes.h"

namespace hart {

namespace {

// One meaning of a response code. Since `command` is an int, -1 never equals any uint8_t command,
// so common entries are reached only by ResponseCodeText's second pass.
struct CodeText {
  int command;  // -1: the common meaning
  std::uint8_t code;
  KeyedText text;
};

// Common meanings first; a command's own meaning, where HART gives one, wins over
// them. Codes 8-15 and 24-31 mean something different for each command.
constexpr CodeText kCodeTexts[] = {
    {-1, 1, {"rc1", "Undefined error"}},
    {-1, 2, {"rc2", "Invalid selection"}},
    {-1, 3, {"rc3", "Passed parameter too large"}},
    {-1, 4, {"rc4", "Passed parameter too small"}},
    {-1, 5, {"rc5", "Too few data bytes received"}},
    {-1, 6, {"rc6", "Device-specific command error"}},
    {-1, 7, {"rc7", "In write protect mode"}},
    {-1, 16, {"rc16", "Access restricted"}},
    {-1, 32, {"rc32", "Device busy"}},
    {-1, 33, {"rc33", "Delayed response initiated"}},
    {-1, 34, {"rc34", "Delayed response running"}},
    {-1, 35, {"rc35", "Delayed response dead"}},
    {-1, 36, {"rc36", "Delayed response conflict"}},
    {-1, 64, {"rc64", "Command not implemented"}},
    {6, 2, {"rc6_2", "Invalid polling address selection"}},
    {6, 12, {"rc6_12", "Invalid mode selection"}},
    {34, 8, {"rc34_8", "Warning: set to nearest possible value"}},
    {35, 9, {"rc35_9", "Lower range value too high"}},
    {35, 10, {"rc35_10", "Lower range value too low"}},
    {35, 11, {"rc35_11", "Upper range value too high"}},
    {35, 12, {"rc35_12", "Upper range value too low"}},
    {35, 13, {"rc35_13", "Upper and lower range values out of limits"}},
    {35, 14, {"rcSpanSmall", "Warning: span too small, accuracy may be impaired"}},
    {35, 18, {"rc35_18", "Invalid units code"}},
    {35, 29, {"rcInvalidSpan", "Invalid span"}},
    {36, 9, {"rcProcessHigh", "Applied process too high"}},
    {36, 10, {"rcProcessLow", "Applied process too low"}},
    {36, 14, {"rcSpanSmall", "Warning: span too small, accuracy may be impaired"}},
    {36, 29, {"rcInvalidSpan", "Invalid span"}},
    {37, 9, {"rcProcessHigh", "Applied process too high"}},
    {37, 10, {"rcProcessLow", "Applied process too low"}},
    {37, 14, {"rc37_14", "Warning: the new lower range value pushed the upper range value over its limit"}},
    {37, 29, {"rcInvalidSpan", "Invalid span"}},
    {40, 11, {"rcMultidrop", "In multidrop mode: the loop current cannot be set"}},
    {45, 9, {"rcNotFixed", "Not in fixed current mode"}},
    {45, 11, {"rcMultidrop", "In multidrop mode: the loop current cannot be set"}},
    {46, 9, {"rcNotFixed", "Not in fixed current mode"}},
    {46, 11, {"rcMultidrop", "In multidrop mode: the loop current cannot be set"}},
};

// Returned for any code with bit 7 set, whatever its low bits hold.
constexpr KeyedText kCommunicationError = {
    "rcCommError", "The device received a damaged request (parity, framing or overrun error)"};
// Fallbacks for codes without a table entry: the warning text when ClassifyResponse calls the code
// a warning, the error text otherwise.
constexpr KeyedText kOtherWarning = {"rcWarning", "Warning"};
constexpr KeyedText kOtherError = {"rcOther", "Command-specific error"};

struct NameText {
  std::uint8_t command;
  KeyedText text;
};

// HART's names of its universal and common-practice commands (0-127) and of the family's
// device-specific commands this tool sends, in number order.
constexpr NameText kNames[] = {
    {0, {"cmd0", "Read unique identifier"}},
    {1, {"cmd1", "Read primary variable"}},
    {2, {"cmd2", "Read loop current and percent of range"}},
    {3, {"cmd3", "Read dynamic variables and loop current"}},
    {6, {"cmd6", "Write polling address"}},
    {7, {"cmd7", "Read loop configuration"}},
    {8, {"cmd8", "Read dynamic variable classifications"}},
    {9, {"cmd9", "Read device variables with status"}},
    {11, {"cmd11", "Read unique identifier associated with tag"}},
    {12, {"cmd12", "Read message"}},
    {13, {"cmd13", "Read tag, descriptor and date"}},
    {14, {"cmd14", "Read primary variable sensor information"}},
    {15, {"cmd15", "Read output information"}},
    {16, {"cmd16", "Read final assembly number"}},
    {17, {"cmd17", "Write message"}},
    {18, {"cmd18", "Write tag, descriptor and date"}},
    {19, {"cmd19", "Write final assembly number"}},
    {20, {"cmd20", "Read long tag"}},
    {21, {"cmd21", "Read unique identifier associated with long tag"}},
    {22, {"cmd22", "Write long tag"}},
    {31, {"cmd31", "Expanded command"}},
    {33, {"cmd33", "Read device variables"}},
    {34, {"cmd34", "Write damping value"}},
    {35, {"cmd35", "Write range values"}},
    {36, {"cmd36", "Set upper range value"}},
    {37, {"cmd37", "Set lower range value"}},
    {38, {"cmd38", "Reset configuration changed flag"}},
    {39, {"cmd39", "EEPROM control"}},
    {40, {"cmd40", "Enter or exit fixed current mode"}},
    {41, {"cmd41", "Perform self test"}},
    {42, {"cmd42", "Device reset"}},
    {43, {"cmd43", "Set primary variable zero"}},
    {44, {"cmd44", "Write primary variable units"}},
    {45, {"cmd45", "Trim loop current zero"}},
    {46, {"cmd46", "Trim loop current gain"}},
    {47, {"cmd47", "Write primary variable transfer function"}},
    {48, {"cmd48", "Read additional device status"}},
    {49, {"cmd49", "Write primary variable transducer serial number"}},
    {50, {"cmd50", "Read dynamic variable assignments"}},
    {51, {"cmd51", "Write dynamic variable assignments"}},
    {52, {"cmd52", "Set device variable zero"}},
    {53, {"cmd53", "Write device variable units"}},
    {54, {"cmd54", "Read device variable information"}},
    {55, {"cmd55", "Write device variable damping value"}},
    {56, {"cmd56", "Write device variable transducer serial number"}},
    {57, {"cmd57", "Read unit tag, descriptor and date"}},
    {58, {"cmd58", "Write unit tag, descriptor and date"}},
    {59, {"cmd59", "Write number of response preambles"}},
    {60, {"cmd60", "Read analog channel and percent of range"}},
    {61, {"cmd61", "Read dynamic variables and primary variable analog channel"}},
    {62, {"cmd62", "Read analog channels"}},
    {63, {"cmd63", "Read analog channel information"}},
    {64, {"cmd64", "Write analog channel additional damping value"}},
    {65, {"cmd65", "Write analog channel range values"}},
    {66, {"cmd66", "Enter or exit fixed analog channel mode"}},
    {67, {"cmd67", "Trim analog channel zero"}},
    {68, {"cmd68", "Trim analog channel gain"}},
    {69, {"cmd69", "Write analog channel transfer function"}},
    {70, {"cmd70", "Read analog channel endpoint values"}},
    {71, {"cmd71", "Lock device"}},
    {72, {"cmd72", "Squawk"}},
    {73, {"cmd73", "Find device"}},
    {74, {"cmd74", "Read I/O system capabilities"}},
    {75, {"cmd75", "Poll sub-device"}},
    {76, {"cmd76", "Read lock device state"}},
    {77, {"cmd77", "Send command to sub-device"}},
    {78, {"cmd78", "Read aggregated commands"}},
    {79, {"cmd79", "Write device variable"}},
    {80, {"cmd80", "Read device variable trim points"}},
    {81, {"cmd81", "Read device variable trim guidelines"}},
    {82, {"cmd82", "Write device variable trim point"}},
    {83, {"cmd83", "Reset device variable trim"}},
    {84, {"cmd84", "Read sub-device identity summary"}},
    {85, {"cmd85", "Read I/O channel statistics"}},
    {86, {"cmd86", "Read sub-device statistics"}},
    {87, {"cmd87", "Write I/O system master mode"}},
    {88, {"cmd88", "Write I/O system retry count"}},
    {89, {"cmd89", "Set real-time clock"}},
    {90, {"cmd90", "Read real-time clock"}},
    {91, {"cmd91", "Read trend configuration"}},
    {92, {"cmd92", "Write trend configuration"}},
    {93, {"cmd93", "Read trend"}},
    {94, {"cmd94", "Read I/O system client-side communication statistics"}},
    {95, {"cmd95", "Read device communication statistics"}},
    {96, {"cmd96", "Read synchronous action"}},
    {97, {"cmd97", "Configure synchronous action"}},
    {98, {"cmd98", "Read command action"}},
    {99, {"cmd99", "Configure command action"}},
    {100, {"cmd100", "Write primary variable alarm code"}},
    {101, {"cmd101", "Read sub-device to burst message map"}},
    {102, {"cmd102", "Map sub-device to burst message"}},
    {103, {"cmd103", "Write burst period"}},
    {104, {"cmd104", "Write burst trigger"}},
    {105, {"cmd105", "Read burst mode configuration"}},
    {106, {"cmd106", "Flush delayed responses"}},
    {107, {"cmd107", "Write burst device variables"}},
    {108, {"cmd108", "Write burst mode command number"}},
    {109, {"cmd109", "Burst mode control"}},
    {110, {"cmd110", "Read all dynamic variables"}},
    {111, {"cmd111", "Transfer service control"}},
    {112, {"cmd112", "Transfer service"}},
    {113, {"cmd113", "Catch device variable"}},
    {114, {"cmd114", "Read caught device variable"}},
    {115, {"cmd115", "Read event notification summary"}},
    {116, {"cmd116", "Write event notification bit mask"}},
    {117, {"cmd117", "Write event notification timing"}},
    {118, {"cmd118", "Event notification control"}},
    {119, {"cmd119", "Acknowledge event notification"}},
    {146, {"cmd146", "Read sensor setup"}},
    {147, {"cmd147", "Read display and alarm setup"}},
    {162, {"cmd162", "Read software version"}},
    {186, {"cmd186", "Write sensor setup"}},
    {187, {"cmd187", "Write display and alarm setup"}},
};

// The fallback for command numbers of 128 and above that kNames does not list.
constexpr KeyedText kOtherCommand = {"cmdOther", "Device-specific command"};
// A number below 128 HART has given no command.
constexpr KeyedText kReservedCommand = {"cmdReserved", "Reserved command"};

// Replaces %1..%9 in `format` with `args`.
std::string Fill(const std::string& format, std::initializer_list<std::string> args) {
  // Scans one character at a time; only a single digit follows '%', so "%10" yields the first
  // argument followed by a literal '0'.
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A '%' not followed by 1-9, or at the very end, is copied as it stands.
    if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
      const auto n = static_cast<std::size_t>(format[i + 1] - '1');
      // A placeholder with no matching argument is dropped: "%3" with two arguments yields
      // nothing.
      if (n < args.size()) out += *(args.begin() + n);
      // Skips the digit as well, so "%1" never shows up in the output.
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

// An empty lookup (no function set) gives the English text; otherwise the lookup decides and
// receives the English as its fallback.
std::string Look(const TextLookup& lookup, const KeyedText& t) {
  return lookup ? lookup(t.key, t.english) : std::string(t.english);
}

}  // namespace

std::string FillText(const std::string& format, std::initializer_list<std::string> args) {
  return Fill(format, args);
}

std::string LookText(const TextLookup& lookup, const KeyedText& t) {
  return Look(lookup, t);
}

// Bit 7 is tested first, so 0x82 is a retry and not an invalid selection; the rest are exact
// values.
ResponseClass ClassifyResponse(std::uint8_t code) {
  if (code & kCommunicationErrorBit) return ResponseClass::kRetry;
  if (code == 0) return ResponseClass::kSuccess;
  if (code == kBusy) return ResponseClass::kRetry;
  // 35 (delayed response dead) is not among these; it falls through to kRefused.
  if (code == 33 || code == 34) return ResponseClass::kDelayed;
  if (code == 36) return ResponseClass::kConflict;
  // Codes 24-27, 30 and 31 are warnings although the table gives them no text; any of them (and 8
  // or 14 without an entry) ends up as kOtherWarning.
  if (code == 8 || code == 14 || (code >= 24 && code <= 27) || code == 30 || code == 31)
    return ResponseClass::kWarning;
  return ResponseClass::kRefused;
}

// Two passes, so a command's own entry wins wherever it stands in the table. Example: command 6,
// code 2 gives "Invalid polling address selection"; command 17, code 2 finds no own entry and gets
// the common "Invalid selection".
KeyedText ResponseCodeText(std::uint8_t command, std::uint8_t code) {
  if (code & kCommunicationErrorBit) return kCommunicationError;
  for (const CodeText& t : kCodeTexts) {
    if (t.command == command && t.code == code) return t.text;
  }
  for (const CodeText& t : kCodeTexts) {
    if (t.command < 0 && t.code == code) return t.text;
  }
  // Example: command 34, code 9 has no entry; 9 classifies as refused, so the text is kOtherError.
  // Command 17, code 8 classifies as a warning and gets kOtherWarning.
  return ClassifyResponse(code) == ResponseClass::kWarning ? kOtherWarning : kOtherError;
}

// Linear search over kNames; the first match wins.
KeyedText CommandName(std::uint8_t command) {
  for (const NameText& n : kNames) {
    if (n.command == command) return n.text;
  }
  // Example: 4 lies below 128 and is unlisted, so it is reserved; 200 is unlisted and gets the
  // device-specific text.
  return command < 128 ? kReservedCommand : kOtherCommand;
}

// The list can hold one key several times (rcSpanSmall, rcInvalidSpan and others are shared
// between commands), so a check built on it should tolerate duplicates.
std::vector<KeyedText> AllKeyedTexts() {
  std::vector<KeyedText> all = {kCommunicationError, kOtherWarning, kOtherError, kOtherCommand,
                                kReservedCommand,
                                kDeviceBusyText, kDamagedRequestsText, kDelayedDeadText,
                                kDelayedTimeoutText, kDelayedRunningText, kDelayedConflictText,
                                {"strRefused", "The device refused command %1: %2."},
                                {"strWarning", "Command %1 was carried out with a warning: %2."},
                                {"strResponseCode", "%1 (response code %2)"},
                                {"strCommandLabel", "%1 (%2)"}};
  // Every table entry is added, including those that ResponseCodeText never reaches.
  for (const CodeText& t : kCodeTexts) all.push_back(t.text);
  for (const NameText& n : kNames) all.push_back(n.text);
  return all;
}

// Ignores the key; its signature fits TextLookup, so it can be passed wherever a lookup is
// expected.
std::string EnglishText(const char*, const char* english) {
  return english;
}

// Example: command 35 gives "35 (Write range values)". The number comes first and the name is
// looked up in the same language as the format.
std::string CommandLabel(std::uint8_t command, const TextLookup& lookup) {
  const KeyedText format = {"strCommandLabel", "%1 (%2)"};
  return Fill(Look(lookup, format), {std::to_string(command), Look(lookup, CommandName(command))});
}

// Example: command 35, code 9 gives "Lower range value too high (response code 9)".
std::string ReasonText(std::uint8_t command, std::uint8_t code, const TextLookup& lookup) {
  const KeyedText format = {"strResponseCode", "%1 (response code %2)"};
  return Fill(Look(lookup, format), {Look(lookup, ResponseCodeText(command, code)), std::to_string(code)});
}

// Example: command 35, code 9 gives "The device refused command 35 (Write range values): Lower
// range value too high (response code 9)."
std::string RefusalMessage(std::uint8_t command, std::uint8_t code, const TextLookup& lookup) {
  const KeyedText format = {"strRefused", "The device refused command %1: %2."};
  return Fill(Look(lookup, format), {CommandLabel(command, lookup), ReasonText(command, code, lookup)});
}

// %1 takes the command label and %2 the seconds passed in.
std::string DelayedProgressText(std::uint8_t command, std::uint8_t code, int seconds,
                                const TextLookup& lookup) {
  // Only 36 selects the conflict text; every other code, 33 and 34 included, gets the running
  // text.
  const KeyedText& t = code == 36 ? kDelayedConflictText : kDelayedRunningText;
  return Fill(Look(lookup, t), {CommandLabel(command, lookup), std::to_string(seconds)});
}

// Built like RefusalMessage with the "strWarning" format. Example: command 34, code 8 gives
// "Command 34 (Write damping value) was carried out with a warning: Warning: set to nearest
// possible value (response code 8)."
std::string WarningMessage(std::uint8_t command, std::uint8_t code, const TextLookup& lookup) {
  const KeyedText format = {"strWarning", "Command %1 was carried out with a warning: %2."};
  return Fill(Look(lookup, format), {CommandLabel(command, lookup), ReasonText(command, code, lookup)});
}

}  // namespace hart
