// The window's face of the batch runner (hart/BatchRunner.h): the runner of the
// window's session, with the main window's progress bar and status pane kept up to
// date and the user told why a batch failed. Everything here runs on the
// user-interface thread.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "BatchRunner.h"
#include "DeviceAnswers.h"
#include "HartProtocol.h"

class QWidget;

namespace hart {
class CSession;
}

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
  // A page read the PV, the loop current and the percent of range afresh: the window's
  // Current Value box shows them.
  virtual void ShowValuesRead() {}
};

// The progress bar for the runner's batch: range 0..count+1, position index+1 while it
// runs, count+1 once it has ended.
struct BatchProgress {
  int maximum;
  int value;
};

// The window's runner: the engine and batch runner of the window's session, what the
// window learned from the answers, and the main window's view of both. The main window
// owns it and hands it to its pages, the trend page and its dialogs.
class CWindowRunner {
 public:
  CWindowRunner(CHartProtocol& engine, hart::CBatchRunner& runner);
  explicit CWindowRunner(hart::CSession& session);
  CWindowRunner(const CWindowRunner&) = delete;
  CWindowRunner& operator=(const CWindowRunner&) = delete;

  CHartProtocol& engine() const { return engine_; }
  DeviceRecord& record() const { return engine_.record; }
  hart::CBatchRunner& runner() const { return runner_; }
  DeviceAnswers& answers() { return answers_; }
  const DeviceAnswers& answers() const { return answers_; }
  // The main window once it has been built; null before (and for a page on its own).
  IMainView* view() const { return view_; }
  void SetView(IMainView* view) { view_ = view; }

  // The batch the runner holds.
  const CommandBatch& batch() const { return runner_.batch(); }
  // A batch is in progress (running, or held between trend samples).
  bool busy() const { return runner_.busy(); }
  BatchProgress ProgressOfBatch(int done) const;

  // 1 to go ahead; 0 when a batch is running ("strBusy") or the port cannot be opened
  // ("strPortFail"), after telling the user in a box owned by `owner`.
  int CanStartCommand(QWidget* owner);
  // Starts `commands` from position `from`, with the progress bar and the status pane
  // following every command and the warnings commands were carried out with gathered
  // for the end. False when the runner refused (busy, or nothing to send).
  bool RunCommand(std::span<const hart::Request> requests, hart::BatchHandlers handlers,
                  std::size_t from = 0);
  bool RunCommand(const batches::Requests& requests, hart::BatchHandlers handlers,
                  std::size_t from = 0) {
    return RunCommand(std::span<const hart::Request>(requests), std::move(handlers), from);
  }
  bool RunCommand(const std::uint8_t* commands, std::size_t count, hart::BatchHandlers handlers,
                  std::size_t from = 0);
  bool RunCommand(batches::Batch commands, hart::BatchHandlers handlers, std::size_t from = 0) {
    return RunCommand(commands.begin(), commands.size(), std::move(handlers), from);
  }
  // Ends the batch; the status pane says "strOpOK", followed by the warnings that
  // commands of the batch were carried out with.
  void EndCommandOk();
  // Tells the user why and ends the batch: a refusal names the command and the reason
  // ("strRefused"), a lost port says so ("strPortLost") and closes the port, anything
  // else is "strCommFail".
  void EndCommandFail(QWidget* owner);
  // Ends the batch as failed without a box: the progress bar full, "strOpFail" shown.
  void EndCommandQuietly();
  // A command of a batch has ended: noted in answers() (see DeviceAnswers.h).
  void NoteCommandOutcome(int ok, std::uint8_t command);
  // The field device status to show once a batch has ended (see DeviceAnswers.h).
  std::uint8_t TakeStatusToShow();
  // The warning of the command that just completed, if it was carried out with one:
  // the sentence of "strWarning"; empty otherwise.
  QString WarningOfLastCommand() const;

 private:
  void NoteWarning();
  void ShowProgress(int done);
  void SetStatus(const QString& text);

  CHartProtocol& engine_;
  hart::CBatchRunner& runner_;
  DeviceAnswers answers_;
  IMainView* view_ = nullptr;
  // Warnings the commands of the running batch were carried out with, in order.
  QString batchWarnings_;
};

// Looks a key of the [String] section up in the language in use, with `english`
// where the language file has no text; for the hart texts (ResponseCodes.h).
std::string LangLookup(const char* key, const char* english);
// "%.*f" in the C locale, whatever the user's locale; at most 100 decimals.
QString FormatFloat(double value, int decimals);
// A device's value: `value` in fixed notation, or HART's "not a number" in words
// ("strNotAvailable").
QString FormatMeasured(double value, int decimals);
void SetItemFloat(QWidget* window, int id, double value, int decimals);
// The control's whole text (at most 255 characters) as a decimal number, blanks around
// it allowed; nothing when it is anything else ("10abc", "12,5", "", no such control).
std::optional<double> ItemNumber(QWidget* window, int id);
// ItemNumber, or 0 when the text is not a number.
double GetItemFloat(QWidget* window, int id);
void SetItemFocus(QWidget* window, int id);
// Waits at least `ms` milliseconds while timers, painting and posted work go on.
void WaitPumping(int ms);
