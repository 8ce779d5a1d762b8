// A command's own options and the numbers in them, read by the command-line reader
// quillon-sim shares.
#include "Cli.h"
#include "Options.h"

namespace cli {

bool ParsedArgs::Has(const std::string& name) const {
  return Get(name) != nullptr;
}

const std::string* ParsedArgs::Get(const std::string& name) const {
  const std::string* found = nullptr;
  for (const auto& [key, value] : options) {
    if (key == name) found = &value;
  }
  return found;
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs& out, std::string& error) {
  std::vector<cmdline::OptionSpec> shapes{{"help", cmdline::Arity::kFlag}};
  for (const auto& spec : specs) {
    shapes.push_back({spec.name, spec.takesValue ? cmdline::Arity::kValue : cmdline::Arity::kFlag});
  }
  std::vector<cmdline::Item> items;
  // Plain arguments may start with a minus (a negative offset), so "-5" is not an option.
  const bool read = cmdline::Scan(args, shapes, {}, items, error);
  // What came before a fault still counts: "--help --bogus" shows the help.
  out = ParsedArgs{};
  for (auto& item : items) {
    if (item.kind == cmdline::Item::Kind::kPlain) {
      out.positional.push_back(std::move(item.value));
    } else if (item.kind == cmdline::Item::Kind::kOption && item.name == "help") {
      out.help = true;
    } else if (item.kind == cmdline::Item::Kind::kOption) {
      out.options.emplace_back(std::move(item.name), std::move(item.value));
    }
  }
  return read;
}

bool ParseLong(const std::string& text, long& value) {
  return cmdline::ToInteger(text, value);
}

bool ParseDouble(const std::string& text, double& value) {
  return cmdline::ToNumber(text, value);
}

}  // namespace cli
