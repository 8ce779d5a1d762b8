// quillon-cli: the transmitter's actions without a window, for scripts and
// headless logging. Every device command runs the same batch through the same engine
// as the window's action; results go to standard output as aligned lines or as one
// JSON object.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "BatchRunner.h"
#include "Batches.h"
#include "HartIpLink.h"
#include "HartProtocol.h"
#include "SerialLink.h"
#include "StdEventLoop.h"

namespace cli {

enum ExitStatus {
  kDone = 0,
  kDeviceFailed = 1,  // no answer, or the device refused
  kUsage = 2,         // bad command line or a value the checks refuse
  kPortFailed = 3,    // the port could not be opened, or was lost on the way
  kFileFailed = 4,    // a file could not be read or written
};

// Set by SIGINT while a recording runs; read by every session's thread.
extern std::atomic<int> g_interrupted;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

#ifdef _WIN32
// Windows has no sigaction: the C runtime's signal() stands in for the SIGINT
// handlers above. It forgets a handler once it has run, so the one installed here
// re-arms itself before passing the signal on.
struct sigaction {
  void (*sa_handler)(int) = nullptr;
  int sa_mask = 0;
};
inline int sigemptyset(int* mask) {
  *mask = 0;
  return 0;
}
inline void (*g_sigintHandler)(int) = nullptr;
inline void SigintRearmed(int signal) {
  std::signal(SIGINT, SigintRearmed);
  if (g_sigintHandler) g_sigintHandler(signal);
}
inline int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  if (signal != SIGINT) return -1;
  if (previous) previous->sa_handler = g_sigintHandler;
  if (action) {
    g_sigintHandler = action->sa_handler;
    std::signal(SIGINT, g_sigintHandler ? SigintRearmed : SIG_DFL);
  }
  return 0;
}
#endif

// What a command prints: a JSON object, and the same as labelled lines.
struct Result {
  QJsonObject json;
  std::vector<std::pair<std::string, std::string>> lines;
  std::string text;  // free-form lines after the labelled ones (tables)
  // A command that answers with a list: --json prints `list` instead of the object.
  QJsonArray list;
  bool asList = false;

  void Add(const char* key, const std::string& label, const QJsonValue& value,
           const std::string& shown) {
    json.insert(QLatin1String(key), value);
    lines.emplace_back(label, shown);
  }
};

// A command's end: its status and, when it failed, why.
struct Outcome {
  int status = kDone;
  std::string message;
};

// Text of a "String" key of the language file chosen in the settings; `fallback`
// when the file has none.
std::string Reason(const char* key, const char* fallback);

// Numbers as a script reads them: a float as the shortest text that gives it back,
// not a number or infinite as null.
QJsonValue JsonFloat(float value);
QJsonValue JsonDouble(double value);
QJsonValue JsonText(const std::string& text);
// "%.*f".
std::string Fixed(double value, int decimals);
// A device's value with its unit; HART's "not a number" as "not available" in words.
std::string Measured(double value, int decimals, const std::string& unit);

// The engine on a real line, driven by a loop without a window.
class CSession {
 public:
  CSession();
  ~CSession();
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  // Opens `port` ("COM3" or a device path), or with an empty `port` the port stored
  // in the settings, else the first of COM1..COM16 that opens.
  Outcome Open(const std::string& port);
  // Opens a HART-IP session: "hartip://HOST[:PORT]" (UDP) or "hartip+tcp://...".
  Outcome OpenHartIp(const std::string& url);
  // "COM3 (/dev/ttyUSB0)" or the path given.
  const std::string& portLabel() const { return portLabel_; }

  // Runs `commands` from position `from` to the end, as the window's callbacks do:
  // the next command once the last one was answered, nothing more after a failure.
  // `answered` is told of each answered command. kDone, kDeviceFailed (with the
  // reason), or kDone with interrupted() when Ctrl+C came first.
  Outcome Run(batches::Batch commands, std::size_t from = 0,
              const std::function<void(std::uint8_t)>& answered = {}) {
    return Run(std::span<const std::uint8_t>(commands.begin(), commands.size()), from, answered);
  }
  Outcome Run(std::span<const std::uint8_t> commands, std::size_t from = 0,
              const std::function<void(std::uint8_t)>& answered = {});
  // The same with requests that carry their values (the writes).
  Outcome Run(std::span<const hart::Request> requests, std::size_t from = 0,
              const std::function<void(std::uint8_t)>& answered = {});
  Outcome Run(const batches::Requests& requests, std::size_t from = 0,
              const std::function<void(std::uint8_t)>& answered = {}) {
    return Run(std::span<const hart::Request>(requests), from, answered);
  }
  bool interrupted() const { return interrupted_; }
  // Why `command` failed, from the engine's last outcome: refused, port lost, or no
  // answer. A lost port is closed.
  Outcome Failure(int command);
  // Why `command` was not sent to this device (exit 2).
  Outcome NotForThisDevice(int command) const;

  // What the answers of this session said beside their data: the field device status
  // bits of every answer taken together, and the warnings commands were carried out
  // with ("strWarning" sentences), in order.
  bool answered() const { return answered_; }
  std::uint8_t deviceStatus() const { return deviceStatus_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Called for every completed command.
  void NoteAnswer();

  DeviceRecord& record() { return hart_.record; }
  CStdEventLoop& loop() { return loop_; }
  CHartProtocol& hart() { return hart_; }
  hart::CBatchRunner& runner() { return runner_; }
  CSerialLinkFactory& links() { return links_; }

  // Why the last opening failed: "/dev/ttyUSB0: busy (Device or resource busy)".
  std::string LastOpenFailure() const;
  // Version 2 credentials and version policy for a HART-IP port; where the session
  // messages and handshake steps are traced.
  void SetHartIpSecurity(HartIpSecurity security) { ipLinks_.SetSecurity(std::move(security)); }
  void SetHartIpTrace(HartIpTrace trace) { ipLinks_.SetTrace(std::move(trace)); }

 private:
  CStdEventLoop loop_;
  CSerialLinkFactory links_;
  CHartIpLinkFactory ipLinks_{&loop_};  // for hartip:// and hartip+tcp:// ports
  CHartProtocol hart_;
  hart::CBatchRunner runner_{&hart_};
  std::string portLabel_;
  bool interrupted_ = false;
  bool answered_ = false;
  std::uint8_t deviceStatus_ = 0;
  std::vector<std::string> warnings_;
};

// The language's text for a hart key, `english` when the file has none.
std::string LangLookup(const char* key, const char* english);
// Adds the session's device status and warnings to what a command prints.
void AddAnswerStatus(const CSession& session, Result& result);

// The port-name sources of the window: the environment overrides and the settings'
// [Ports] table.
PortNameSources SettingsPortNames();

// Command-line options of one command: "--name value" or "--name=value".
struct OptionSpec {
  const char* name;
  bool takesValue;
};
struct ParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;  // in the order given
  std::vector<std::string> positional;
  bool help = false;

  bool Has(const std::string& name) const;
  const std::string* Get(const std::string& name) const;  // the last one given
};
// False with `error` for an unknown option or a missing value.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs& out, std::string& error);
bool ParseLong(const std::string& text, long& value);
bool ParseDouble(const std::string& text, double& value);

// Help texts.
std::string ProgramUsage();
// Empty for an unknown command.
std::string CommandUsage(const std::string& command);

struct Globals {
  std::string port;                // the last --port
  std::vector<std::string> ports;  // every --port, in the order given
  int address = 0;
  bool json = false;
  bool trace = false;      // every frame to standard error
  std::string traceFile;  // every frame to this file
  std::string database;   // where the device history lives (--database)
  bool secondary = false;  // talk as the secondary master
  std::string keyFile;     // HART-IP version 2 credentials (--key-file)
  bool hartIpVersion1 = false;  // a gateway with a key file may talk version 1 (--allow-hart-ip-v1)
  // A device behind an I/O system: unique id MMMM-TTTT-IIIIII, tag, long tag or
  // card/channel (--device).
  std::string device;
};
// Reads --key-file (refused unless only its owner may read it) and gives the session
// its HART-IP security; kFileFailed naming the file and why.
Outcome ApplyHartIpSecurity(const Globals& g, CSession& session);

// The device commands (all but ports and tdd) against an open session.
Outcome RunDeviceCommand(const std::string& command, const ParsedArgs& args, const Globals& g,
                         CSession& session, Result& result);
// Checks the command line of a device command before any port is opened; kDone when
// it may go on.
Outcome CheckDeviceCommand(const std::string& command, const ParsedArgs& args);
Outcome RunPorts(Result& result);
// identify and vars (CliIdentify.cpp).
Outcome RunIdentityCommand(const std::string& command, CSession& session, Result& result);
// Sends command 0 and tells whether the device is of this tool's family (false also
// when it did not answer: the next batch reports that).
bool IsFamilyAfterIdentify(CSession& session);
// When an answer said "more status available": command 48 in words, as
// "additional_status".
void AddAdditionalStatus(const std::string& command, CSession& session, Result& result);
// config on any other device: the output and the identification texts.
Outcome RunUniversalConfig(CSession& session, Result& result);
// Searches polling addresses 0 to `last` (CliSearch.cpp).
Outcome RunSearch(CSession& session, int last, Result& result);
// Picks the sub-device `spec` names behind the I/O system at the session's address:
// every request after it goes to that device through command 77.
Outcome SelectSubDevice(CSession& session, const std::string& spec);
Outcome RunTdd(const ParsedArgs& args, const Globals& g, Result& result, bool& wroteStdout);

}  // namespace cli
