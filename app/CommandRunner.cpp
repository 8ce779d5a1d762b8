/*
 * Holds the global batch state and ties the start and end of each command to the main window.
 * CanStartCommand checks the busy flag and then the port. RunCommand sends the current command of
 * theBatch through theHart and sets g_bBusy, and EndCommandOk or EndCommandFail clears it and
 * updates the progress and status. Both updates reach the window only when theMainDlg is set. The
 * remaining helpers write and read numbers in dialog controls in the C locale, and wait while the
 * event loop keeps running.
 */
#include "CommandRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstring>

#include "DialogItems.h"
#include "Language.h"
#include "MessageBox.h"

CommandBatch theBatch;
int g_bBusy = 0;
IMainView* theMainDlg = nullptr;

namespace {

const QString kTitle = QStringLiteral("HART");

void ShowProgress(int done) {
  if (theMainDlg) theMainDlg->ShowProgress(done);
}

void SetStatus(const QString& text) {
  if (theMainDlg) theMainDlg->SetStatusText(0, text);
}

}  // namespace

BatchProgress ProgressOfBatch(int done) {
  // With count 3 and index 0, the maximum is 4 and the value is 1; once the batch is done the
  // value is 4.
  const int maximum = theBatch.count + 1;
  return {maximum, done ? maximum : theBatch.index + 1};
}

int CanStartCommand(QWidget* owner) {
  if (g_bBusy) {
    ShowMessage(owner, kTitle, LangText("strBusy"), MsgIcon::Information);
    return 0;
  }
  // The port is tried only when no batch is running; a null theHart counts as a port that failed.
  if (theHart && theHart->EnsureOpen()) return 1;
  ShowMessage(owner, kTitle, LangText("strPortFail"), MsgIcon::Error);
  return 0;
}

void RunCommand(void* context, CommandCallback callback) {
  // A batch position past its end would send a stale command byte; there is
  // nothing to run.
  if (theBatch.index >= theBatch.count || theBatch.index >= std::size(theBatch.commands)) return;
  // Busy is set before the command is started, so a second action started meanwhile is refused by
  // CanStartCommand.
  g_bBusy = 1;
  g_bStop = 0;
  if (theHart) theHart->StartCommand(context, callback, theBatch.commands[theBatch.index]);
  ShowProgress(0);
  SetStatus(LangText("strCommunication"));
}

void EndCommandOk() {
  g_bBusy = 0;
  ShowProgress(1);
  SetStatus(LangText("strOpOK"));
}

void EndCommandFail(QWidget* owner) {
  ShowMessage(owner, kTitle, LangText("strCommFail"), MsgIcon::Information);
  g_bBusy = 0;
  ShowProgress(1);
  SetStatus(LangText("strOpFail"));
}

QString FormatFloat(double value, int decimals) {
  if (decimals < 0) decimals = 6;  // as printf treats a negative precision
  // to_chars works in the C locale whatever the user's locale. The largest double has 309 integer
  // digits, so with at most 100 decimals the result fits in 512 bytes.
  if (decimals > 100) decimals = 100;
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // On failure the result is an empty string.
  if (result.ec != std::errc()) return {};
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

void SetItemFloat(QWidget* window, int id, double value, int decimals) {
  SetItemText(GetDlgItem(window, id), FormatFloat(value, decimals));
}

double GetItemFloat(QWidget* window, int id) {
  const QByteArray text = GetItemText(GetDlgItem(window, id)).left(255).toLatin1();
  const char* p = text.constData();
  const char* end = p + text.size();
  while (p < end && std::strchr(" \t\n\v\f\r", *p) && *p) ++p;
  // from_chars does not accept a leading '+', so one is skipped here. A '+' followed by '-' gives
  // 0: "+2.5" reads 2.5 and "+-2" reads 0.
  if (p < end && *p == '+' && ++p < end && *p == '-') return 0;
  double value = 0;
  // Trailing text is ignored, so "3.5 mA" reads 3.5, while text with no leading number reads 0.
  if (std::from_chars(p, end, value, std::chars_format::general).ec != std::errc()) return 0;
  return value;
}

void SetItemFocus(QWidget* window, int id) {
  if (QWidget* control = GetDlgItem(window, id)) control->setFocus();
}

void WaitPumping(int ms) {
  if (ms < 0) ms = 0;
  QElapsedTimer clock;
  clock.start();
  // Without an application object there is no event loop to keep running, so the thread just
  // sleeps.
  if (!QCoreApplication::instance()) {
    QThread::msleep(static_cast<unsigned long>(ms));
    return;
  }
  // Wakes the dispatcher at the end of the wait, so it can sleep until then.
  QTimer wake;
  wake.setTimerType(Qt::PreciseTimer);
  wake.setSingleShot(true);
  wake.start(ms);
  const auto wanted = static_cast<quint64>(ms);
  for (;;) {
    const auto elapsed = static_cast<quint64>(clock.elapsed());
    if (elapsed >= wanted) break;
    // Processing events may use up the timer's shot before the time has passed, so it is started
    // again for what remains.
    if (!wake.isActive()) wake.start(static_cast<int>(wanted - elapsed));
    // WaitForMoreEvents blocks until an event arrives; the timer guarantees one arrives when the
    // wait is due to end.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}
