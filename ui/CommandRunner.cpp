#include "CommandRunner.h"

#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstring>

#include "DeviceKind.h"
#include "DialogItems.h"
#include "HartIpChoice.h"
#include "Language.h"
#include "MessageBox.h"
#include "OutcomeText.h"
#include "ResponseCodes.h"

hart::CBatchRunner theRunner;
const CommandBatch& theBatch = theRunner.batch();
const RunnerFlag g_bBusy = {[] { return theRunner.busy(); }};
IMainView* theMainDlg = nullptr;

namespace {

const QString kTitle = QStringLiteral("HART");

// Warnings the commands of the running batch were carried out with, in order.
QString g_batchWarnings;

void NoteWarning() {
  const QString warning = WarningOfLastCommand();
  if (warning.isEmpty()) return;
  if (!g_batchWarnings.isEmpty()) g_batchWarnings += QLatin1Char(' ');
  g_batchWarnings += warning;
}

void ShowProgress(int done) {
  if (theMainDlg) theMainDlg->ShowProgress(done);
}

void SetStatus(const QString& text) {
  if (theMainDlg) theMainDlg->SetStatusText(0, text);
}

}  // namespace

BatchProgress ProgressOfBatch(int done) {
  const int maximum = theBatch.count + 1;
  return {maximum, done ? maximum : theBatch.index + 1};
}

int CanStartCommand(QWidget* owner) {
  if (theRunner.busy()) {
    ShowMessage(owner, kTitle, LangText("strBusy"), MsgIcon::Information);
    return 0;
  }
  if (theHart && theHart->EnsureOpen()) return 1;
  // Empty when the user gave up waiting for a network link: nothing to tell.
  const QString why = PortFailText();
  if (why.isEmpty()) return 0;
  if (theMainDlg) theMainDlg->PortFailed();
  ShowMessage(owner, kTitle, why, MsgIcon::Error);
  return 0;
}

std::string LangLookup(const char* key, const char* english) {
  const QString text = LangText(key);
  return text.isEmpty() ? std::string(english) : text.toStdString();
}

QString WarningOfLastCommand() {
  if (!theHart) return {};
  const CommandOutcome& o = theHart->lastOutcome();
  if (o.result != CommandResult::kWarning) return {};
  return QString::fromStdString(hart::WarningMessage(o.command, o.responseCode, LangLookup));
}

bool RunCommand(const std::uint8_t* commands, std::size_t count, hart::BatchHandlers handlers,
                std::size_t from) {
  const std::vector<hart::Request> requests(commands, commands + count);
  return RunCommand(std::span<const hart::Request>(requests), std::move(handlers), from);
}

bool RunCommand(std::span<const hart::Request> requests, hart::BatchHandlers handlers,
                std::size_t from) {
  // The command before this one was carried out, perhaps with a warning: the batch
  // goes on, and the warning stays in view.
  handlers.sending = [own = std::move(handlers.sending)](std::size_t index) {
    if (index == 0) {
      g_batchWarnings.clear();
    } else if (!theRunner.stopped()) {
      NoteWarning();
    }
    if (own) own(index);
  };
  handlers.sent = [own = std::move(handlers.sent)](std::size_t index) {
    ShowProgress(0);
    SetStatus(g_batchWarnings.isEmpty() ? LangText("strCommunication") : g_batchWarnings);
    if (own) own(index);
  };
  // A device working on a delayed response: say so while it is asked again.
  handlers.waiting = [own = std::move(handlers.waiting)](
                         std::size_t index, std::uint8_t code, std::uint64_t elapsedMs) {
    SetStatus(QString::fromStdString(hart::DelayedProgressText(
        theRunner.batch().commands[index], code, static_cast<int>(elapsedMs / 1000), LangLookup)));
    if (own) own(index, code, elapsedMs);
  };
  if (theRunner.Start(requests, std::move(handlers), from)) return true;
  if (theRunner.refusedCommand() >= 0 && theHart) {
    ShowMessage(nullptr, kTitle,
                QString::fromStdString(
                    hart::NotSentMessage(theRunner.refusedCommand(), theHart->record, LangLookup)),
                MsgIcon::Warning);
    SetStatus(LangText("strOpFail"));
  }
  return false;
}

void EndCommandOk() {
  NoteWarning();
  theRunner.End();
  ShowProgress(1);
  const QString ok = LangText("strOpOK");
  SetStatus(g_batchWarnings.isEmpty() ? ok : ok + QLatin1Char(' ') + g_batchWarnings);
  g_batchWarnings.clear();
}

void EndCommandFail(QWidget* owner) {
  const CommandOutcome outcome = theHart ? theHart->lastOutcome() : CommandOutcome{};
  if (theRunner.refusedCommand() >= 0 && theHart) {
    // Never sent: not a command for the device that answered command 0.
    ShowMessage(owner, kTitle,
                QString::fromStdString(
                    hart::NotSentMessage(theRunner.refusedCommand(), theHart->record, LangLookup)),
                MsgIcon::Warning);
    g_batchWarnings.clear();
    theRunner.End();
    ShowProgress(1);
    SetStatus(LangText("strOpFail"));
    return;
  }
  switch (outcome.result) {
    case CommandResult::kRefused:
      // Sent once and refused: the reason is the device's, not the wiring's.
      ShowMessage(owner, kTitle,
                  QString::fromStdString(
                      hart::RefusalMessage(outcome.command, outcome.responseCode, LangLookup)),
                  MsgIcon::Warning);
      break;
    case CommandResult::kPortLost:
      ShowMessage(owner, kTitle, PortLostText(), MsgIcon::Error);
      // The device behind it is gone: the next action opens the port afresh.
      if (theHart) theHart->ClosePort();
      break;
    case CommandResult::kNoAnswer:
      // The window's own text, as the language file words it.
      ShowMessage(owner, kTitle, LangText("strCommFail"), MsgIcon::Information);
      break;
    default:
      // Busy, damaged requests, a delayed answer dropped or never finished: what
      // happened, in words.
      ShowMessage(owner, kTitle, QString::fromStdString(hart::FailureMessage(outcome, LangLookup)),
                  MsgIcon::Information);
      break;
  }
  g_batchWarnings.clear();
  theRunner.End();
  ShowProgress(1);
  SetStatus(LangText("strOpFail"));
}

QString FormatFloat(double value, int decimals) {
  if (decimals < 0) decimals = 6;  // as printf treats a negative precision
  if (decimals > 100) decimals = 100;
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return {};
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

void SetItemFloat(QWidget* window, int id, double value, int decimals) {
  SetItemText(GetDlgItem(window, id), FormatFloat(value, decimals));
}

std::optional<double> ItemNumber(QWidget* window, int id) {
  QWidget* control = GetDlgItem(window, id);
  if (!control) return std::nullopt;
  // A character beyond Latin-1 is no part of a number: it must not become one.
  const QString shown = GetItemText(control).left(255).trimmed();
  for (const QChar c : shown) {
    if (c.unicode() > 0x7F) return std::nullopt;
  }
  const QByteArray text = shown.toLatin1();
  const char* p = text.constData();
  const char* end = p + text.size();
  if (p < end && *p == '+' && ++p < end && *p == '-') return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  // The whole text, or it is not a number: "10abc" is no 10.
  if (result.ec != std::errc() || result.ptr != end || p == end) return std::nullopt;
  return value;
}

double GetItemFloat(QWidget* window, int id) {
  return ItemNumber(window, id).value_or(0);
}

void SetItemFocus(QWidget* window, int id) {
  if (QWidget* control = GetDlgItem(window, id)) control->setFocus();
}

void WaitPumping(int ms) {
  if (ms < 0) ms = 0;
  QElapsedTimer clock;
  clock.start();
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
    if (!wake.isActive()) wake.start(static_cast<int>(wanted - elapsed));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}
