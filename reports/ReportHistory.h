// The window's way to the device history: the database its settings name, the place
// (port or gateway) records are made through.
#pragma once

#include <QString>

#include "DeviceHistory.h"

class CHartProtocol;

// Opens the window's device history into `history`.
records::Status OpenWindowHistory(records::CDeviceHistory& history);
// Keeps a finished check; the reason when it could not be kept.
records::Status KeepCheck(records::CheckRecord& check);
// "COM5", or the HART-IP gateway the window talks through.
QString CurrentPlace(const CHartProtocol& engine);
