// quillon-cli: the command-line companion of the Quillon window.
#include <QCoreApplication>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Cli.h"
#include "CliChecks.h"
#include "CliHistory.h"
#include "CliSeveral.h"
#include "CliTable.h"
#include "CliTrace.h"
#include "DeviceInfo.h"
#include "Language.h"
#include "Options.h"
#include "Settings.h"

#ifndef QUILLON_VERSION
// Fallback text printed by --version when the build defines no version.
#define QUILLON_VERSION "0"
#endif

namespace {

using namespace cli;

// The language the window uses: messages read in the technician's language.
void ChooseLanguage() {
  // The stored "Language" setting chooses among the language files found beside the program. The
  // qualified ::ChooseLanguage is the global function, not this one, so there is no recursion.
  const LanguageFiles files = FindLanguageFiles(GetProgramDir());
  QString stored;
  ReadRegString(QStringLiteral("Language"), stored);
  SelectLanguageFile(files, ::ChooseLanguage(files, stored));
}

void Print(const Result& result, const Outcome& outcome, bool json) {
  if (json) {
    // A successful list result is printed as the bare JSON array. Anything else, failures
    // included, is printed as the object from ResultJson. Either is one compact line.
    const QByteArray text =
        result.asList && outcome.status == kDone
            ? QJsonDocument(result.list).toJson(QJsonDocument::Compact)
            : QJsonDocument(ResultJson(result, outcome)).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
  } else {
    std::fputs(ResultLines(result).c_str(), stdout);
  }
  std::fflush(stdout);
  // The failure message goes to stderr after the result, so stdout holds only the result.
  if (outcome.status != kDone) std::fprintf(stderr, "quillon-cli: %s\n", outcome.message.c_str());
}

// A loop whose primary master is a control system or a multiplexer: the settings'
// "MasterRole" or --secondary make us its secondary master.
bool SecondaryMaster(const Globals& g) {
  QString role;
  // A missing or unreadable "MasterRole" setting counts as primary unless --secondary was given.
  // The role match ignores case.
  return g.secondary || (ReadRegString(QStringLiteral("MasterRole"), role) &&
                         role.compare(QStringLiteral("secondary"), Qt::CaseInsensitive) == 0);
}

int Fail(const Outcome& outcome, bool json) {
  Print(Result{}, outcome, json);
  // Only usage errors about something unknown get the pointer to the help.
  if (outcome.status == kUsage && outcome.message.find("unknown") != std::string::npos)
    std::fputs("Try 'quillon-cli --help' for more information.\n", stderr);
  // The outcome's status doubles as the exit code.
  return outcome.status;
}

// The program's own options stand anywhere before a "--"; the first plain argument
// is the command, and whatever the program does not know goes on to it.
struct CommandLine {
  std::string command;
  std::vector<std::string> rest;
  bool help = false;  // asked before any command
  bool version = false;
  std::string addressText;
};

Outcome ReadCommandLine(const std::vector<std::string>& args, Globals& g, CommandLine& line) {
  using cmdline::Arity;
  using Kind = cmdline::Item::Kind;
  // The program's own options. With keepUnknown, Scan hands other options back as kUnknown items,
  // so a command's options pass through to it.
  static constexpr cmdline::OptionSpec kGlobal[] = {
      {"port", Arity::kValue},       {"address", Arity::kValue}, {"trace", Arity::kFlag},
      {"trace-file", Arity::kValue}, {"json", Arity::kFlag},     {"help", Arity::kFlag},
      {"database", Arity::kValue},   {"secondary", Arity::kFlag}, {"version", Arity::kFlag},
      {"key-file", Arity::kValue},   {"allow-hart-ip-v1", Arity::kFlag}, {"device", Arity::kValue}};
  std::vector<cmdline::Item> items;
  std::string error;
  // A Scan error is reported only after the loop. The items read before it are still handled, so a
  // message such as "--port needs a name" from an earlier item wins.
  const bool read = cmdline::Scan(args, kGlobal, {.keepUnknown = true}, items, error);
  bool literal = false;
  for (const auto& item : items) {
    // After "--" nothing counts as an option, not even a known name.
    const bool option = item.kind == Kind::kOption && !literal;
    if (option && item.name == "port") {
      if (item.value.empty()) return {kUsage, "--port needs a name"};
      g.port = item.value;
      // Each --port is collected. g.port ends up holding the last one given.
      g.ports.push_back(item.value);
    } else if (option && item.name == "address") {
      line.addressText = item.value;
    } else if (option && item.name == "trace") {
      g.trace = true;
    } else if (option && item.name == "trace-file") {
      if (item.value.empty()) return {kUsage, "--trace-file needs a file name"};
      g.traceFile = item.value;
    } else if (option && item.name == "database") {
      if (item.value.empty()) return {kUsage, "--database needs an address"};
      g.database = item.value;
    } else if (option && item.name == "json") {
      g.json = true;
    } else if (option && item.name == "secondary") {
      g.secondary = true;
    } else if (option && item.name == "device" && !line.command.empty()) {
      // After the command it is that command's own option ('history --device TAG').
      line.rest.push_back(item.raw);
      // For "--device TAG", Scan already took TAG as the value, so it is put back as its own
      // argument. For "--device=TAG", raw already carries it.
      if (item.raw.find('=') == std::string::npos) line.rest.push_back(item.value);
    } else if (option && item.name == "device") {
      if (item.value.empty()) return {kUsage, "--device needs a unique id, tag or card/channel"};
      g.device = item.value;
    } else if (option && item.name == "version" && line.command.empty()) {
      line.version = true;
    } else if (option && item.name == "key-file") {
      if (item.value.empty()) return {kUsage, "--key-file needs a file name"};
      g.keyFile = item.value;
    } else if (option && item.name == "allow-hart-ip-v1") {
      g.hartIpVersion1 = true;
    } else if (option && line.command.empty()) {
      line.help = true;
    } else if (item.kind == Kind::kEndOfOptions) {
      // The "--" itself is kept in rest, so the command's own parse also stops reading options
      // there.
      literal = true;
      line.rest.push_back(item.raw);
    } else if (literal || !line.command.empty()) {
      line.rest.push_back(item.raw);
    } else if (item.raw.rfind('-', 0) == 0) {
      return {kUsage, "unknown option '" + item.raw + "'"};
    } else {
      // The first plain argument is the command. Later ones fall into rest through the branch
      // above.
      line.command = item.raw;
    }
  }
  if (!read) return {kUsage, error};
  return {kDone, {}};
}

// A device command on the one port given (or the stored one).
int RunOnOnePort(const Subcommand& c, const ParsedArgs& parsed, const Globals& g) {
  const std::string command = c.name;
  Result result;
  // The command line and then the database option are checked before anything is opened.
  Outcome outcome = CheckDeviceCommand(command, parsed);
  if (outcome.status == kDone) outcome = CheckDatabaseOption(g);
  if (outcome.status != kDone) return Fail(outcome, g.json);
  CTrace trace;
  std::string traceError;
  // The trace file is opened before the port, so a trace file that cannot be written stops the run
  // before the device is touched.
  if (!trace.Start(g.trace, g.traceFile, g.json, traceError))
    return Fail({kFileFailed, traceError}, g.json);
  CSession session;
  // Security and the HART-IP trace hook are set before Open, so the handshake is traced from its
  // first step.
  outcome = ApplyHartIpSecurity(g, session);
  if (outcome.status != kDone) return Fail(outcome, g.json);
  // A HART-IP session's messages and handshake from its first step on.
  if (trace.active()) session.SetHartIpTrace([&trace](const std::string& line) { trace.Line(line); });
  outcome = session.Open(g.port);
  if (outcome.status != kDone) return Fail(outcome, g.json);
  // The secondary-master role is set after the port opens and before the command sends anything.
  if (SecondaryMaster(g)) session.hart().SetPrimaryMaster(false);
  trace.Attach(session.hart());
  CHistoryHook history(g);
  history.Attach(session);
  outcome = RunDeviceCommand(command, parsed, g, session, result);
  // Additional status is added only after a command that succeeded. History's Finish gets the
  // outcome either way.
  if (outcome.status == kDone) AddAdditionalStatus(command, session, result);
  history.Finish(command, parsed, outcome, session, result);
  // Tracing stops and the file is flushed before the answer status is added and the result
  // printed.
  trace.Detach();
  AddAnswerStatus(session, result);
  Print(result, outcome, g.json);
  return outcome.status;
}

int RunCommand(const Subcommand& c, const ParsedArgs& parsed, const Globals& g) {
  if (c.local) {
    Result result;
    bool wroteStdout = false;
    const Outcome outcome = c.local(parsed, g, result, wroteStdout);
    // A local command that succeeded and printed its own answer gets nothing more. On failure,
    // Print still reports the outcome.
    if (wroteStdout && outcome.status == kDone) return kDone;
    Print(result, outcome, g.json);
    return outcome.status;
  }
  // Zero or one --port takes the single-port path.
  if (g.ports.size() <= 1) return RunOnOnePort(c, parsed, g);
  std::vector<ParsedArgs> perPort;
  // For several ports, CheckSeveralPorts builds one ParsedArgs per port, then the database option
  // is checked. Either failure stops the run before any port is opened.
  Outcome outcome = CheckSeveralPorts(c, parsed, g, perPort);
  if (outcome.status == kDone) outcome = CheckDatabaseOption(g);
  if (outcome.status != kDone) return Fail(outcome, g.json);
  return RunOnEveryPort(c, perPort, g, SecondaryMaster(g));
}

}  // namespace

int main(int argc, char** argv) {
  Globals g;
  CommandLine line;
  // argv + 1 skips the program name.
  const Outcome read = ReadCommandLine({argv + 1, argv + argc}, g, line);
  // --version before any command is answered before the Qt application is made or a language
  // chosen. It is answered only when the line read without error.
  if (read.status == kDone && line.version && line.command.empty()) {
    std::printf("quillon-cli %s\n", QUILLON_VERSION);
    return kDone;
  }
  const std::unique_ptr<QCoreApplication> app = MakeApplication(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
  ChooseLanguage();
  // Read errors are reported only after the application and language are set up.
  if (read.status != kDone) return Fail(read, g.json);
  std::string& command = line.command;
  std::vector<std::string>& rest = line.rest;
  bool& help = line.help;
  const std::string& addressText = line.addressText;

  // "help CMD" becomes "CMD --help". Anything after CMD is dropped, and a bare "help" prints the
  // program usage.
  if (command == "help") {
    if (rest.empty()) {
      std::fputs(ProgramUsage().c_str(), stdout);
      return kDone;
    }
    command = rest.front();
    rest.clear();
    help = true;
  }
  // With no command, the usage goes to stdout with kDone when help was asked for. Otherwise it
  // goes to stderr with kUsage.
  if (command.empty()) {
    if (help) {
      std::fputs(ProgramUsage().c_str(), stdout);
      return kDone;
    }
    std::fputs(ProgramUsage().c_str(), stderr);
    return kUsage;
  }
  const Subcommand* subcommand = FindSubcommand(command);
  if (!subcommand) return Fail({kUsage, "unknown command '" + command + "'"}, g.json);

  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(rest, subcommand->options, parsed, error)) {
    // When help was asked for, it wins over a parse error in the command's options.
    if (help || parsed.help) {
      std::fputs(CommandUsage(command).c_str(), stdout);
      return kDone;
    }
    return Fail({kUsage, command + ": " + error}, g.json);
  }
  if (help || parsed.help) {
    std::fputs(CommandUsage(command).c_str(), stdout);
    return kDone;
  }
  // --address is checked only once the command is known and no help is asked. Text that ParseLong
  // rejects and a number NewPollingAddressAllowed refuses get the same message.
  if (!addressText.empty()) {
    long address = -1;
    if (!ParseLong(addressText, address) || !NewPollingAddressAllowed(address)) {
      return Fail({kUsage, Reason("strNOErr", "The polling address must be between 0 and 15.") +
                               " (--address " + addressText + ")"},
                  g.json);
    }
    // The narrowing is safe only because the value passed NewPollingAddressAllowed.
    g.address = static_cast<int>(address);
  }

  return RunCommand(*subcommand, parsed, g);
}
