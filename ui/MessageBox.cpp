/*
 * ShowMessage builds a modal QMessageBox from a title, a text, an icon kind and a button set,
 * labels the buttons from the language file, and maps the button pressed to a MsgResult. When
 * g_messageHook is set, the request goes to the hook instead, and the hook's answer is returned
 * without any box. A null title is replaced by kBoxTitle before either path, so the hook sees the
 * title that would be shown.
 */
#include "MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "Language.h"

namespace {

// The buttons speak the chosen language where its file names them.
void LabelButton(QMessageBox& box, QMessageBox::StandardButton which, const char* key) {
  // An empty text leaves Qt's own label on the button, which may be a Qt translation.
  const QString text = LangText(key);
  if (QAbstractButton* b = box.button(which); b && !text.isEmpty()) b->setText(text);
}

}  // namespace

// Empty until something assigns it, and an empty std::function tests false.
MessageHook g_messageHook;

MsgResult ShowMessage(QWidget* owner, const QString& title, const QString& text, MsgIcon icon,
                      MsgButtons buttons) {
  // Only a null title is replaced: an empty but non-null title stays empty.
  const QString shownTitle = title.isNull() ? QString::fromLatin1(kBoxTitle) : title;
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
    // MsgIcon::Error maps to Qt's Critical icon.
    case MsgIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case MsgIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  if (buttons == MsgButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Every Yes of the program changes the device: Return and Escape answer No, and Yes
    // takes no Return even when Tab has reached it; Space or a click answers Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // qobject_cast yields null if the button is not a QPushButton, and the auto-default step is
    // then skipped.
    if (auto* yes = qobject_cast<QPushButton*>(box.button(QMessageBox::Yes)))
      yes->setAutoDefault(false);
    LabelButton(box, QMessageBox::Yes, "btnYes");
    LabelButton(box, QMessageBox::No, "btnNo");
    // Any result other than Yes, including the close box, counts as No.
    return box.exec() == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
  }
  if (buttons == MsgButtons::SaveDiscardCancel) {
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    LabelButton(box, QMessageBox::Save, "btnSave");
    LabelButton(box, QMessageBox::Discard, "btnDiscard");
    LabelButton(box, QMessageBox::Cancel, "btnCancel");
    switch (box.exec()) {
      case QMessageBox::Save:
        return MsgResult::Save;
      case QMessageBox::Discard:
        return MsgResult::Discard;
      default:
        return MsgResult::Cancel;  // also the close box
    }
  }
  // The fallback for MsgButtons::Ok. The result is Ok however the box is closed.
  box.setStandardButtons(QMessageBox::Ok);
  LabelButton(box, QMessageBox::Ok, "btnOk");
  box.exec();
  return MsgResult::Ok;
}
