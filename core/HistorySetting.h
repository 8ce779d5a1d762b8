// Where the device history lives, shared by the window and the command line: the
// address given (quillon-cli --database), else the settings' value "Database", else
// the default file. A stored address never holds a password.
#pragma once

#include <QString>

#include "DatabaseLocator.h"

// The database to use; the reason when the given or stored address is not one.
records::Result<records::DatabaseLocator> HistoryDatabase(const QString& given = {});
// Keeps `where` in the settings (the default file as an empty value); 1 when it
// reached the settings file.
int StoreHistoryDatabase(const records::DatabaseLocator& where);
