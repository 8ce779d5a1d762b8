#include "MainTexts.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include "LanguageUi.h"

namespace {

QAction* FindIn(const QList<QAction*>& actions, int id) {
  for (QAction* action : actions) {
    bool isId = false;
    if (action->data().toInt(&isId) == id && isId && !action->menu()) return action;
    if (QMenu* sub = action->menu()) {
      if (QAction* found = FindIn(sub->actions(), id)) return found;
    }
  }
  return nullptr;
}

QAction* Popup(QMenuBar* menuBar, int position) {
  const QList<QAction*> popups = menuBar->actions();
  return position < popups.size() ? popups.at(position) : nullptr;
}

void SetIfNotEmpty(QAction* action, const QString& text) {
  if (action && !text.isEmpty()) action->setText(text);
}

}  // namespace

QAction* FindMenuCommand(QMenuBar* menuBar, int id) {
  return menuBar ? FindIn(menuBar->actions(), id) : nullptr;
}

void ApplyMainTexts(QWidget* window, QMenuBar* menuBar, QTabWidget* tabs) {
  if (menuBar) {
    const struct {
      int popup;  // position in the menu bar, or -1 for a command
      int command;
      const char* key;
    } kMenu[] = {
        {0, 0, "IDS_MENU_FILE"},
        {-1, 32771, "IDM_FILE_EXIT"},
        {1, 0, "IDS_MENU_Process"},
        {-1, 32772, "IDT_ONLINE"},
        {-1, 32773, "IDT_SEARCH"},
        {-1, 32774, "IDT_RESET"},
        {-1, 32776, "IDT_STOP"},
        {2, 0, "IDS_MENU_ENV"},
        {3, 0, "IDS_MENU_HELP"},
        {-1, 32786, "IDM_HELP_ABOUT"},
        {-1, 32807, "IDM_FILE_SAVECONFIG"},
        {-1, 32808, "IDM_FILE_COMPARECONFIG"},
        {-1, 32810, "IDT_COMMLOG"},
        {-1, 32811, "IDM_PORT_HARTIP"},
        {-1, 32777, "IDM_VERSION"},
        {-1, 32778, "IDM_WEB"},
        {-1, 31005, "IDM_TREND_OPEN"},
        {-1, 31006, "IDM_TREND_SAVE"},
        {-1, 31004, "IDM_TREND_LIST"},
        {-1, 31000, "IDM_TREND_ALL"},
        {-1, 31001, "IDM_TREND_PV"},
        {-1, 31002, "IDM_TREND_CURRENT"},
        {-1, 31003, "IDM_TREND_PERCENT"},
        {-1, 32812, "IDM_ENV_HISTORYDB"},
    };
    for (const auto& item : kMenu) {
      const QString text = LangText("Menu", item.key);
      SetIfNotEmpty(
          item.popup >= 0 ? Popup(menuBar, item.popup) : FindMenuCommand(menuBar, item.command),
          text);
    }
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
