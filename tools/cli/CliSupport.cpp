// The session on the serial line and value formatting.
#include <QString>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <QJsonArray>

#include "Cli.h"

#include "Encodings.h"
#include "DeviceKind.h"
#include "DeviceStatus.h"
#include "OutcomeText.h"
#include "Language.h"
#include "PortNames.h"
#include "ResponseCodes.h"
#include "Settings.h"

namespace cli {

// Atomic because another thread may set it. Run's wait ends as soon as it is nonzero, and the
// batch under way is then stopped and reported as interrupted rather than failed.
std::atomic<int> g_interrupted{0};

namespace {

// Longer than any batch can take with all its retries: a stuck loop is a fault, not
// a wait.
constexpr int kBatchTimeoutMs = 120000;

}  // namespace

std::string LangLookup(const char* key, const char* english) {
  // Adapts Reason to the key-and-English callback that the hart message builders take, so their
  // texts follow the chosen language too.
  return Reason(key, english);
}

// Called after every batch step. It folds that step's outcome into what AddAnswerStatus later
// prints.
void CSession::NoteAnswer() {
  const CommandOutcome& o = hart_.lastOutcome();
  // Only a reply from the device counts: OK, warning or refused. No answer or a lost port leaves
  // answered_, the status and the warnings as they were.
  const bool answer = o.result == CommandResult::kOk || o.result == CommandResult::kWarning ||
                      o.result == CommandResult::kRefused;
  if (!answer) return;
  answered_ = true;
  // OR-ed, not replaced: a status bit seen in any answer of the session stays set, e.g. bits 0x10
  // then 0x40 leave 0x50.
  deviceStatus_ |= o.deviceStatus;
  if (o.result == CommandResult::kWarning)
    warnings_.push_back(hart::WarningMessage(o.command, o.responseCode, LangLookup));
}

void AddAnswerStatus(const CSession& session, Result& result) {
  // When no device answered during the session, no device_status is added at all, rather than a
  // misleading OK.
  if (!session.answered()) return;
  QJsonArray texts;
  std::string shown;
  for (const hart::StatusText& t : hart::DeviceStatusTexts(session.deviceStatus())) {
    const std::string text = Reason(t.key, t.english);
    texts.append(JsonText(text));
    // Texts are joined with ", ". With no text the shown value becomes OK, while the JSON list
    // stays empty.
    shown += (shown.empty() ? "" : ", ") + text;
  }
  result.Add("device_status", "Device status", texts, shown.empty() ? "OK" : shown);
  if (session.warnings().empty()) return;
  QJsonArray warnings;
  for (const std::string& w : session.warnings()) {
    warnings.append(JsonText(w));
    // Each warning goes both into the JSON array and onto an aligned line of its own.
    result.lines.emplace_back("Warning", w);
  }
  result.json.insert(QStringLiteral("warnings"), warnings);
}

std::string Reason(const char* key, const char* fallback) {
  const QString text = LangText(key);
  // An empty translation falls back to the English text given with the key.
  return text.isEmpty() ? std::string(fallback) : text.toStdString();
}

QJsonValue JsonFloat(float value) {
  // JSON has no NaN or infinity, so those become null.
  if (!std::isfinite(value)) return QJsonValue(QJsonValue::Null);
  char buffer[32];
  // to_chars gives the shortest text that reads back as the same float. For 0.1f that is "0.1",
  // parsed into the double 0.1 instead of the 0.100000001490116 a plain widening would give.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  // The double nearest the float's shortest text prints as that text again.
  double widened = 0;
  std::from_chars(buffer, end, widened);
  return widened;
}

QJsonValue JsonDouble(double value) {
  if (!std::isfinite(value)) return QJsonValue(QJsonValue::Null);
  return value;
}

QJsonValue JsonText(const std::string& text) {
  return QString::fromStdString(text);
}

std::string Fixed(double value, int decimals) {
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // to_chars fails only when the text does not fit the buffer, e.g. a huge value with many
  // decimals. std::to_string then gives six decimals.
  if (result.ec != std::errc()) return std::to_string(value);
  return std::string(buffer, result.ptr);
}

std::string Measured(double value, int decimals, const std::string& unit) {
  return ValueText(value, decimals, unit, Reason("strNotAvailable", "not available"));
}

PortNameSources SettingsPortNames() {
  PortNameSources names;
  // Only the settings table is named here. Open adds devicePath when --port gives a path.
  names.settings = ReadPortTablePath;
  return names;
}

// hart_ talks through links_ until OpenHartIp points it at ipLinks_.
CSession::CSession() : links_(SettingsPortNames()), hart_(loop_, &links_) {}

CSession::~CSession() {
  // Closing here releases the link when the session ends, whatever the last command left open.
  hart_.ClosePort();
}

std::string CSession::LastOpenFailure() const {
  const auto last = links_.lastOpen();
  std::string text = last.path.empty() ? std::string("no device path") : last.path;
  text += ": ";
  text += PortErrorText(last.error);
  // The system error's text is appended only when there was one, giving e.g. "/dev/ttyUSB0: <port
  // error> (Permission denied)".
  if (last.sysErrno != 0) text += std::string(" (") + std::strerror(last.sysErrno) + ")";
  return text;
}

Outcome CSession::Open(const std::string& port) {
  const std::string portFail = Reason("strPortFail", "The serial port cannot be opened.");
  // A HART-IP URL is checked first, because it also contains '/' and would otherwise be taken for
  // a device path.
  if (IsHartIpUrl(port)) return OpenHartIp(port);
  if (!port.empty()) {
    // A '/' marks a device path. It goes into the port names as devicePath, and the engine opens
    // kFirstPortNumber.
    if (port.find('/') != std::string::npos) {
      PortNameSources names = SettingsPortNames();
      names.devicePath = port;
      links_.SetPortNames(names);
      hart_.portNumber = kFirstPortNumber;
      portLabel_ = port;
    } else {
      const int n = StrictPortNumber(port);
      // 0 means the text is not a valid port name. That is a usage error, and nothing is opened.
      if (n == 0) {
        return {kUsage, "unknown port name '" + port +
                            "': give COM1 to COM16 or a device path such as /dev/ttyUSB0"};
      }
      hart_.portNumber = n;
      portLabel_ = PortName(n) + " (" + ResolvePortPath(n, SettingsPortNames()) + ")";
    }
    if (hart_.EnsureOpen()) return {};
    return {kPortFailed, portFail + " (" + LastOpenFailure() + ")"};
  }

  // As the window starts: the stored port when it opens, else the first that does.
  QString stored;
  std::string storedFailure;
  // The stored port's failure is kept so that, if the scan finds nothing either, the message also
  // tells why the stored port failed.
  if (ReadRegString(QStringLiteral("Port"), stored)) {
    if (const int n = StrictPortNumber(stored.toStdString())) {
      hart_.portNumber = n;
      if (hart_.EnsureOpen()) {
        portLabel_ = PortName(n) + " (" + ResolvePortPath(n, SettingsPortNames()) + ")";
        return {};
      }
      storedFailure = " Stored port " + PortName(n) + ": " + LastOpenFailure() + ".";
    }
  }
  // Tries every number in order, the stored one included, and keeps the first that opens.
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    hart_.portNumber = n;
    if (hart_.EnsureOpen()) {
      portLabel_ = PortName(n) + " (" + ResolvePortPath(n, SettingsPortNames()) + ")";
      return {};
    }
  }
  // Nothing opened, so the port number goes back to 0.
  hart_.portNumber = 0;
  return {kPortFailed,
          portFail + " None of COM1 to COM16 opens." + storedFailure + " Name one with --port."};
}

Outcome CSession::OpenHartIp(const std::string& url) {
  HartIpTarget target;
  std::string error;
  // A malformed URL is a usage error carrying the parser's own text.
  if (!ParseHartIpUrl(url, target, error)) return {kUsage, error};
  ipLinks_.SetTarget(target);
  hart_.SetLinks(&ipLinks_);
  // The label is the URL rebuilt from the parsed target, so the IsHartIpUrl checks in Failure
  // recognise this session.
  portLabel_ = HartIpUrl(target);
  if (hart_.EnsureOpen()) return {};
  return {kPortFailed, "The HART-IP session cannot be opened (" +
                           HartIpErrorText(target, ipLinks_.lastOpen()) + ")"};
}

Outcome CSession::Run(std::span<const std::uint8_t> commands, std::size_t from,
                      const std::function<void(std::uint8_t)>& answered) {
  // Each command byte becomes a Request. The vector lives long enough because the other overload
  // does not return until the batch stops.
  const std::vector<hart::Request> requests(commands.begin(), commands.end());
  return Run(std::span<const hart::Request>(requests), from, answered);
}

Outcome CSession::Run(std::span<const hart::Request> commands, std::size_t from,
                      const std::function<void(std::uint8_t)>& answered) {
  interrupted_ = false;
  int result = -1;  // 1 done, 0 failed
  hart::BatchHandlers handlers;
  // The handlers capture by reference. That holds because Run waits for the batch before
  // returning.
  handlers.step = [&](const hart::BatchStep& s) {
    NoteAnswer();
    // answered hears only the steps that succeeded, and gets their command number.
    if (s.ok && answered) answered(commands[s.index].command);
    return hart::kGoOn;
  };
  handlers.done = [&](const hart::BatchStep&) { result = 1; };
  handlers.failed = [&](const hart::BatchStep&) { result = 0; };
  if (!runner_.Start(commands, std::move(handlers), from)) {
    // A command this device may not be sent: nothing went out.
    if (runner_.refusedCommand() >= 0) return NotForThisDevice(runner_.refusedCommand());
    return {};
  }
  // A wait that ends with no done or failed result comes from g_interrupted. One that runs past
  // kBatchTimeoutMs goes on to Failure.
  const bool ended =
      loop_.RunUntil([&result] { return result >= 0 || g_interrupted != 0; }, kBatchTimeoutMs);
  if (result == 1) return {};
  // The index of the step the batch stopped at is read before Stop. It names the command in the
  // failure message.
  const std::size_t index = runner_.batch().index;
  // Whatever is still under way is abandoned: the engine calls nothing more.
  runner_.Stop();
  if (ended && result < 0) {
    // An interruption returns no error outcome; interrupted_ tells the caller what happened.
    interrupted_ = true;
    return {};
  }
  return Failure(index < commands.size() ? commands[index].command : -1);
}

Outcome CSession::NotForThisDevice(int command) const {
  // kUsage, because the command was never sent: a device failure does not apply.
  return {kUsage, hart::NotSentMessage(command, hart_.record, Reason)};
}

Outcome CSession::Failure(int command) {
  // Refused before sending: the device named by the batch's command 0 may not get it.
  if (runner_.refusedCommand() >= 0 && runner_.refusedCommand() == command)
    return NotForThisDevice(command);
  // The checks run from most to least specific: refused before sending, refused by the device,
  // port lost, any other result, and last no answer at all.
  const CommandOutcome& o = hart_.lastOutcome();
  if (o.result == CommandResult::kRefused)
    return {kDeviceFailed, hart::RefusalMessage(o.command, o.responseCode, LangLookup)};
  if (o.result == CommandResult::kPortLost) {
    // The modem has gone: nothing more can be sent through this port.
    hart_.ClosePort();
    // The port stays closed, so the next EnsureOpen opens it afresh, as the HART-IP text says.
    if (IsHartIpUrl(portLabel_))
      return {kPortFailed, "The HART-IP session was lost (" + portLabel_ + "); it is opened again by the next command."};
    return {kPortFailed, Reason("strPortLost", "The serial port was lost.") + " (" + portLabel_ + ")"};
  }
  // The device answered, busy or hearing damaged requests: say so, not "no answer".
  if (o.result != CommandResult::kNoAnswer)
    return {kDeviceFailed, hart::FailureMessage(o, LangLookup)};
  // A missing answer names the command and the polling address; over HART-IP the URL label is
  // added as well.
  if (IsHartIpUrl(portLabel_))
    return {kDeviceFailed, hart::NoAnswerMessage(true, LangLookup) + " (command " +
                               std::to_string(command) + ", polling address " +
                               std::to_string(runner_.target().pollingAddress) + ", " + portLabel_ +
                               ")"};
  return {kDeviceFailed, Reason("strCommFail", "The device did not answer.") + " (command " +
                             std::to_string(command) + ", polling address " +
                             std::to_string(runner_.target().pollingAddress) + ")"};
}

}  // namespace cli
