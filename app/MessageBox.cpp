/*
 * Shows a message and returns the user's answer. A null title becomes the application's display
 * name. When g_messageHook is set, it gets the request with that resolved title and answers in
 * place of any dialog. Otherwise a modal QMessageBox is built with the mapped icon and buttons.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>

// Empty by default; while it is empty, every call shows a real box.
MessageHook g_messageHook;

MsgResult ShowMessage(QWidget* owner, const QString& title, const QString& text, MsgIcon icon,
                      MsgButtons buttons) {
  // Only a null title is replaced; an empty but non-null title stays empty.
  const QString shownTitle = title.isNull() ? QApplication::applicationDisplayName() : title;
  if (g_messageHook) return g_messageHook({owner, shownTitle, text, icon, buttons});

  QMessageBox box(owner);
  box.setWindowTitle(shownTitle);
  box.setText(text);
  switch (icon) {
    case MsgIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MsgIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MsgIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MsgIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case MsgIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  // Only YesNo gives two buttons. Any result other than Yes is reported as No.
  if (buttons == MsgButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
  }
  // Every other buttons value is shown with Ok alone and reports Ok.
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MsgResult::Ok;
}
