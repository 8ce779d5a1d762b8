/*
 * Keeps the current language's texts in one global and serves lookups from it. Scanning a
 * directory reads each language file once. The first selection of a language moves those parsed
 * texts into the global, and any later selection rereads the file from disk. Selecting a language
 * also switches how degrees Celsius is written.
 */
#include "Language.h"

#include <QDir>
#include <QFileInfo>

#include "Encodings.h"
#include "Profile.h"

CLanguageFile g_langFilePath;

CLanguageFile& CLanguageFile::operator=(const QString& path) {
  path_ = path;
  texts_ = CProfileTexts::FromFile(path);
  return *this;
}

void CLanguageFile::Take(const QString& path, CProfileTexts texts) {
  path_ = path;
  texts_ = std::move(texts);
}

QString LangText(const char* sectionOrKey, const char* key) {
  if (!key) return g_langFilePath.Text("String", sectionOrKey);
  return g_langFilePath.Text(sectionOrKey, key);
}

QString LangTextOr(const char* key, const char* english, const QString& first,
                   const QString& second) {
  QString text = LangText(key);
  if (text.isEmpty()) text = QString::fromUtf8(english);
  // "%1" is replaced before "%2", so a "%2" inside `first` is also replaced by `second`.
  return text.replace(QLatin1String("%1"), first).replace(QLatin1String("%2"), second);
}

LanguageFiles FindLanguageFiles(const QString& dir) {
  LanguageFiles found;
  const QFileInfoList entries =
      QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& entry : entries) {
    if (!entry.fileName().endsWith(QLatin1String(".ini"), Qt::CaseInsensitive)) continue;
    auto texts = std::make_shared<CProfileTexts>(CProfileTexts::FromFile(entry.absoluteFilePath()));
    const QString name = texts->Value("Lang", "Language");
    // A file without a language name adds nothing to any list, so the four lists stay aligned
    // index for index.
    if (name.isEmpty()) continue;
    found.names.append(name);
    found.paths.append(entry.absoluteFilePath());
    found.natives.append(texts->Value("Lang", "Native"));
    found.texts.push_back(std::move(texts));
  }
  return found;
}

QString ChooseLanguage(const LanguageFiles& files, const QString& stored) {
  if (!stored.isEmpty() && files.names.contains(stored)) return stored;
  return files.names.isEmpty() ? QString() : files.names.first();
}

void SelectLanguageFile(const LanguageFiles& files, const QString& name) {
  const qsizetype i = files.names.indexOf(name);
  if (i >= 0 && i < files.paths.size()) {
    const auto at = static_cast<std::size_t>(i);
    // The cached texts are moved out and the pointer is reset. Choosing the same name again finds
    // a null pointer, so operator= rereads the file.
    if (at < files.texts.size() && files.texts[at]) {
      g_langFilePath.Take(files.paths.at(i), std::move(*files.texts[at]));
      files.texts[at].reset();
    } else {
      g_langFilePath = files.paths.at(i);
    }
  }
  // This runs even when no file has that name, so an unknown name turns the Chinese Celsius form
  // off.
  SetChineseCelsius(name == QLatin1String("Simple Chinese"));
}

QString SwapCelsius(QString text) {
  const QString latin = QString::fromUtf8(kCelsiusLatin.data(), kCelsiusLatin.size());
  const QString chinese = QString::fromUtf8(kCelsiusChinese.data(), kCelsiusChinese.size());
  // Each call replaces in one direction only. Text in either form ends up in the current
  // language's form.
  return ChineseCelsius() ? text.replace(latin, chinese) : text.replace(chinese, latin);
}

QString UnitLabel(std::uint8_t code) {
  return QString::fromStdString(LanguageUnitText(code));
}

QString UnitLabel(const std::string& text) {
  return QString::fromStdString(CelsiusInLanguage(text));
}

