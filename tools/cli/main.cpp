// quillon-cli: the command-line companion of the Quillon window.
#include <QCoreApplication>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"
#include "CliTrace.h"
#include "DeviceInfo.h"
#include "Language.h"
#include "Settings.h"

namespace {

using namespace cli;

// The language the window uses: messages read in the technician's language.
void ChooseLanguage() {
  const LanguageFiles files = FindLanguageFiles(GetProgramDir());
  QString stored;
  ReadRegString(QStringLiteral("Language"), stored);
  SelectLanguageFile(files, ::ChooseLanguage(files, stored));
}

void Print(const Result& result, const Outcome& outcome, bool json) {
  if (json) {
    QJsonObject object = result.json;
    if (outcome.status != kDone) {
      object.insert(QStringLiteral("error"), QString::fromStdString(outcome.message));
      object.insert(QStringLiteral("status"), outcome.status);
    }
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
  } else {
    std::size_t width = 0;
    for (const auto& [label, shown] : result.lines) width = std::max(width, label.size());
    for (const auto& [label, shown] : result.lines) {
      std::string line = label + ":";
      line.resize(std::max(line.size(), width + 3), ' ');
      std::printf("%s%s\n", line.c_str(), shown.c_str());
    }
    std::fputs(result.text.c_str(), stdout);
  }
  std::fflush(stdout);
  if (outcome.status != kDone) std::fprintf(stderr, "quillon-cli: %s\n", outcome.message.c_str());
}

int Fail(const Outcome& outcome, bool json) {
  Print(Result{}, outcome, json);
  if (outcome.status == kUsage && outcome.message.find("unknown") != std::string::npos)
    std::fputs("Try 'quillon-cli --help' for more information.\n", stderr);
  return outcome.status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
  ChooseLanguage();

  Globals g;
  std::string command;
  std::vector<std::string> rest;
  bool help = false;
  std::string addressText;
  const std::vector<std::string> args(argv + 1, argv + argc);
  bool literal = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (literal) {
      rest.push_back(arg);
      continue;
    }
    if (arg == "--") {
      literal = true;
      rest.push_back(arg);
      continue;
    }
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasValue = true;
      }
    }
    if (arg == "--port" || arg == "--address") {
      if (!hasValue) {
        if (i + 1 >= args.size())
          return Fail({kUsage, "option '" + arg + "' needs a value"}, g.json);
        value = args[++i];
      }
      (arg == "--port" ? g.port : addressText) = value;
      if (arg == "--port" && value.empty()) return Fail({kUsage, "--port needs a name"}, g.json);
      continue;
    }
    if (arg == "--trace" && !hasValue) {
      g.trace = true;
      continue;
    }
    if (arg == "--trace-file") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return Fail({kUsage, "option '--trace-file' needs a value"}, g.json);
        value = args[++i];
      }
      if (value.empty()) return Fail({kUsage, "--trace-file needs a file name"}, g.json);
      g.traceFile = value;
      continue;
    }
    if (arg == "--json" && !hasValue) {
      g.json = true;
      continue;
    }
    if (command.empty() && (arg == "-h" || arg == "--help")) {
      help = true;
      continue;
    }
    if (command.empty() && arg.rfind("-", 0) == 0)
      return Fail({kUsage, "unknown option '" + args[i] + "'"}, g.json);
    if (command.empty()) {
      command = arg;
      continue;
    }
    rest.push_back(args[i]);
  }

  if (command == "help") {
    if (rest.empty()) {
      std::fputs(ProgramUsage().c_str(), stdout);
      return kDone;
    }
    command = rest.front();
    rest.clear();
    help = true;
  }
  if (command.empty()) {
    if (help) {
      std::fputs(ProgramUsage().c_str(), stdout);
      return kDone;
    }
    std::fputs(ProgramUsage().c_str(), stderr);
    return kUsage;
  }
  if (!IsCommand(command)) return Fail({kUsage, "unknown command '" + command + "'"}, g.json);

  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(rest, OptionsOf(command), parsed, error)) {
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
  if (!addressText.empty()) {
    long address = -1;
    if (!ParseLong(addressText, address) || !NewPollingAddressAllowed(address)) {
      return Fail({kUsage, Reason("strNOErr", "The polling address must be between 0 and 15.") +
                               " (--address " + addressText + ")"},
                  g.json);
    }
    g.address = static_cast<int>(address);
  }

  Result result;
  Outcome outcome;
  if (command == "ports") {
    outcome = RunPorts(result);
  } else if (command == "tdd") {
    bool wroteStdout = false;
    outcome = RunTdd(parsed, g, result, wroteStdout);
    if (wroteStdout && outcome.status == kDone) return kDone;
  } else {
    outcome = CheckDeviceCommand(command, parsed);
    if (outcome.status != kDone) return Fail(outcome, g.json);
    CTrace trace;
    std::string traceError;
    if (!trace.Start(g.trace, g.traceFile, g.json, traceError))
      return Fail({kFileFailed, traceError}, g.json);
    CSession session;
    outcome = session.Open(g.port);
    if (outcome.status != kDone) return Fail(outcome, g.json);
    trace.Attach(session.hart());
    outcome = RunDeviceCommand(command, parsed, g, session, result);
    trace.Detach();
    AddAnswerStatus(session, result);
  }
  Print(result, outcome, g.json);
  return outcome.status;
}
