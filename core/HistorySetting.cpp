/*
 * Reads and stores the history database address through the settings value "Database".
 */
#include "HistorySetting.h"

#include "Settings.h"

records::Result<records::DatabaseLocator> HistoryDatabase(const QString& given) {
  QString text = given.trimmed();
  // Only a blank given address consults the settings.
  if (text.isEmpty()) ReadRegString(QStringLiteral("Database"), text);
  return records::DatabaseLocator::Parse(text);
}

int StoreHistoryDatabase(const records::DatabaseLocator& where) {
  return WriteRegString(QStringLiteral("Database"), where.isDefault() ? QString() : where.Text());
}
