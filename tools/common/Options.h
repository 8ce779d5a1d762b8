// Command lines as quillon-sim and quillon-cli take them: "--name value",
// "--name=value", flags, options whose value may be left out, and numbers checked
// against their range with a message a technician can act on. Plain C++, no Qt.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

enum class Arity {
  kFlag,      // --name; "--name=x" is refused
  kValue,     // --name VALUE or --name=VALUE
  kOptional,  // --name or --name=VALUE; the next argument is never taken
};

struct OptionSpec {
  std::string_view name;  // without the leading dashes
  Arity arity;
};

// How a program reads what is not one of its options.
struct Rules {
  bool shortHelp = true;     // "-h" stands for "--help"
  bool endOfOptions = true;  // "--" makes every later argument a plain argument
  bool keepUnknown = false;  // an unknown option is handed back instead of refused
};

// One argument, or an option with its value, in the order given.
struct Item {
  enum class Kind { kOption, kPlain, kUnknown, kEndOfOptions };
  Kind kind = Kind::kPlain;
  std::string name;  // kOption: the name without dashes
  std::string value;
  bool hasValue = false;
  std::string raw;  // the argument as typed (for an option, the one with its name)
};

// Splits `args` into items. False with a one-line `error` for an unknown option
// (unless kept), a missing value or a value given to a flag.
bool Scan(const std::vector<std::string>& args, std::span<const OptionSpec> specs,
          const Rules& rules, std::vector<Item>& items, std::string& error);

// Whole numbers: decimal with an optional sign; with `hex`, also 0x followed by
// hexadecimal digits. No blanks, no octal: "010" is ten.
bool ToInteger(std::string_view text, long& out, bool hex = false);
// Finite decimal numbers such as "-12.5" or "1e3".
bool ToNumber(std::string_view text, double& out);

// "invalid value 'TEXT' for --NAME", with ": WHY" when a reason is given.
std::string InvalidValue(std::string_view name, std::string_view text, std::string_view why = {});

// A whole number from `lo` to `hi`; false with `error` naming the range.
bool ReadInteger(std::string_view name, std::string_view text, long lo, long hi, long& out,
                 std::string& error, bool hex = false);
// A number from `lo` to `hi` (either may be infinite: no bound on that side); false
// with `error` naming the range.
bool ReadNumber(std::string_view name, std::string_view text, double lo, double hi, double& out,
                std::string& error);

// The pieces of "A,B,C" (an empty text is one empty piece).
std::vector<std::string> Split(std::string_view text, char separator);

}  // namespace cmdline
