// Reading INI files the way the Windows private-profile functions read them, for the
// language files and the software-information file.
//
// - Sections are lines "[name]"; key lines are "key=value". Section and key names
//   are compared without regard to ASCII case, after trimming blanks and tabs.
// - Only the first section of a name is searched, and in it the first line of the
//   key counts; later repeats are never seen.
// - A value loses its surrounding blanks and tabs; then, if it starts and ends with
//   the same quote character (' or ") and is at least two bytes long, that pair of
//   quotes is removed and what was inside is kept as it stands, blanks included.
//   So  key = "  2 sec  "  gives two leading and two trailing blanks.
// - Nothing else is special: there are no inline comments and no escapes, and a
//   line beginning with ';' is just a key nobody asks for.
// - A value is cut to 255 bytes in the file's encoding; a character that the cut
//   would split is dropped whole.
// - A missing file, section or key gives the empty text.
//
// Encoding: a file that is valid UTF-8 (with or without a byte-order mark) is read
// as UTF-8, any other as GBK, the code page in which Windows users write Simplified
// Chinese files.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

inline constexpr int kProfileValueMax = 255;

// A whole INI file read once by the rules above: every value a lookup can see, decoded
// and cut, found by section and key with one hash look-up.
class CProfileTexts {
 public:
  static CProfileTexts FromBytes(const QByteArray& content);
  // A missing or unreadable file gives no texts.
  static CProfileTexts FromFile(const QString& path);
  // The empty text for a missing section or key.
  QString Value(const char* section, const char* key) const;
  bool empty() const { return values_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, QString, Hash, std::equal_to<>> values_;
};

// How often this process has read the INI file at `path` from disk (each FromFile and
// ReadProfileString is one read): the language files are read once each at start-up.
std::size_t ProfileFileReads(const QString& path);

// The value of `key` in `section` of the INI file at `path`, decoded.
QString ReadProfileString(const QString& path, const char* section, const char* key);

// The same from INI text already in memory (the whole content of a file).
QString ProfileStringFromBytes(const QByteArray& content, const char* section, const char* key);

bool IsValidUtf8(const QByteArray& bytes);
// GBK bytes to text.
QString DecodeGbk(const QByteArray& bytes);
