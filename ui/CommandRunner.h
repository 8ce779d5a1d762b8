// The window's face of the batch runner (hart/BatchRunner.h): one runner on the
// program's engine, with the main window's progress bar and status pane kept up to
// date and the user told why a batch failed. Everything here runs on the
// user-interface thread.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "BatchRunner.h"
#include "HartProtocol.h"

class QWidget;

// The window's one runner; the window, its pages, the trend page and the
// configuration files run their batches on it.
extern hart::CBatchRunner theRunner;

// Read-only views of the runner's state under the names the window has always used.
struct RunnerFlag {
  bool (*read)();
  operator int() const { return read() ? 1 : 0; }
};
// The batch the runner holds.
extern const CommandBatch& theBatch;
// A batch is in progress (running, or held between trend samples).
extern const RunnerFlag g_bBusy;

// What the runner needs of the main window.
class IMainView {
 public:
  virtual ~IMainView() = default;
  // Progress bar: `done` non-zero when the batch has ended.
  virtual void ShowProgress(int done) = 0;
  // Pane 0 carries messages, pane 1 the port name.
  virtual void SetStatusText(int pane, const QString& text) = 0;
  // The port or gateway could not be opened for a command: nothing was sent.
  virtual void PortFailed() {}
};

// The main window, once it has initialised; null before (and in tests without one).
extern IMainView* theMainDlg;

// The progress bar for the batch in theBatch: range 0..count+1, position index+1
// while it runs, count+1 once it has ended.
struct BatchProgress {
  int maximum;
  int value;
};
BatchProgress ProgressOfBatch(int done);

// 1 to go ahead; 0 when a batch is running ("strBusy") or the port cannot be opened
// ("strPortFail"), after telling the user in a box owned by `owner`.
int CanStartCommand(QWidget* owner);
// Starts `commands` from position `from` on theRunner, with the progress bar and the
// status pane following every command and the warnings commands were carried out with
// gathered for the end. False when the runner refused (busy, or nothing to send).
bool RunCommand(std::span<const hart::Request> requests, hart::BatchHandlers handlers,
                std::size_t from = 0);
inline bool RunCommand(const batches::Requests& requests, hart::BatchHandlers handlers,
                       std::size_t from = 0) {
  return RunCommand(std::span<const hart::Request>(requests), std::move(handlers), from);
}
bool RunCommand(const std::uint8_t* commands, std::size_t count, hart::BatchHandlers handlers,
                std::size_t from = 0);
inline bool RunCommand(batches::Batch commands, hart::BatchHandlers handlers,
                       std::size_t from = 0) {
  return RunCommand(commands.begin(), commands.size(), std::move(handlers), from);
}
// Ends the batch; the status pane says "strOpOK", followed by the warnings that
// commands of the batch were carried out with.
void EndCommandOk();
// Tells the user why and ends the batch: a refusal names the command and the reason
// ("strRefused"), a lost port says so ("strPortLost") and closes the port, anything
// else is "strCommFail".
void EndCommandFail(QWidget* owner);

// Looks a key of the [String] section up in the language in use, with `english`
// where the language file has no text; for the hart texts (ResponseCodes.h).
std::string LangLookup(const char* key, const char* english);
// The warning of the command that just completed, if it was carried out with one:
// the sentence of "strWarning"; empty otherwise.
QString WarningOfLastCommand();

// "%.*f" in the C locale, whatever the user's locale; at most 100 decimals.
QString FormatFloat(double value, int decimals);
void SetItemFloat(QWidget* window, int id, double value, int decimals);
// The control's whole text (at most 255 characters) as a decimal number, blanks around
// it allowed; nothing when it is anything else ("10abc", "12,5", "", no such control).
std::optional<double> ItemNumber(QWidget* window, int id);
// ItemNumber, or 0 when the text is not a number.
double GetItemFloat(QWidget* window, int id);
void SetItemFocus(QWidget* window, int id);
// Waits at least `ms` milliseconds while timers, painting and posted work go on.
void WaitPumping(int ms);
