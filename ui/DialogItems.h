// Controls are addressed by their numeric identifiers, as in the dialog templates:
// a control's object name is its identifier in decimal ("1004"). A dialog (the main
// window, each page, each box) carries the property "dialogId"; a search for a
// control stays inside its own dialog and does not descend into nested ones, so the
// main window's 1004 and a page's 1004 never meet.
#pragma once

#include <QString>

class QWidget;

inline constexpr const char* kDialogIdProperty = "dialogId";

// Marks `dialog` as the dialog of template `templateId`.
void MarkDialog(QWidget* dialog, int templateId);
// Names `control` by its identifier.
void SetItemId(QWidget* control, int id);
// The control `id` of `dialog`, or null.
QWidget* GetDlgItem(QWidget* dialog, int id);

// The text a control shows: a button's or label's text, a group box's title, an
// edit's or combo box's text; other widgets' window title.
QString GetItemText(QWidget* control);
void SetItemText(QWidget* control, const QString& text);

// Dialog templates name their controls "c<id>" (an object name must be an identifier
// there); this gives every such control of `dialog` its plain identifier.
void AdoptTemplateIds(QWidget* dialog);
