#include "Profile.h"

#include <QFile>
#include <mutex>
#include <QtCore5Compat/QTextCodec>
#include <string_view>
#include <unordered_set>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the longest prefix of at most `max` bytes that ends on a character boundary.
std::size_t CutLength(std::string_view value, std::size_t max, bool utf8) {
  if (value.size() <= max) return value.size();
  if (utf8) {
    std::size_t n = max;
    // Step back over continuation bytes to the lead byte of the split character.
    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
    return n;
  }
  // GBK: a byte 0x81..0xFE leads a two-byte character.
  std::size_t i = 0;
  while (i < max) {
    const auto b = static_cast<unsigned char>(value[i]);
    const std::size_t width = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
    if (i + width > max) break;
    i += width;
  }
  return i;
}

// Section and key as one look-up key: both lower-cased, a line break between them
// (neither name can hold one).
void LookupKey(std::string_view section, std::string_view key, std::string& out) {
  out.clear();
  for (char c : section) out.push_back(AsciiLower(c));
  out.push_back('\n');
  for (char c : key) out.push_back(AsciiLower(c));
}

}  // namespace

bool IsValidUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char b = *p++;
    if (b < 0x80) continue;
    int more;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      cp = b & 0x07;
    } else {
      return false;  // a continuation byte without lead, or an overlong two-byte lead
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += more;
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
  }
  return true;
}

QString DecodeGbk(const QByteArray& bytes) {
  static QTextCodec* const codec = [] {
    QTextCodec* c = QTextCodec::codecForName("GBK");
    return c ? c : QTextCodec::codecForName("GB18030");
  }();
  return codec ? codec->toUnicode(bytes) : QString::fromLatin1(bytes);
}

CProfileTexts CProfileTexts::FromBytes(const QByteArray& content) {
  CProfileTexts texts;
  std::string_view text(content.constData(), static_cast<std::size_t>(content.size()));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const bool utf8 = IsValidUtf8(content);
  std::unordered_set<std::string> sectionsSeen;  // lower-cased names
  std::string section;  // lower-cased name of the section the lines are in
  bool inSection = false;
  std::string key;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;

    if (!line.empty() && line.front() == '[') {
      std::string_view name = line.substr(1);
      name = Trim(name.substr(0, name.find(']')));
      section.clear();
      for (char c : name) section.push_back(AsciiLower(c));
      // Only the first section of a name is searched; a later one is never seen.
      inSection = sectionsSeen.insert(section).second;
      continue;
    }
    if (!inSection) continue;
    const std::size_t eq = line.find('=');
    LookupKey(section, Trim(line.substr(0, eq)), key);
    // The first line of a key counts; one without '=' gives the empty text.
    if (texts.values_.count(key)) continue;
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    const QByteArray cut(value.data(), static_cast<qsizetype>(CutLength(value, kProfileValueMax, utf8)));
    texts.values_.emplace(key, utf8 ? QString::fromUtf8(cut) : DecodeGbk(cut));
  }
  return texts;
}

namespace {
std::mutex g_readsLock;
std::unordered_map<std::string, std::size_t> g_reads;  // by path
}  // namespace

std::size_t ProfileFileReads(const QString& path) {
  const std::lock_guard lock(g_readsLock);
  const auto found = g_reads.find(path.toStdString());
  return found == g_reads.end() ? 0 : found->second;
}

CProfileTexts CProfileTexts::FromFile(const QString& path) {
  if (path.isEmpty()) return {};
  {
    const std::lock_guard lock(g_readsLock);
    ++g_reads[path.toStdString()];
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return FromBytes(file.readAll());
}

QString CProfileTexts::Value(const char* section, const char* key) const {
  if (!section || !key || values_.empty()) return {};
  // One buffer for every look-up of the thread: no allocation per text.
  thread_local std::string lookup;
  LookupKey(section, key, lookup);
  const auto found = values_.find(std::string_view(lookup));
  return found == values_.end() ? QString() : found->second;
}

QString ProfileStringFromBytes(const QByteArray& content, const char* section, const char* key) {
  if (!section || !key) return {};
  return CProfileTexts::FromBytes(content).Value(section, key);
}

QString ReadProfileString(const QString& path, const char* section, const char* key) {
  return CProfileTexts::FromFile(path).Value(section, key);
}
