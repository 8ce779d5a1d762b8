/*
 * Reads and writes the program's per-user text settings through QSettings in the platform's native
 * format, and finds the executable's directory. Each call opens its own QSettings object, so no
 * state is held between calls.
 */
#include "Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

QString GetProgramDir() {
  QString dir = QCoreApplication::applicationDirPath();
  // The separator is added only when missing, so a caller can append a file name directly.
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir;
}

int ReadRegString(const QString& name, QString& value) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
  const QVariant stored = settings.value(name);
  // A stored value of any other type counts as missing, just like an absent one.
  if (!stored.isValid() || stored.typeId() != QMetaType::QString) return 0;
  const QString text = stored.toString();
  // The limit counts UTF-8 bytes, not characters: 255 ASCII characters fit, but 128 two-byte
  // characters (256 bytes) do not.
  if (text.toUtf8().size() > kRegValueMax) return 0;
  value = text;
  return 1;
}

int WriteRegString(const QString& name, const QString& value) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
  settings.setValue(name, value);
  // sync writes to storage now, so status reports whether that write worked.
  settings.sync();
  return settings.status() == QSettings::NoError ? 1 : 0;
}

std::string ReadPortTablePath(const std::string& portName) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
  // A missing key gives an invalid QVariant, which converts to an empty string.
  return settings.value(QStringLiteral("Ports/") + QString::fromStdString(portName))
      .toString()
      .toStdString();
}
