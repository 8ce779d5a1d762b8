/*
 * Finds a placeholder widget by its numeric identifier and swaps a control into its place,
 * position, size and identifier included.
 */
#include "Placeholder.h"

#include <QLayout>
#include <QVariant>
#include <QWidget>

namespace placeholder {

QWidget* Find(QWidget* parent, int id) {
  if (!parent) return nullptr;
  const QString name = QString::number(id);
  const auto children = parent->findChildren<QWidget*>();
  for (QWidget* w : children) {
    if (w->objectName() == name) return w;
    const QVariant v = w->property("dlgId");
    if (v.isValid() && v.toInt() == id) return w;
  }
  return nullptr;
}

bool Replace(QWidget* control, int id, QWidget* parent) {
  QWidget* old = Find(parent, id);
  if (!old || !control || old == control) return false;
  QWidget* host = old->parentWidget();
  // The rectangle is mapped into parent's coordinates because the placeholder may be nested
  // deeper.
  const QRect r(old->mapTo(parent, QPoint(0, 0)), old->size());
  QLayout* layout = host ? host->layout() : nullptr;
  control->setParent(parent);
  control->setObjectName(QString::number(id));
  control->setProperty("dlgId", id);
  // The layout is used only when the placeholder belongs directly to parent; the returned layout
  // item is deleted here.
  if (layout && layout->indexOf(old) >= 0 && host == parent) {
    delete layout->replaceWidget(old, control);
  }
  control->setGeometry(r);
  delete old;
  control->show();
  return true;
}

}  // namespace placeholder
