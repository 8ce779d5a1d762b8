/*
 * Gives the history's values their text forms and finds who and where made a record: a device key
 * in hex, each change outcome, check kind and check stage as a stored word with its reverse
 * lookup, and the login and computer names an origin carries.
 */
#include "DeviceHistory.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <QSysInfo>

namespace records {

namespace {
const QString kNotOpen = QStringLiteral("the device history is not open");
}

QString DeviceKey::Text() const {
  // Field widths are minimums: manufacturer 38, type 9744 and id 41394 give
  // '0x26/0x2610/0x00A1B2'. toUpper capitals the 'x' along with the hex digits, so the prefix is
  // turned back to '0x'.
  return QStringLiteral("0x%1/0x%2/0x%3")
      .arg(manufacturer, 2, 16, QLatin1Char('0'))
      .arg(deviceType, 4, 16, QLatin1Char('0'))
      .arg(deviceId, 6, 16, QLatin1Char('0'))
      .toUpper()
      .replace(QLatin1String("0X"), QLatin1String("0x"));
}

QString OutcomeText(ChangeOutcome outcome) {
  switch (outcome) {
    case ChangeOutcome::kWritten:
      return QStringLiteral("written");
    case ChangeOutcome::kWarning:
      return QStringLiteral("warning");
    case ChangeOutcome::kRefused:
      return QStringLiteral("refused");
    case ChangeOutcome::kNoAnswer:
      return QStringLiteral("no answer");
  }
  // Reached only for a value outside the four named outcomes; OutcomeFromText maps the resulting
  // empty text to no outcome.
  return {};
}

std::optional<ChangeOutcome> OutcomeFromText(const QString& text) {
  // Matching through OutcomeText keeps the two directions from disagreeing; the match is exact and
  // case-sensitive.
  for (ChangeOutcome o : {ChangeOutcome::kWritten, ChangeOutcome::kWarning, ChangeOutcome::kRefused,
                          ChangeOutcome::kNoAnswer})
    if (OutcomeText(o) == text) return o;
  return std::nullopt;
}

QString CheckKindText(CheckKind kind) {
  // Any kind but kSensor writes 'loop_current'; reading back accepts only the two exact words.
  return kind == CheckKind::kSensor ? QStringLiteral("sensor") : QStringLiteral("loop_current");
}
std::optional<CheckKind> CheckKindFromText(const QString& text) {
  if (text == QLatin1String("sensor")) return CheckKind::kSensor;
  if (text == QLatin1String("loop_current")) return CheckKind::kLoopCurrent;
  return std::nullopt;
}
QString CheckStageText(CheckStage stage) {
  return stage == CheckStage::kAsLeft ? QStringLiteral("as_left") : QStringLiteral("as_found");
}
std::optional<CheckStage> CheckStageFromText(const QString& text) {
  if (text == QLatin1String("as_left")) return CheckStage::kAsLeft;
  if (text == QLatin1String("as_found")) return CheckStage::kAsFound;
  return std::nullopt;
}

QString LoginName() {
#ifdef _WIN32
  // The account the program runs under, as Windows names it.
  wchar_t account[257];
  DWORD size = 257;
  // The buffer holds 256 characters and the terminator. On success size counts the terminator, so
  // size > 1 means a non-empty name of size - 1 characters.
  if (::GetUserNameW(account, &size) && size > 1)
    return QString::fromWCharArray(account, static_cast<int>(size - 1));
  return qEnvironmentVariable("USERNAME");
#else
  // The account the program runs under; the environment may be missing or set by hand.
  if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name && *user->pw_name)
    return QString::fromLocal8Bit(user->pw_name);
  QString name = qEnvironmentVariable("USER");
  if (name.isEmpty()) name = qEnvironmentVariable("LOGNAME");
  // When neither the account database nor USER or LOGNAME gives a name, the numeric id ('uid
  // 1000') still says whose record it was.
  return name.isEmpty() ? QStringLiteral("uid %1").arg(::geteuid()) : name;
#endif
}
QString ComputerName() {
  return QSysInfo::machineHostName();
}

}  // namespace records
