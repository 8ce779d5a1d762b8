#include "MainTexts.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include "LanguageUi.h"

namespace {

QAction* Popup(QMenuBar* menuBar, int position) {
  const QList<QAction*> popups = menuBar->actions();
  return position < popups.size() ? popups.at(position) : nullptr;
}

void SetIfNotEmpty(QAction* action, const QString& text) {
  if (action && !text.isEmpty()) action->setText(text);
}

// Every entry of `actions` and of their submenus that carries a key, from the file.
void Relabel(const QList<QAction*>& actions) {
  for (QAction* action : actions) {
    if (QMenu* sub = action->menu()) Relabel(sub->actions());
    const QString key = MenuKeyOf(action);
    if (!key.isEmpty()) SetIfNotEmpty(action, LangText("Menu", key.toLatin1().constData()));
  }
}

}  // namespace

void ApplyMainTexts(QWidget* window, QMenuBar* menuBar, QTabWidget* tabs) {
  if (menuBar) {
    const char* const kPopups[] = {"IDS_MENU_FILE", "IDS_MENU_Process", "IDS_MENU_ENV",
                                   "IDS_MENU_HELP"};
    for (int i = 0; i < 4; ++i) SetIfNotEmpty(Popup(menuBar, i), LangText("Menu", kPopups[i]));
    Relabel(menuBar->actions());
    // The Serial Port and Language popups inside Envirmont take their text even when
    // it is empty.
    if (QAction* env = Popup(menuBar, 2); env && env->menu()) {
      const QList<QAction*> items = env->menu()->actions();
      if (items.size() > 0) items.at(0)->setText(LangText("Menu", "IDS_MENU_PORT"));
      if (items.size() > 2) items.at(2)->setText(LangText("Menu", "IDS_MENU_LANG"));
    }
  }
  if (tabs) {
    // Tab positions and the page numbering of the keys differ.
    const char* const kTabKeys[] = {"IDC_TAB2", "IDC_TAB3", "IDC_TAB1", "IDC_TAB5", "IDC_TAB4"};
    for (int i = 0; i < 5; ++i) {
      if (i < tabs->count()) tabs->setTabText(i, LangText("MainDlg", kTabKeys[i]));
    }
  }
  SetItemLangText(window, 1003, "IDC_STA_INF1", "MainDlg");
  SetItemLangText(window, 1005, "IDC_CMD_GETVARIN", "MainDlg");
}
