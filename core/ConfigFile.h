// The device configuration file: UTF-8 JSON a person can read, with a format name and
// version. Reading checks every value with the pages' own checks, so that a file that
// would be refused is refused before any port opens, naming the key and the reason.
// Qt Core only: the command line links it.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "DeviceConfig.h"

inline constexpr const char* kConfigFormatName = "quillon-device-configuration";
inline constexpr int kConfigFormatVersion = 1;

struct ConfigFileError {
  std::string key;                // "output.upper_range"; empty for the file as a whole
  std::string reason;             // English, for the command line and as the detail in the window
  const char* langKey = nullptr;  // a "String" key when a page check refused the value
  // The file is not a well-made configuration file (a key given twice, text that cannot
  // be kept, a value not in its written form): a file problem, not a refused value.
  bool malformed = false;
};

// "output.upper_range: ..." or the reason alone.
std::string ConfigErrorText(const ConfigFileError& error);

// Parses and checks a whole file; keys of a newer version land in `out.unknown`.
// The sensor type table must be built.
bool ParseConfiguration(const QByteArray& bytes, const SensorTypeTable& table,
                        DeviceConfiguration& out, ConfigFileError& error);
QByteArray ConfigurationToJson(const DeviceConfiguration& c);

bool LoadConfigurationFile(const QString& path, const SensorTypeTable& table,
                           DeviceConfiguration& out, ConfigFileError& error);
// False with the reason in `error` (when given).
bool SaveConfigurationFile(const QString& path, const DeviceConfiguration& c,
                           QString* error = nullptr);

// The present moment as the file records it: "2026-12-15T07:30:00Z".
std::string ConfigTimeNow();
