/*
 * Holds replaceable hooks in function-local statics, created on first use, and falls back to
 * built-in defaults while a hook is empty. It also provides plain number and local date-time
 * formatting.
 */
#include "TrendHooks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

namespace trendhooks {
namespace {
WaitPumpingFn& WaitFn() {
  static WaitPumpingFn fn;
  return fn;
}
DegreeTextFn& DegreeFn() {
  static DegreeTextFn fn;
  return fn;
}
}  // namespace

void SetWaitPumping(WaitPumpingFn fn) {
  WaitFn() = std::move(fn);
}
void SetDegreeCelsiusText(DegreeTextFn fn) {
  DegreeFn() = std::move(fn);
}

void WaitPumping(int ms) {
  if (WaitFn()) {
    WaitFn()(ms);
  } else {
    DefaultWaitPumping(ms);
  }
}

QString DegreeCelsiusText() {
  if (DegreeFn()) return DegreeFn()();
  return QStringLiteral("\u00B0C");
}

void DefaultWaitPumping(int ms) {
  QElapsedTimer timer;
  timer.start();
  // Each pass dispatches events for at most 5 ms and then sleeps 1 ms only if time remains; ms ≤ 0
  // returns at once without dispatching any events.
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (timer.elapsed() < ms) QThread::msleep(1);
  }
}

QString FormatFloat(double value, int decimals) {
  return QString::asprintf("%.*f", decimals, value);
}

QString FormatDateTime(std::uint32_t secondsSince1970) {
  // The result is in the workstation's local time zone.
  const QDateTime t = QDateTime::fromSecsSinceEpoch(qint64(secondsSince1970), Qt::LocalTime);
  const QDate d = t.date();
  const QTime c = t.time();
  return QString::asprintf("%d-%02d-%02d  %02d:%02d:%02d", d.year(), d.month(), d.day(), c.hour(),
                           c.minute(), c.second());
}

}  // namespace trendhooks
