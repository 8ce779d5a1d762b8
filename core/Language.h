// Language files: "*.ini" files next to the program whose section "Lang" names the
// language in key "Language". The texts of the language in use are read once, when it
// is chosen; a lookup is then a hash look-up.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "LanguageUnits.h"
#include "Profile.h"

// The current language file: its full path and its texts. Choosing a file (assigning
// its path, also the same one again) reads it; a file changed on disk afterwards is
// seen when it is chosen again. Empty until a language is chosen, and then every
// lookup gives the empty text. User-interface thread.
class CLanguageFile {
 public:
  CLanguageFile& operator=(const QString& path);
  // Makes `path` current with texts already read from it.
  void Take(const QString& path, CProfileTexts texts);
  void clear() { *this = QString(); }
  bool isEmpty() const { return path_.isEmpty(); }
  const QString& path() const { return path_; }
  operator const QString&() const { return path_; }
  bool operator==(const QString& path) const { return path_ == path; }
  QString Text(const char* section, const char* key) const { return texts_.Value(section, key); }

 private:
  QString path_;
  CProfileTexts texts_;
};
extern CLanguageFile g_langFilePath;

// Key form LangText("strBusy") looks in section "String"; section form
// LangText("MainDlg", "IDC_TAB1") looks in the given section.
QString LangText(const char* sectionOrKey, const char* key = nullptr);

// LangText of `key` in section "String", or `english` when the file has none, with
// "%1" and "%2" replaced by `first` and `second`.
QString LangTextOr(const char* key, const char* english, const QString& first = {},
                   const QString& second = {});

// The language files found, in order: display names, the full path of each and the
// name each gives itself ([Lang] Native, empty where it gives none).
struct LanguageFiles {
  QStringList names;
  QStringList paths;
  QStringList natives;
  // The texts read while finding the files, one for each: the first choice of a
  // language takes them, so that start-up reads every file once; a later choice reads
  // its file again (an edited file is seen).
  mutable std::vector<std::shared_ptr<CProfileTexts>> texts;
};

// Every file of `dir` whose name ends in ".ini" (in any letter case) and whose [Lang]
// Language is not empty, ordered by file name without regard to case. Directories
// are skipped. Each file is read once.
LanguageFiles FindLanguageFiles(const QString& dir);

// The start-up language: the stored name when it is one of the names found, else
// the first name. Empty only when there is no language at all.
QString ChooseLanguage(const LanguageFiles& files, const QString& stored);

// Makes the first file of display name `name` current, when there is one; and words
// degrees Celsius "℃" exactly when `name` is "Simple Chinese" (SetChineseCelsius).
void SelectLanguageFile(const LanguageFiles& files, const QString& name);

// `text` with every degrees-Celsius unit in the form the current language uses.
QString SwapCelsius(QString text);
// The text of HART unit `code`, or the record's unit text `text`, as the current
// language writes it, for a label or a cell.
QString UnitLabel(std::uint8_t code);
QString UnitLabel(const std::string& text);


