// The About box and the software-information file kxrfw.dat beside the program:
// the program's name, the maker's line and the web address.
#pragma once

#include <QDialog>
#include <QString>

// Full path of kxrfw.dat.
QString SoftInfPath();

// Opens the "web" address of the software-information file with the desktop's
// handler for it (never through a shell); nothing when it is empty.
void OpenWebPage();

// Lines of the box that code and tests read by identifier.
enum AboutControl {
  kAboutVersionLine = 1028,
  kAboutMakerLine = 1102,
};

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
