// The shared command-line reader: the forms an option takes, what is refused and
// why, and numbers at the ends of their ranges.
#include <gtest/gtest.h>

#include <climits>

#include "Options.h"

namespace {

using cmdline::Arity;
using cmdline::Item;
using Kind = cmdline::Item::Kind;

// One option of each arity: port must take a value, trace and help take none, and silent may take
// one.
constexpr cmdline::OptionSpec kSpecs[] = {
    {"port", Arity::kValue},
    {"trace", Arity::kFlag},
    {"silent", Arity::kOptional},
    {"help", Arity::kFlag},
};

// Items as one line of text, e.g. "port=COM1 trace plain:-5 end", or "error: ...".
std::string Read(const std::vector<std::string>& args, cmdline::Rules rules = {}) {
  // Scan fills items up to the first refusal and sets error; here a refusal returns only the
  // message.
  std::vector<Item> items;
  std::string error;
  if (!cmdline::Scan(args, kSpecs, rules, items, error)) return "error: " + error;
  std::string text;
  for (const Item& item : items) {
    if (!text.empty()) text += ' ';
    switch (item.kind) {
      case Kind::kOption:
        // hasValue tells "--port=" (printed as port=) apart from an option with no value at all.
        text += item.name + (item.hasValue ? "=" + item.value : "");
        break;
      case Kind::kPlain:
        text += "plain:" + item.value;
        break;
      case Kind::kUnknown:
        // raw keeps the argument as typed, value included.
        text += "unknown:" + item.raw;
        break;
      case Kind::kEndOfOptions:
        text += "end";
        break;
    }
  }
  return text;
}

TEST(CommandLineReader, FormsOfOptionsAndPlainArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* items;
  };
  // Each case gives the arguments and the items as Read prints them.
  const Case cases[] = {
      {{}, ""},
      {{"--port", "COM1"}, "port=COM1"},
      {{"--port=COM1"}, "port=COM1"},
      {{"--port="}, "port="},                   // an empty value is given, not missing
      {{"--port", "--trace"}, "port=--trace"},  // a value may look like an option
      {{"--port=a=b"}, "port=a=b"},             // only the first '=' splits
      {{"--port", "A", "--port", "B"}, "port=A port=B"},
      {{"--trace"}, "trace"},
      {{"--silent"}, "silent"},
      {{"--silent=first"}, "silent=first"},
      {{"--silent", "first"}, "silent plain:first"},  // an optional value is never the next word
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"get", "-5", "-", "-x"}, "plain:get plain:-5 plain:- plain:-x"},
      {{"--", "--trace", "-h"}, "end plain:--trace plain:-h"},
      {{"--trace", "--", "--"}, "trace end plain:--"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.args), c.items) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineReader, RefusalsSayWhichOptionAndWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // A refusal names the option as typed, dashes included, and says whether a value is missing or
  // not allowed.
  const Case cases[] = {
      {{"--bogus"}, "error: unknown option '--bogus'"},
      {{"--bogus=1"}, "error: unknown option '--bogus'"},
      {{"--Port=x"}, "error: unknown option '--Port'"},  // names are exact
      {{"---port=x"}, "error: unknown option '---port'"},
      {{"--port"}, "error: option '--port' needs a value"},
      {{"--trace", "--port"}, "error: option '--port' needs a value"},
      {{"--trace=yes"}, "error: option '--trace' takes no value"},
      {{"--trace="}, "error: option '--trace' takes no value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.args), c.error) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineReader, RulesForWhatTheProgramDoesNotKnow) {
  // keepUnknown passes an unknown option on as an item instead of refusing it.
  const cmdline::Rules keep{.keepUnknown = true};
  // An unknown option goes on as typed, and never takes the next word with it.
  EXPECT_EQ(Read({"--to", "3", "--trace"}, keep), "unknown:--to plain:3 trace");
  EXPECT_EQ(Read({"--to=3"}, keep), "unknown:--to=3");
  // Known options are still checked.
  EXPECT_EQ(Read({"--bogus", "--port"}, keep), "error: option '--port' needs a value");

  // With shortHelp and endOfOptions off, -h and -- are ordinary plain words.
  const cmdline::Rules strict{.shortHelp = false, .endOfOptions = false};
  EXPECT_EQ(Read({"-h", "--"}, strict), "plain:-h plain:--");
}

TEST(CommandLineReader, ItemsBeforeARefusalAreKept) {
  std::vector<Item> items;
  std::string error;
  // --help and x are read before --bogus stops the scan; --trace after it is never looked at.
  EXPECT_FALSE(cmdline::Scan({"--help", "x", "--bogus", "--trace"}, kSpecs, {}, items, error));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "help");
  EXPECT_EQ(items[1].value, "x");
}

TEST(CommandLineReader, WholeNumbers) {
  struct Case {
    const char* text;
    bool hex;
    bool ok;
    long value;
  };
  // The hex flag only allows a 0x or 0X prefix, with a sign before it but never after; a leading
  // zero never means octal, so "010" gives 10 and "08" gives 8. Values one past LONG_MAX or
  // LONG_MIN, and 0x8000000000000000, are refused rather than wrapped.
  const Case cases[] = {
      {"0", false, true, 0},
      {"15", false, true, 15},
      {"+15", false, true, 15},
      {"-15", false, true, -15},
      {"010", false, true, 10},  // never octal
      {"08", true, true, 8},
      {"0x1F", true, true, 31},
      {"0X1f", true, true, 31},
      {"-0x10", true, true, -16},
      {"0x1F", false, false, 0},
      {"0x", true, false, 0},
      {"0x-1", true, false, 0},
      {"0x+1", true, false, 0},
      {"", false, false, 0},
      {"+", false, false, 0},
      {"-", false, false, 0},
      {"+-1", false, false, 0},
      {"--1", false, false, 0},
      {" 1", false, false, 0},
      {"1 ", false, false, 0},
      {"1.0", false, false, 0},
      {"1e3", false, false, 0},
      {"12abc", false, false, 0},
      {"9223372036854775807", false, true, LONG_MAX},
      {"-9223372036854775808", false, true, LONG_MIN},
      {"9223372036854775808", false, false, 0},
      {"-9223372036854775809", false, false, 0},
      {"0x8000000000000000", true, false, 0},
      {"99999999999999999999999", false, false, 0},
  };
  for (const auto& c : cases) {
    // No case expects -12345, so it shows whether a refused text wrote anything.
    long value = -12345;
    EXPECT_EQ(cmdline::ToInteger(c.text, value, c.hex), c.ok) << '"' << c.text << '"';
    const long expected = c.ok ? c.value : -12345;  // a refused text leaves the value alone
    EXPECT_EQ(value, expected) << c.text;
  }
}

TEST(CommandLineReader, DecimalNumbers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Infinity, NaN and values that overflow to infinity are refused, as are hex, a comma for the
  // point and trailing units; a bare point on either side of the digits is accepted.
  const Case cases[] = {
      {"0", true, 0},      {"-12.5", true, -12.5}, {"+3.75", true, 3.75}, {"1e3", true, 1000},
      {".5", true, 0.5},   {"5.", true, 5},        {"", false, 0},        {"+", false, 0},
      {"+-1", false, 0},   {"nan", false, 0},      {"inf", false, 0},     {"-inf", false, 0},
      {"1e999", false, 0}, {"0x10", false, 0},     {"1,5", false, 0},     {" 1", false, 0},
      {"4mA", false, 0},
  };
  for (const auto& c : cases) {
    // -1 marks an untouched value, since no accepted case gives -1.
    double value = -1;
    EXPECT_EQ(cmdline::ToNumber(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : -1) << c.text;
  }
}

TEST(CommandLineReader, RangesAreInclusiveAndNamedInTheMessage) {
  long n = 0;
  std::string error;
  // Both ends count: 2 and 20 are accepted, 21 and 1 are refused, and the message states the
  // range.
  EXPECT_TRUE(cmdline::ReadInteger("preambles", "2", 2, 20, n, error));
  EXPECT_TRUE(cmdline::ReadInteger("preambles", "20", 2, 20, n, error));
  EXPECT_EQ(n, 20);
  EXPECT_FALSE(cmdline::ReadInteger("preambles", "21", 2, 20, n, error));
  EXPECT_EQ(error, "invalid value '21' for --preambles: a whole number from 2 to 20");
  EXPECT_FALSE(cmdline::ReadInteger("preambles", "1", 2, 20, n, error));
  // The last argument allows hex; 0x80000000 is 2147483648, one past 0x7FFFFFFF, so it is refused.
  EXPECT_FALSE(cmdline::ReadInteger("seed", "0x80000000", 0, 0x7FFFFFFF, n, error, true));
  EXPECT_EQ(n, 20) << "a refused value leaves the last good one";

  double x = 0;
  EXPECT_TRUE(cmdline::ReadNumber("damping", "32", 0, 32, x, error));
  EXPECT_FALSE(cmdline::ReadNumber("damping", "32.001", 0, 32, x, error));
  EXPECT_EQ(error, "invalid value '32.001' for --damping: a number from 0 to 32");
  // An infinite bound drops that end from the message, leaving "at least" or "at most".
  const double none = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(cmdline::ReadNumber("temperature", "-273.16", -273.15, none, x, error));
  EXPECT_EQ(error, "invalid value '-273.16' for --temperature: a number of at least -273.15");
  EXPECT_FALSE(cmdline::ReadNumber("offset", "9", -none, 5, x, error));
  EXPECT_EQ(error, "invalid value '9' for --offset: a number of at most 5");
}

TEST(CommandLineReader, ListsKeepTheirEmptyPieces) {
  EXPECT_EQ(cmdline::Split("0,3,15", ','), (std::vector<std::string>{"0", "3", "15"}));
  // An empty text gives one empty piece, and a trailing separator gives an empty last piece.
  EXPECT_EQ(cmdline::Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(cmdline::Split("1,", ','), (std::vector<std::string>{"1", ""}));
}

}  // namespace
