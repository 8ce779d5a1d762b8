/*
 * Checks that ApplyMainTexts relabels a hand-built main window from the language file named by
 * g_langFilePath. The window has a four-popup menu bar, five tabs and a "Current Value" group with
 * a Get button. Each test writes or selects a language file, calls ApplyMainTexts once or more,
 * and reads captions back through the fixture helpers. The helpers look items up by menu position,
 * by the language key stored with Command, or by item id through GetDlgItem. The first test pins
 * down which captions keep their built-in text when a key is missing or empty and which are
 * emptied.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWidget>

#include "AppTestSupport.h"
#include "DialogItems.h"
#include "Language.h"
#include "LanguageUi.h"
#include "MainTexts.h"

namespace {

// Menu 129, the tab control and the value panel's captions with their built-in texts.
class MainTexts : public ::testing::Test {
 protected:
  // Builds the same widget tree before every test; the ids and keys set here are what
  // ApplyMainTexts and the helpers below look items up by.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    MarkDialog(&window, 102);
    menuBar = new QMenuBar(&window);
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    Command(file, "Exit", "IDM_FILE_EXIT");
    QMenu* process = menuBar->addMenu(QStringLiteral("Process"));
    Command(process, "OnLine", "IDT_ONLINE");
    Command(process, "Search", "IDT_SEARCH");
    Command(process, "Reset", "IDT_RESET");
    Command(process, "Stop", "IDT_STOP");
    QMenu* env = menuBar->addMenu(QStringLiteral("Envirmont"));
    QMenu* ports = env->addMenu(QStringLiteral("Serial Port"));
    // Ten serial-port entries, each carrying its index as data.
    for (int i = 0; i < 10; ++i) ports->addAction(QStringLiteral("port"))->setData(i);
    env->addSeparator();
    QMenu* langs = env->addMenu(QStringLiteral("Language"));
    // languageEntry ends up as the last of the ten entries, which stand for language names.
    for (int i = 0; i < 10; ++i) languageEntry = langs->addAction(QStringLiteral("lang"));
    QMenu* help = menuBar->addMenu(QStringLiteral("Help"));
    Command(help, "About", "IDM_HELP_ABOUT");

    tabs = new QTabWidget(&window);
    // Ids 1000, 1003 and 1005 let ItemText reach these widgets through GetDlgItem.
    SetItemId(tabs, 1000);
    for (int i = 1; i <= 5; ++i) tabs->addTab(new QWidget, QString::number(i));
    auto* group = new QGroupBox(QStringLiteral("Current Value"), &window);
    SetItemId(group, 1003);
    auto* get = new QPushButton(QStringLiteral("Get"), group);
    SetItemId(get, 1005);
  }

  // Adds a menu command, tags it with its language key and records it under that key, so
  // CommandText can find it whatever its caption becomes.
  void Command(QMenu* menu, const char* text, const char* key) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    SetMenuKey(action, key);
    commands[QString::fromLatin1(key)] = action;
  }
  QString PopupText(int position) const { return menuBar->actions().at(position)->text(); }
  QString EnvItemText(int position) const {
    // Position 2 is the "Envirmont" popup; inside it 0 is the serial-port submenu, 1 the separator
    // and 2 the Language submenu.
    return menuBar->actions().at(2)->menu()->actions().at(position)->text();
  }
  QString CommandText(const char* key) const {
    // QHash::value yields nullptr for an unregistered key, so only keys passed to Command may be
    // asked for.
    return commands.value(QString::fromLatin1(key))->text();
  }
  QString ItemText(int id) { return GetItemText(GetDlgItem(&window, id)); }

  QTemporaryDir dir;
  LanguageGuard language;
  QWidget window;
  QMenuBar* menuBar = nullptr;
  QHash<QString, QAction*> commands;
  QAction* languageEntry = nullptr;  // a language entry: a name, never relabelled
  QTabWidget* tabs = nullptr;
};

TEST_F(MainTexts, MissingTextsKeepMenuCaptionsButEmptyTabsAndTheTwoSubmenus) {
  // The file has no key for the Process or "Envirmont" popups, gives IDT_STOP an empty value and
  // names only two of the five tabs.
  g_langFilePath = WriteFile(dir, "part.ini",
                             "[Lang]\nLanguage=Part\n"
                             "[Menu]\nIDS_MENU_FILE=Datei\nIDT_ONLINE=Online gehen\n"
                             "IDS_MENU_PORT=Schnittstelle\nIDT_STOP=\n"
                             "[MainDlg]\nIDC_TAB2=Sensor\nIDC_TAB4=Trend\n"
                             "IDC_STA_INF1=Messwert\n");
  ApplyMainTexts(&window, menuBar, tabs);

  EXPECT_EQ(PopupText(0), QStringLiteral("Datei"));
  // Without a key the popup keeps its built-in caption.
  EXPECT_EQ(PopupText(1), QStringLiteral("Process"));
  EXPECT_EQ(PopupText(2), QStringLiteral("Envirmont"));
  EXPECT_EQ(CommandText("IDT_ONLINE"), QStringLiteral("Online gehen"));
  // An empty value counts as missing for a command, so "Stop" stays, unlike the Language popup
  // below.
  EXPECT_EQ(CommandText("IDT_STOP"), QStringLiteral("Stop"));
  EXPECT_EQ(CommandText("IDM_FILE_EXIT"), QStringLiteral("Exit"));
  EXPECT_EQ(EnvItemText(0), QStringLiteral("Schnittstelle"));
  EXPECT_EQ(EnvItemText(2), QString()) << "the Language popup takes even an empty text";
  EXPECT_TRUE(menuBar->actions().at(2)->menu()->actions().at(2)->menu()) << "keeps its submenu";
  EXPECT_EQ(languageEntry->text(), QStringLiteral("lang")) << "placeholders are not captions";

  // Tab positions follow the page keys: 0 sensor (TAB2), 1 info (TAB3), 2 current
  // (TAB1), 3 calibration (TAB5), 4 trend (TAB4).
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Sensor"));
  // Tab 1 is page TAB3, which has no key: a tab loses its caption instead of keeping it.
  EXPECT_EQ(tabs->tabText(1), QString());
  EXPECT_EQ(tabs->tabText(4), QStringLiteral("Trend"));
  EXPECT_EQ(ItemText(1003), QStringLiteral("Messwert"));
  // No key for the Get button (1005), so its built-in caption stays.
  EXPECT_EQ(ItemText(1005), QStringLiteral("Get"));
}

TEST_F(MainTexts, SwitchingBetweenTheShippedLanguagesRelabelsEverything) {
  // Uses the language files shipped in the program directory, not a written one.
  const LanguageFiles found = FindLanguageFiles(QStringLiteral(QUILLON_PROGRAM_DIR));
  SelectLanguageFile(found, QStringLiteral("Simple Chinese"));
  ApplyMainTexts(&window, menuBar, tabs);
  EXPECT_EQ(PopupText(0), QStringLiteral("文件(&F)"));
  EXPECT_EQ(EnvItemText(2), QStringLiteral("语言(&L)"));
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("传感器设置"));
  EXPECT_EQ(ItemText(1005), QStringLiteral("读取"));

  // Going back to English must replace every Chinese caption set by the first call.
  SelectLanguageFile(found, QStringLiteral("English"));
  ApplyMainTexts(&window, menuBar, tabs);
  EXPECT_EQ(PopupText(0), QStringLiteral("&File"));
  EXPECT_EQ(CommandText("IDT_SEARCH"), QStringLiteral("&Search Devices"));
  EXPECT_EQ(EnvItemText(2), QStringLiteral("&Language"));
  // Position 2 is page TAB1 in the tab map of the first test.
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("Loop Current"));
  EXPECT_EQ(ItemText(1003), QStringLiteral("Current Value"));
}

}  // namespace
