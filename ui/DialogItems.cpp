/*
 * Controls are found by the decimal identifier held as their object name, and a search never
 * crosses into a nested widget that carries the dialog property. GetDlgItem turns the identifier
 * into that name and asks FindIn. FindIn checks all direct children before it descends, so a
 * control higher in the tree wins over a deeper one with the same name. GetItemText and
 * SetItemText pick the accessor that fits each widget type, in a fixed order. AdoptTemplateIds
 * renames template controls into this naming, so it must run before any lookup by identifier.
 */
#include "DialogItems.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

// The property only needs to exist: FindIn tests isValid() on it, so any value stops a search from
// an outer dialog entering this one.
void MarkDialog(QWidget* dialog, int templateId) {
  dialog->setProperty(kDialogIdProperty, templateId);
}

void SetItemId(QWidget* control, int id) {
  control->setObjectName(QString::number(id));
}

namespace {

// Two passes: a match among the direct children wins first, then each child is searched in turn
// and the first hit is kept. Among siblings with the same name, the earlier one in children()
// order wins.
QWidget* FindIn(QWidget* parent, const QString& name) {
  for (QObject* child : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget) continue;
    if (widget->objectName() == name) return widget;
  }
  for (QObject* child : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // A child marked as a dialog is a nested page or box, and its controls belong to that dialog,
    // not to this one.
    if (!widget || widget->property(kDialogIdProperty).isValid()) continue;
    if (QWidget* found = FindIn(widget, name)) return found;
  }
  return nullptr;
}

}  // namespace

QWidget* GetDlgItem(QWidget* dialog, int id) {
  if (!dialog) return nullptr;
  return FindIn(dialog, QString::number(id));
}

QString GetItemText(QWidget* control) {
  if (!control) return {};
  if (auto* b = qobject_cast<QAbstractButton*>(control)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(control)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(control)) return g->title();
  if (auto* e = qobject_cast<QLineEdit*>(control)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(control)) return c->currentText();
  if (auto* p = qobject_cast<QPlainTextEdit*>(control)) return p->toPlainText();
  // This is the fallback for any widget type not listed above.
  return control->windowTitle();
}

void SetItemText(QWidget* control, const QString& text) {
  if (!control) return;
  if (auto* b = qobject_cast<QAbstractButton*>(control)) return b->setText(text);
  if (auto* l = qobject_cast<QLabel*>(control)) return l->setText(text);
  if (auto* g = qobject_cast<QGroupBox*>(control)) return g->setTitle(text);
  if (auto* e = qobject_cast<QLineEdit*>(control)) return e->setText(text);
  // An editable combo takes any text. A fixed one only changes when an item matches exactly, and
  // otherwise keeps its current choice.
  if (auto* c = qobject_cast<QComboBox*>(control)) {
    if (c->isEditable()) return c->setEditText(text);
    const int i = c->findText(text);
    if (i >= 0) c->setCurrentIndex(i);
    return;
  }
  if (auto* p = qobject_cast<QPlainTextEdit*>(control)) return p->setPlainText(text);
  control->setWindowTitle(text);
}

// findChildren is recursive, so this also renames controls inside nested dialogs. For example
// "c1004" becomes "1004", while "c" (too short) and "cancel" (not a number) keep their names.
void AdoptTemplateIds(QWidget* dialog) {
  if (!dialog) return;
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    if (name.size() < 2 || name[0] != QLatin1Char('c')) continue;
    bool isNumber = false;
    const int id = name.mid(1).toInt(&isNumber);
    if (isNumber) SetItemId(w, id);
  }
}
