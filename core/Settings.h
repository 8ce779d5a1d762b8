// The per-user settings ("Port" and "Language") in the settings file of organisation
// "Orlenby", application "Quillon", and where the program's own files lie.
#pragma once

#include <QString>
#include <string>

inline constexpr const char* kOrganisation = "Orlenby";
inline constexpr const char* kApplication = "Quillon";
// A stored text longer than this many bytes (UTF-8) does not fit the value buffer
// and counts as missing.
inline constexpr int kRegValueMax = 255;

// The directory of the running executable, ending with a separator ("/").
QString GetProgramDir();

// Reads a text value of our settings. 1 when it is there and fits; otherwise 0,
// and `value` is left as it was.
int ReadRegString(const QString& name, QString& value);
// Stores a text value of our settings; 1 when it reached the file.
int WriteRegString(const QString& name, const QString& value);

// The device path the settings' [Ports] table gives port `portName` ("COM3"); empty
// when the table has none.
std::string ReadPortTablePath(const std::string& portName);
