// Fuzz target of the reader of the language files and the software-information file
// (core/Profile.cpp): any bytes as a file. Every section and key the file names is
// looked up; a value never holds a line break, never has more than 255 bytes (UTF-8
// file), is found under any ASCII case of its names, and is the same read from memory,
// from the file on disk, and by the language-file search (its [Lang] Language). For a
// file of plain ASCII the value is also worked out here from the written rules (first
// section of a name, first line of a key, blanks and tabs trimmed, one pair of equal
// quotes taken off, 255 bytes at most) and must be the one read.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Language.h"
#include "Profile.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The names the file spells: each line's section or key, as written.
struct Names {
  std::vector<std::pair<std::string, std::string>> pairs;  // section, key
};

// The rules as written in Profile.h, for a file of ASCII bytes: section and key
// lower-cased -> value.
std::map<std::pair<std::string, std::string>, std::string> Reference(const std::string& text,
                                                                      Names& names) {
  std::map<std::pair<std::string, std::string>, std::string> out;
  std::set<std::string> seen;
  std::string section;
  bool searched = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (!line.empty() && line[0] == '[') {
      std::string name = line.substr(1);
      name = Trim(name.substr(0, name.find(']')));
      section = name;
      searched = seen.insert(Lower(name)).second;
      continue;
    }
    const std::size_t eq = line.find('=');
    const std::string key = Trim(line.substr(0, eq));
    names.pairs.emplace_back(section, key);
    if (!searched) continue;
    const auto id = std::make_pair(Lower(section), Lower(key));
    if (out.count(id)) continue;
    std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    out[id] = value.substr(0, 255);
  }
  return out;
}

std::string Mixed(const std::string& s) {
  std::string m = s;
  for (std::size_t i = 0; i < m.size(); ++i)
    if (std::isalpha(static_cast<unsigned char>(m[i])))
      m[i] = static_cast<char>(i % 2 ? std::toupper(static_cast<unsigned char>(m[i]))
                                     : std::tolower(static_cast<unsigned char>(m[i])));
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const bool utf8 = IsValidUtf8(bytes);

  const CProfileTexts texts = CProfileTexts::FromBytes(bytes);
  Names names;
  const auto reference = Reference(text, names);
  std::size_t looked = 0;
  for (const auto& [section, key] : names.pairs) {
    if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos) continue;
    const QString value = texts.Value(section.c_str(), key.c_str());
    Check(!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')),
          "a value with a line break");
    if (utf8) Check(value.toUtf8().size() <= kProfileValueMax, "a value over 255 bytes");
    Check(texts.Value(Mixed(section).c_str(), Mixed(key).c_str()) == value,
          "names compared with their case");
    // Reading the whole file again for a name: a few names are enough.
    if (++looked <= 8)
      Check(ProfileStringFromBytes(bytes, section.c_str(), key.c_str()) == value,
            "read once and read again differ");
    if (ascii) {
      const auto found = reference.find({Lower(section), Lower(key)});
      const QString expected = found == reference.end()
                                   ? QString()
                                   : QString::fromLatin1(found->second.data(),
                                                         static_cast<qsizetype>(found->second.size()));
      Check(value == expected, "the value is not the one the rules give");
    }
  }

  // The same bytes as files on disk: the software-information file and a language file.
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Fuzz.ini"));
  {
    QFile file(path);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "temporary file");
    file.write(bytes);
  }
  Check(ReadProfileString(path, "SoftInf", "Name") == texts.Value("SoftInf", "Name"),
        "the file on disk reads otherwise");
  const LanguageFiles found = FindLanguageFiles(dir.path());
  const QString language = texts.Value("Lang", "Language");
  Check(found.names.size() == (language.isEmpty() ? 0 : 1), "a language file found or missed");
  if (!language.isEmpty()) Check(found.names.first() == language, "the language's name");
  return 0;
}
