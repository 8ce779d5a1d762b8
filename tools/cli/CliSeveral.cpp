// Several ports in one run: one session a port, each driven on a thread of its own, so
// that the devices are read in the time of the slowest, not of all together.
#include "CliSeveral.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "CliHistory.h"
#include "PortNames.h"

namespace cli {

namespace {

// COM3 and com3 are one port.
bool SamePort(const std::string& a, const std::string& b) {
  const int n = StrictPortNumber(a);
  return n != 0 ? n == StrictPortNumber(b) : a == b;
}

void OnInterrupt(int) {
  g_interrupted = 1;
}

struct PortRun {
  std::string port;
  const ParsedArgs* args = nullptr;
  CSession session;
  Result result;
  Outcome outcome;
};

// Opens the port and runs the command: what one process does with one --port, but
// the history hook (which only writes need) and the answer status wait for the end.
void RunOnePort(const Subcommand& command, const Globals& g, bool secondary, PortRun& run) {
  run.outcome = ApplyHartIpSecurity(g, run.session);
  if (run.outcome.status != kDone) return;
  run.outcome = run.session.Open(run.port);
  if (run.outcome.status != kDone) return;
  if (secondary) run.session.hart().SetPrimaryMaster(false);
  run.outcome = RunDeviceCommand(command.name, *run.args, g, run.session, run.result);
  if (run.outcome.status == kDone) AddAdditionalStatus(command.name, run.session, run.result);
}

}  // namespace

QJsonObject ResultJson(const Result& result, const Outcome& outcome) {
  QJsonObject object = result.json;
  if (outcome.status != kDone) {
    object.insert(QStringLiteral("error"), QString::fromStdString(outcome.message));
    object.insert(QStringLiteral("status"), outcome.status);
  }
  return object;
}

std::string ResultLines(const Result& result) {
  std::size_t width = 0;
  for (const auto& [label, shown] : result.lines) width = std::max(width, label.size());
  std::string text;
  for (const auto& [label, shown] : result.lines) {
    std::string line = label + ":";
    line.resize(std::max(line.size(), width + 3), ' ');
    text += line + shown + "\n";
  }
  return text + result.text;
}

std::string PortFileName(const std::string& out, const std::string& port) {
  std::string tag;
  for (const char c : port) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_')
      tag += c;
    else if (!tag.empty() && tag.back() != '-')
      tag += '-';
  }
  while (!tag.empty() && tag.back() == '-') tag.pop_back();
  const std::size_t slash = out.find_last_of('/');
  const std::size_t dot = out.find_last_of('.');
  // An extension is a dot within the file's name, not its first character.
  const bool extension =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  if (!extension) return out + "-" + tag;
  return out.substr(0, dot) + "-" + tag + out.substr(dot);
}

Outcome CheckSeveralPorts(const Subcommand& command, const ParsedArgs& args, const Globals& g,
                          std::vector<ParsedArgs>& perPort) {
  const std::string name = command.name;
  if (command.onePort)
    return {kUsage, "'" + name + "' " + command.onePort + ": give one --port, not " +
                        std::to_string(g.ports.size())};
  if (g.trace || !g.traceFile.empty())
    return {kUsage, "--trace and --trace-file follow one port: give one --port"};
  for (std::size_t i = 0; i < g.ports.size(); ++i) {
    for (std::size_t j = i + 1; j < g.ports.size(); ++j) {
      if (SamePort(g.ports[i], g.ports[j]))
        return {kUsage, "--port " + g.ports[j] + " is given twice"};
    }
  }
  perPort.assign(g.ports.size(), args);
  if (command.outPerPort && args.Get("out")) {
    for (std::size_t i = 0; i < g.ports.size(); ++i) {
      for (auto& [key, value] : perPort[i].options) {
        if (key == "out") value = PortFileName(value, g.ports[i]);
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (*perPort[j].Get("out") == *perPort[i].Get("out"))
          return {kUsage, "--port " + g.ports[j] + " and --port " + g.ports[i] +
                              " would write the same file " + *perPort[i].Get("out")};
      }
    }
  }
  for (const ParsedArgs& one : perPort) {
    if (Outcome o = CheckDeviceCommand(name, one); o.status != kDone) return o;
  }
  return {};
}

int RunOnEveryPort(const Subcommand& command, const std::vector<ParsedArgs>& perPort,
                   const Globals& g, bool secondary) {
  // The sessions come and go on this thread; only their commands run on their own.
  std::vector<std::unique_ptr<PortRun>> runs;
  for (std::size_t i = 0; i < g.ports.size(); ++i) {
    runs.push_back(std::make_unique<PortRun>());
    runs.back()->port = g.ports[i];
    runs.back()->args = &perPort[i];
  }
  // A recording keeps what it has on Ctrl+C. Each recording sets its own handler and
  // puts back the one it found: with this one in place first, Ctrl+C keeps every
  // file however their ends interleave.
  struct sigaction previous {};
  if (command.keepsOnCtrlC) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
  }
  std::vector<std::thread> threads;
  for (auto& run : runs) {
    threads.emplace_back([&command, &g, secondary, &one = *run] {
      RunOnePort(command, g, secondary, one);
    });
  }
  for (std::thread& t : threads) t.join();
  if (command.keepsOnCtrlC) sigaction(SIGINT, &previous, nullptr);

  int status = kDone;
  QJsonArray list;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    PortRun& run = *runs[i];
    {
      CHistoryHook history(g);
      history.Attach(run.session);
      history.Finish(command.name, *run.args, run.outcome, run.session, run.result);
    }
    AddAnswerStatus(run.session, run.result);
    status = std::max(status, run.outcome.status);
    if (g.json) {
      QJsonObject object = ResultJson(run.result, run.outcome);
      object.insert(QStringLiteral("port"), QString::fromStdString(run.port));
      list.append(object);
    } else {
      const std::string text =
          (i ? "\n== " : "== ") + run.port + " ==\n" + ResultLines(run.result);
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    }
    if (run.outcome.status != kDone)
      std::fprintf(stderr, "quillon-cli: %s: %s\n", run.port.c_str(),
                   run.outcome.message.c_str());
  }
  if (g.json) {
    const QByteArray text = QJsonDocument(list).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace cli
