// Every entry of the menu bar and every tool of the toolbar, walked in both languages:
// each is an action the window holds, says what the language file says for it, and
// no two say the same.
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolTip>
#include <map>

#include "FileDialog.h"
#include "Language.h"
#include "LanguageUi.h"
#include "WindowFixture.h"

namespace {

class WindowMenus : public WindowTest {
 protected:
  // The entries that carry words: neither separators nor the names of ports and
  // languages (the popups are checked by their own keys elsewhere).
  static void Walk(const QList<QAction*>& actions, const QList<QAction*>& names,
                   QList<QAction*>& out) {
    for (QAction* a : actions) {
      if (a->isSeparator() || names.contains(a)) continue;
      if (QMenu* sub = a->menu()) {
        Walk(sub->actions(), names, out);
        continue;
      }
      out << a;
    }
  }
  QList<QAction*> Entries() const {
    QList<QAction*> entries;
    Walk(window->menuBar()->actions(), window->portEntries() + window->languageEntries(),
         entries);
    return entries;
  }
  static QString Plain(QString text) { return text.remove(QLatin1Char('&')); }
};

TEST_F(WindowMenus, EveryActionSaysWhatTheLanguageFileSaysForIt) {
  std::map<QString, QString> english;  // key -> the entry's text in English
  for (const QString language : {QStringLiteral("English"), QStringLiteral("Simple Chinese")}) {
    SCOPED_TRACE(language.toStdString());
    MakeWindow({Steady()}, {}, language);
    // A menu is labelled when it opens, too: every popup is opened once.
    for (QAction* popup : window->menuBar()->actions()) {
      if (QMenu* menu = popup->menu()) {
        emit menu->aboutToShow();
      }
    }
    const QList<QAction*> entries = Entries();
    ASSERT_GE(entries.size(), 20);
    std::map<QString, QString> seen;  // plain text -> key
    for (QAction* entry : entries) {
      const QString key = MenuKeyOf(entry);
      SCOPED_TRACE(entry->text().toStdString());
      ASSERT_FALSE(key.isEmpty()) << "every entry knows its words";
      const QString expected = LangText("Menu", key.toLatin1().constData());
      EXPECT_FALSE(expected.isEmpty()) << key.toStdString();
      EXPECT_EQ(entry->text(), expected) << key.toStdString();
      const auto [at, fresh] = seen.emplace(Plain(entry->text()), key);
      EXPECT_TRUE(fresh) << key.toStdString() << " reads as " << at->second.toStdString();
      if (language == QStringLiteral("English")) {
        english[key] = entry->text();
      } else if (english.count(key)) {
        // Left in English only where the Chinese file says the same (a name).
        if (entry->text() == english[key]) {
          EXPECT_EQ(entry->text(), QStringLiteral("HART-IP...")) << key.toStdString();
        }
      }
    }
    // The window's own commands each have their entry, held by the window.
    for (int command = kCmdExit; command < kCmdGet; ++command) {
      ASSERT_TRUE(window->menuEntry(command)) << command;
      EXPECT_TRUE(entries.contains(window->menuEntry(command))) << command;
    }

    // Every tool says its tip, asked for as the mouse asks.
    int tools = 0;
    for (QAction* tool : window->toolBar()->actions()) {
      if (tool->isSeparator() || !tool->isVisible()) continue;
      QWidget* button = window->toolBar()->widgetForAction(tool);
      ASSERT_TRUE(button);
      const QString tip = ToolTipOf(tool);
      EXPECT_FALSE(tip.isEmpty()) << tools;
      QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
      QApplication::sendEvent(button, &help);
      EXPECT_EQ(QToolTip::text(), tip) << tools;
      QToolTip::hideText();
      ++tools;
    }
    EXPECT_GE(tools, 6);
    window.reset();
  }
  EXPECT_EQ(english["IDM_FILE_REPORT"], QStringLiteral("&Report..."));
  EXPECT_EQ(english["IDM_ENV_HISTORYDB"], QStringLiteral("Device &History Database..."));
}

// The entries a part of the window adds for itself run that part, whatever the
// language: File > Report... reports, Environment > Device History Database... chooses
// the database.
TEST_F(WindowMenus, EachEntryRunsItsOwnCommand) {
  MakeWindow({Steady()}, {}, QStringLiteral("Simple Chinese"));
  EXPECT_NE(window->menuEntry(kCmdReport), window->menuEntry(kCmdHistoryDatabase));
  EXPECT_NE(Plain(window->menuEntry(kCmdReport)->text()),
            Plain(window->menuEntry(kCmdHistoryDatabase)->text()));
  std::vector<FileDialogRequest> asked;
  g_fileDialogHook = [&](const FileDialogRequest& r) {
    asked.push_back(r);
    return QString();  // given up
  };
  window->menuEntry(kCmdReport)->trigger();
  g_fileDialogHook = nullptr;
  ASSERT_EQ(asked.size(), 1u) << "the report asks where to write the PDF";
  EXPECT_EQ(asked[0].defaultExtension, QStringLiteral("pdf"));
}

}  // namespace
