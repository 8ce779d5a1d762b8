// The language files' face on widgets: control texts, the start-up box when there is
// no language file, and the language menu.
#pragma once

#include "Language.h"

class QAction;
class QMenu;
class QWidget;

// The language file's key of a menu entry (section "Menu") or of a tool's tip (section
// "ToolBar") is kept on the action itself: relabelling walks the actions the menu bar
// and the toolbar hold, so no entry is ever looked up by a number.
void SetMenuKey(QAction* action, const char* key);
QString MenuKeyOf(const QAction* action);
void SetToolTipKey(QAction* action, const char* key);
// The tip of a tool in the language in use, cut to 79 characters; empty without one.
QString ToolTipOf(const QAction* action);

// Sets the text of control `id` of `window` from the language file, unless the
// text is empty or there is no such control: the built-in text then stays.
void SetItemLangText(QWidget* window, int id, const char* key, const char* section);

// FindLanguageFiles for start-up: when there is none, shows the fixed
// "Language file lost!" box owned by `owner`.
LanguageFiles LoadLanguageFiles(QWidget* owner, const QString& dir);

// Replaces the items of `submenu` whose position number (an action's data) lies in
// firstId..lastId by `names`, in order, with the numbers of the range ascending;
// names beyond the range are left out. The numbers count within the submenu only.
void FillSubmenu(QMenu* submenu, int firstId, int lastId, const QStringList& names);
// Checks the item among the first ten of `submenu` whose caption is `name` and
// clears the check of every other item. Returns the position checked or -1.
int CheckSubmenuItem(QMenu* submenu, const QString& name);

// Qt's own texts (message box buttons the language file leaves out, file dialogs) in the
// language named: Qt's Chinese translation for "Simple Chinese", Qt's English otherwise.
// False when that language's translation is not installed (Qt then speaks English).
bool UseQtTranslations(const QString& languageName);
