/*
 * Shows the About box, filling its maker line, version line and title from the "SoftInf" section
 * of a file in the program's folder. The same file supplies the web address that OpenWebPage
 * opens.
 */
#include "AboutDlg.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "DialogItems.h"
#include "LanguageUi.h"
#include "Profile.h"
#include "Settings.h"
#include "ui_AboutDlg.h"

// The file is looked up next to the program, so its path follows wherever the program is
// installed.
QString SoftInfPath() {
  return GetProgramDir() + QStringLiteral("kxrfw.dat");
}

void OpenWebPage() {
  const QString web = ReadProfileString(SoftInfPath(), "SoftInf", "web");
  // An empty or absent "web" key opens nothing.
  if (web.isEmpty()) return;
  QDesktopServices::openUrl(QUrl::fromUserInput(web));
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  Ui::AboutDlg ui;
  ui.setupUi(this);
  MarkDialog(this, 100);
  AdoptTemplateIds(this);
  // Fixes the box at the size the form gave it, so the user cannot resize it.
  setFixedSize(size());
  ui.icon->setPixmap(QPixmap(QStringLiteral(":/icons/128-64.png")));
  connect(ui.c1, &QPushButton::clicked, this, &QDialog::accept);
  SetItemLangText(this, 1, "IDOK", "About");
  ui.c1102->setText(ReadProfileString(SoftInfPath(), "SoftInf", "Commpany"));
  const QString name = ReadProfileString(SoftInfPath(), "SoftInf", "Name");
  // The built-in text of the version line is the version itself.
  ui.c1028->setText(name + QStringLiteral("  ") + ui.c1028->text());
  QString title = LangText("About", "Title");
  // When the language has no title, this English pattern is used instead; "%1" stands for the
  // program's name.
  if (title.isEmpty()) title = QStringLiteral("About %1");
  // For example, with name "X" the pattern "About %1" becomes "About X".
  setWindowTitle(title.replace(QLatin1String("%1"), name));
}
