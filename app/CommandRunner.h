// The one way an action talks to the device: a short batch of HART commands run one
// after another through theHart, with the main window's progress bar and status
// pane kept up to date. Everything here runs on the user-interface thread.
#pragma once

#include <QString>
#include <cstdint>

#include "HartProtocol.h"

class QWidget;

struct CommandBatch {
  std::uint8_t commands[40] = {};
  std::uint8_t count = 0;  // valid entries in commands
  std::uint8_t index = 0;  // the command now running
};

extern CommandBatch theBatch;
// A batch is in progress.
extern int g_bBusy;

// What the runner needs of the main window.
class IMainView {
 public:
  virtual ~IMainView() = default;
  // Progress bar: `done` non-zero when the batch has ended.
  virtual void ShowProgress(int done) = 0;
  // Pane 0 carries messages, pane 1 the port name.
  virtual void SetStatusText(int pane, const QString& text) = 0;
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
// Starts the command of theBatch at its index; `callback` gets the outcome.
void RunCommand(void* context, CommandCallback callback);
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
// The leading decimal number of the control's text (at most 255 characters); 0 when
// there is none.
double GetItemFloat(QWidget* window, int id);
void SetItemFocus(QWidget* window, int id);
// Waits at least `ms` milliseconds while timers, painting and posted work go on.
void WaitPumping(int ms);
