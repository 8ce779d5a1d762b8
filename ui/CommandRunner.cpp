#include "CommandRunner.h"

#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cmath>
#include <cstring>

#include "DeviceKind.h"
#include "DialogItems.h"
#include "HartIpChoice.h"
#include "Language.h"
#include "MessageBox.h"
#include "OutcomeText.h"
#include "ResponseCodes.h"
#include "Session.h"

namespace {

const QString kTitle = QStringLiteral("HART");

}  // namespace

CWindowRunner::CWindowRunner(CHartProtocol& engine, hart::CBatchRunner& runner)
    : engine_(engine), runner_(runner) {}

CWindowRunner::CWindowRunner(hart::CSession& session)
    : CWindowRunner(session.engine(), session.runner()) {}

void CWindowRunner::NoteWarning() {
  const QString warning = WarningOfLastCommand();
  if (warning.isEmpty()) return;
  if (!batchWarnings_.isEmpty()) batchWarnings_ += QLatin1Char(' ');
  batchWarnings_ += warning;
}

void CWindowRunner::ShowProgress(int done) {
  if (view_) view_->ShowProgress(done);
}

void CWindowRunner::SetStatus(const QString& text) {
  if (view_) view_->SetStatusText(0, text);
}

BatchProgress CWindowRunner::ProgressOfBatch(int done) const {
  const CommandBatch& b = batch();
  const int maximum = b.count + 1;
  return {maximum, done ? maximum : b.index + 1};
}

int CWindowRunner::CanStartCommand(QWidget* owner) {
  if (runner_.busy()) {
    ShowMessage(owner, kTitle, LangText("strBusy"), MsgIcon::Information);
    return 0;
  }
  if (engine_.EnsureOpen()) return 1;
  // Empty when the user gave up waiting for a network link: nothing to tell.
  const QString why = PortFailText(engine_);
  if (why.isEmpty()) return 0;
  if (view_) view_->PortFailed();
  ShowMessage(owner, kTitle, why, MsgIcon::Error);
  return 0;
}

std::string LangLookup(const char* key, const char* english) {
  const QString text = LangText(key);
  return text.isEmpty() ? std::string(english) : text.toStdString();
}

QString CWindowRunner::WarningOfLastCommand() const {
  const CommandOutcome& o = engine_.lastOutcome();
  if (o.result != CommandResult::kWarning) return {};
  return QString::fromStdString(hart::WarningMessage(o.command, o.responseCode, LangLookup));
}

bool CWindowRunner::RunCommand(const std::uint8_t* commands, std::size_t count,
                               hart::BatchHandlers handlers, std::size_t from) {
  const std::vector<hart::Request> requests(commands, commands + count);
  return RunCommand(std::span<const hart::Request>(requests), std::move(handlers), from);
}

bool CWindowRunner::RunCommand(std::span<const hart::Request> requests,
                               hart::BatchHandlers handlers, std::size_t from) {
  // The command before this one was carried out, perhaps with a warning: the batch
  // goes on, and the warning stays in view.
  handlers.sending = [this, own = std::move(handlers.sending)](std::size_t index) {
    if (index == 0) {
      batchWarnings_.clear();
    } else if (!runner_.stopped()) {
      NoteWarning();
    }
    if (own) own(index);
  };
  handlers.sent = [this, own = std::move(handlers.sent)](std::size_t index) {
    ShowProgress(0);
    SetStatus(batchWarnings_.isEmpty() ? LangText("strCommunication") : batchWarnings_);
    if (own) own(index);
  };
  // A device working on a delayed response: say so while it is asked again.
  handlers.waiting = [this, own = std::move(handlers.waiting)](std::size_t index, std::uint8_t code,
                                                               std::uint64_t elapsedMs) {
    SetStatus(QString::fromStdString(hart::DelayedProgressText(
        runner_.batch().commands[index], code, static_cast<int>(elapsedMs / 1000), LangLookup)));
    if (own) own(index, code, elapsedMs);
  };
  if (runner_.Start(requests, std::move(handlers), from)) return true;
  if (runner_.refusedCommand() >= 0) {
    ShowMessage(nullptr, kTitle,
                QString::fromStdString(
                    hart::NotSentMessage(runner_.refusedCommand(), engine_.record, LangLookup)),
                MsgIcon::Warning);
    SetStatus(LangText("strOpFail"));
  }
  return false;
}

void CWindowRunner::EndCommandOk() {
  NoteWarning();
  runner_.End();
  ShowProgress(1);
  const QString ok = LangText("strOpOK");
  SetStatus(batchWarnings_.isEmpty() ? ok : ok + QLatin1Char(' ') + batchWarnings_);
  batchWarnings_.clear();
}

void CWindowRunner::EndCommandQuietly() {
  runner_.End();
  ShowProgress(1);
  SetStatus(LangText("strOpFail"));
}

void CWindowRunner::EndCommandFail(QWidget* owner) {
  const CommandOutcome outcome = engine_.lastOutcome();
  if (runner_.refusedCommand() >= 0) {
    // Never sent: not a command for the device that answered command 0.
    ShowMessage(owner, kTitle,
                QString::fromStdString(
                    hart::NotSentMessage(runner_.refusedCommand(), engine_.record, LangLookup)),
                MsgIcon::Warning);
    batchWarnings_.clear();
    runner_.End();
    ShowProgress(1);
    SetStatus(LangText("strOpFail"));
    return;
  }
  QString status = LangText("strOpFail");
  switch (outcome.result) {
    case CommandResult::kRefused:
      // Sent once and refused: the reason is the device's, not the wiring's; the
      // status pane says so too, not that communication failed.
      status = QString::fromStdString(
          hart::RefusalMessage(outcome.command, outcome.responseCode, LangLookup));
      ShowMessage(owner, kTitle, status, MsgIcon::Warning);
      break;
    case CommandResult::kPortLost:
      ShowMessage(owner, kTitle, PortLostText(engine_), MsgIcon::Error);
      // The device behind it is gone: the next action opens the port afresh.
      engine_.ClosePort();
      break;
    case CommandResult::kNoAnswer:
      // The window's own text, as the language file words it (empty where it has none);
      // through a gateway the gateway's checks, not a modem's.
      ShowMessage(owner, kTitle,
                  CHartIpChoice::GatewayOf(engine_)
                      ? QString::fromStdString(hart::NoAnswerMessage(true, LangLookup))
                      : LangText("strCommFail"),
                  MsgIcon::Information);
      break;
    default:
      // Busy, damaged requests, a delayed answer dropped or never finished: what
      // happened, in words.
      ShowMessage(owner, kTitle, QString::fromStdString(hart::FailureMessage(outcome, LangLookup)),
                  MsgIcon::Information);
      break;
  }
  batchWarnings_.clear();
  runner_.End();
  ShowProgress(1);
  SetStatus(status);
}

void CWindowRunner::NoteCommandOutcome(int ok, std::uint8_t command) {
  ::NoteCommandOutcome(answers_, engine_.record, ok, command);
}

std::uint8_t CWindowRunner::TakeStatusToShow() {
  return ::TakeStatusToShow(answers_, engine_.record);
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

QString FormatMeasured(double value, int decimals) {
  return std::isnan(value) ? LangTextOr("strNotAvailable", "not available")
                           : FormatFloat(value, decimals);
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
