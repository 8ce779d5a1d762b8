// How the language in use writes units for the user. The device record, the frames and
// the configuration file keep the neutral "°C"; what the window and the command line
// show or write for the user reads "℃" when the language is Simple Chinese.
// Process-wide, like the language file in use: set when a language is chosen
// (SelectLanguageFile), read everywhere a unit is worded. Plain C++, so the device model,
// the checks and the recorder use it without Qt Widgets.
#pragma once

#include <cstdint>
#include <string>

// Chooses the Chinese degrees-Celsius form; SelectLanguageFile calls it.
void SetChineseCelsius(bool chinese);
bool ChineseCelsius();

// "℃" in the Chinese language, "°C" otherwise.
std::string DegreeCelsiusText();

// `text` with every degrees-Celsius unit in the form the language in use writes.
std::string CelsiusInLanguage(std::string text);

// The text of HART unit `code` as the language in use writes it.
std::string LanguageUnitText(std::uint8_t code);
