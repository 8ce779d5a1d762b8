// Dialog controls are addressed by numeric identifiers. In Qt a placeholder
// widget carries its identifier as its objectName ("1074") or as the dynamic property
// "dlgId"; these helpers find one and put a control in its place.
#pragma once

class QWidget;

namespace placeholder {

// The descendant of `parent` with that identifier, or nullptr.
QWidget* Find(QWidget* parent, int id);

// Takes the placeholder's rectangle (in `parent`'s coordinates), destroys the placeholder
// and puts `control` there as a visible child of `parent` with the same identifier (a
// placeholder inside a layout is replaced in that layout). Returns false, changing
// nothing, when there is no such placeholder.
bool Replace(QWidget* control, int id, QWidget* parent);

}  // namespace placeholder
