// The main window's captions from the language file: the menu bar, the tabs and the
// value panel. Menu entries carry their language key (SetMenuKey); popups are found by
// their position in the menu bar.
#pragma once

class QMenuBar;
class QTabWidget;
class QWidget;

// Relabels menu bar, tabs and the value panel of `window`. A menu caption whose text
// is empty keeps its old caption, except the Serial Port and Language popups, which
// always take the text; the tab captions always take it too.
void ApplyMainTexts(QWidget* window, QMenuBar* menuBar, QTabWidget* tabs);
