// The parts of the language files that touch widgets: control texts, the start-up
// box when no file is found, and the language and port submenus.
#include <QAction>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QTranslator>

#include "DialogItems.h"
#include "LanguageUi.h"
#include "MessageBox.h"

namespace {

// Property names under which an action carries its language-file keys. The menu key and the tip
// key are kept apart, so one action can hold both.
constexpr char kMenuKey[] = "quillonMenuKey";
constexpr char kTipKey[] = "quillonTipKey";

}  // namespace

void SetMenuKey(QAction* action, const char* key) {
  if (action) action->setProperty(kMenuKey, QString::fromLatin1(key));
}

QString MenuKeyOf(const QAction* action) {
  // A null action, or one never given a key, yields an empty string.
  return action ? action->property(kMenuKey).toString() : QString();
}

void SetToolTipKey(QAction* action, const char* key) {
  if (action) action->setProperty(kTipKey, QString::fromLatin1(key));
}

QString ToolTipOf(const QAction* action) {
  const QString key = action ? action->property(kTipKey).toString() : QString();
  // The key is turned back into Latin-1 bytes for LangText. left(79) keeps at most 79 characters,
  // so a 100-character tip shows its first 79.
  return key.isEmpty() ? QString() : LangText("ToolBar", key.toLatin1().constData()).left(79);
}

void SetItemLangText(QWidget* window, int id, const char* key, const char* section) {
  const QString text = LangText(section, key);
  if (text.isEmpty()) return;
  if (QWidget* control = GetDlgItem(window, id)) SetItemText(control, text);
}

LanguageFiles LoadLanguageFiles(QWidget* owner, const QString& dir) {
  LanguageFiles files = FindLanguageFiles(dir);
  // The empty set is still returned after the box, so the caller decides whether to go on.
  if (files.names.isEmpty()) {
    ShowMessage(owner, QStringLiteral("Error"), QStringLiteral("Language file lost!"),
                MsgIcon::Error);
  }
  return files;
}

void FillSubmenu(QMenu* submenu, int firstId, int lastId, const QStringList& names) {
  if (!submenu) return;
  // actions() returns a copy of the list, so removing and deleting entries inside this loop does
  // not disturb the iteration.
  for (QAction* action : submenu->actions()) {
    bool isId = false;
    const int id = action->data().toInt(&isId);
    // Only actions whose data converts to an int in the range go. Separators and fixed entries
    // with no numeric data stay.
    if (isId && id >= firstId && id <= lastId) {
      submenu->removeAction(action);
      delete action;
    }
  }
  int id = firstId;
  for (const QString& name : names) {
    if (id > lastId) break;
    // The list is read again on each pass, so each position counts the items inserted before it.
    // With firstId 100, the third name gets id 102 and goes before the item at position 2, or at
    // the end when the list is shorter.
    const QList<QAction*> existing = submenu->actions();
    const int position = id - firstId;
    auto* action = new QAction(name, submenu);
    action->setData(id);
    action->setCheckable(true);
    submenu->insertAction(position < existing.size() ? existing.at(position) : nullptr, action);
    ++id;
  }
}

int CheckSubmenuItem(QMenu* submenu, const QString& name) {
  if (!submenu) return -1;
  const QList<QAction*> items = submenu->actions();
  int checked = -1;
  // Separators never match. When several captions match, all of them end up checked, but only the
  // first position is returned.
  for (int i = 0; i < 10 && i < items.size(); ++i) {
    const bool match = !items[i]->isSeparator() && items[i]->text() == name;
    if (match) {
      items[i]->setCheckable(true);
      if (checked < 0) checked = i;
    }
    // Items that are not checkable keep their state.
    if (items[i]->isCheckable()) items[i]->setChecked(match);
  }
  return checked;
}

bool UseQtTranslations(const QString& languageName) {
  // Holds the one translator this function installed, across calls. Each call removes it first, so
  // choosing another language falls back to Qt's built-in English.
  static QTranslator* installed = nullptr;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (languageName != QLatin1String("Simple Chinese")) return true;
  auto* translator = new QTranslator;
  // On a failed load nothing is installed, because the previous translator is already gone.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}
