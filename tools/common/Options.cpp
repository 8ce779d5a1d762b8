/*
 * Turns argument vectors into Items against a table of option specs, and reads numbers strictly.
 * ToInteger and ToNumber do the parsing. ReadInteger and ReadNumber add a range check and the
 * message a technician sees. Split cuts comma lists. Scan reports errors through its return value
 * and `error`; it never throws.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

namespace cmdline {

namespace {

const OptionSpec* Find(std::span<const OptionSpec> specs, std::string_view name) {
  for (const auto& spec : specs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool IsOption(const std::string& arg) {
  // "--" alone is too short to be an option, so with endOfOptions off Scan keeps it as a plain
  // argument. Single-dash arguments are plain too.
  return arg.size() > 2 && arg.compare(0, 2, "--") == 0;
}

// A leading '+' is allowed, but not before another sign.
bool StripPlus(std::string_view& text) {
  if (text.empty()) return false;
  if (text.front() == '+') {
    text.remove_prefix(1);
    // Refuses "+", "+-5" and "++5". A lone leading '+' is removed because from_chars accepts none.
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  }
  return true;
}

std::string Shown(double value) {
  std::ostringstream out;
  // Default stream formatting: 0.5 shows as "0.5", 1e7 as "1e+07".
  out << value;
  return out.str();
}

}  // namespace

bool Scan(const std::vector<std::string>& args, std::span<const OptionSpec> specs,
          const Rules& rules, std::vector<Item>& items, std::string& error) {
  items.clear();
  bool plainOnly = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    Item item;
    item.raw = arg;
    // After "--", every argument is plain, including "-h" and "--name".
    if (plainOnly) {
      item.value = arg;
      items.push_back(std::move(item));
      continue;
    }
    if (rules.endOfOptions && arg == "--") {
      plainOnly = true;
      item.kind = Item::Kind::kEndOfOptions;
      items.push_back(std::move(item));
      continue;
    }
    std::string name;
    // "-h" is checked before IsOption because it has only one dash.
    if (rules.shortHelp && arg == "-h") {
      name = "help";
    } else if (IsOption(arg)) {
      name = arg.substr(2);
    } else {
      item.value = arg;
      items.push_back(std::move(item));
      continue;
    }
    // The split is at the first '=': "--port=A=B" gives name "port" and value "A=B".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      item.value = name.substr(eq + 1);
      item.hasValue = true;
      name.resize(eq);
    }
    const OptionSpec* spec = Find(specs, name);
    if (!spec) {
      // A kept unknown option keeps its '=' value. It never takes the next argument, because its
      // arity is unknown.
      if (!rules.keepUnknown) {
        error = "unknown option '--" + name + "'";
        return false;
      }
      item.kind = Item::Kind::kUnknown;
      item.name = std::move(name);
      items.push_back(std::move(item));
      continue;
    }
    if (spec->arity == Arity::kFlag && item.hasValue) {
      error = "option '--" + name + "' takes no value";
      return false;
    }
    // A kValue option without '=' takes the next argument whatever it is: "--port --json" gives
    // the value "--json".
    if (spec->arity == Arity::kValue && !item.hasValue) {
      if (i + 1 >= args.size()) {
        error = "option '--" + name + "' needs a value";
        return false;
      }
      item.value = args[++i];
      item.hasValue = true;
    }
    // A kOptional option without '=' keeps hasValue false, and the next argument stays a separate
    // item.
    item.kind = Item::Kind::kOption;
    item.name = std::move(name);
    items.push_back(std::move(item));
  }
  return true;
}

bool ToInteger(std::string_view text, long& out, bool hex) {
  if (!StripPlus(text)) return false;
  // The sign comes after any stripped '+'. With `hex`, "-0x1F" gives digits "1F" in base 16: 31,
  // so -31.
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  int base = 10;
  // The size test keeps "0x" alone in base 10, where the 'x' then fails the whole-text check.
  if (hex && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  // from_chars takes a minus sign only in decimal, and never a second sign.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return false;
  unsigned long magnitude = 0;
  const char* end = digits.data() + digits.size();
  const auto result = std::from_chars(digits.data(), end, magnitude, base);
  if (result.ec != std::errc() || result.ptr != end) return false;
  // The negative limit is |LONG_MIN| computed in unsigned arithmetic. With a 64-bit long,
  // 9223372036854775808 is accepted only with a minus sign.
  const unsigned long limit =
      negative ? 0UL - static_cast<unsigned long>(std::numeric_limits<long>::min())
               : static_cast<unsigned long>(std::numeric_limits<long>::max());
  if (magnitude > limit) return false;
  // Unsigned negation, then conversion to long, yields -magnitude, including LONG_MIN, by C++20's
  // modular conversion.
  out = negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
  return true;
}

bool ToNumber(std::string_view text, double& out) {
  if (!StripPlus(text)) return false;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // isfinite rejects "inf" and "nan", which from_chars would accept. An out-of-range text fails
  // through ec.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return false;
  out = value;
  return true;
}

std::string InvalidValue(std::string_view name, std::string_view text, std::string_view why) {
  std::string message = "invalid value '";
  message.append(text).append("' for --").append(name);
  if (!why.empty()) message.append(": ").append(why);
  return message;
}

bool ReadInteger(std::string_view name, std::string_view text, long lo, long hi, long& out,
                 std::string& error, bool hex) {
  long value = 0;
  // Both bounds are inclusive. Unreadable and out-of-range text get the same message, e.g.
  // "invalid value '16' for --address: a whole number from 0 to 15".
  if (!ToInteger(text, value, hex) || value < lo || value > hi) {
    error = InvalidValue(name, text,
                         "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return false;
  }
  out = value;
  return true;
}

bool ReadNumber(std::string_view name, std::string_view text, double lo, double hi, double& out,
                std::string& error) {
  double value = 0;
  if (!ToNumber(text, value) || value < lo || value > hi) {
    std::string range;
    // An infinite hi is tested first, so with both bounds infinite the "at least" wording is used.
    if (std::isinf(hi)) {
      range = "a number of at least " + Shown(lo);
    } else if (std::isinf(lo)) {
      range = "a number of at most " + Shown(hi);
    } else {
      range = "a number from " + Shown(lo) + " to " + Shown(hi);
    }
    error = InvalidValue(name, text, range);
    return false;
  }
  out = value;
  return true;
}

// "a,,b" gives three pieces with an empty middle one. A trailing separator gives a trailing empty
// piece.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    const auto at = text.find(separator);
    // When no separator is left, substr with npos takes the rest, and that piece ends the loop.
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace cmdline
