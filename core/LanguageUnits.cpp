#include "LanguageUnits.h"

#include <atomic>
#include <string_view>

#include "Encodings.h"

namespace {

// Written when a language is chosen, read by whichever thread words a unit (the command
// line records several ports at once).
std::atomic<bool> chineseCelsius{false};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

void SetChineseCelsius(bool chinese) {
  chineseCelsius.store(chinese, std::memory_order_relaxed);
}

bool ChineseCelsius() {
  return chineseCelsius.load(std::memory_order_relaxed);
}

std::string DegreeCelsiusText() {
  return std::string(ChineseCelsius() ? kCelsiusChinese : kCelsiusLatin);
}

std::string CelsiusInLanguage(std::string text) {
  if (ChineseCelsius())
    ReplaceAll(text, kCelsiusLatin, kCelsiusChinese);
  else
    ReplaceAll(text, kCelsiusChinese, kCelsiusLatin);
  return text;
}

std::string LanguageUnitText(std::uint8_t code) {
  return code == 32 ? DegreeCelsiusText() : UnitText(code);
}
