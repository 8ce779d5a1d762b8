// Demonstration scenes for screenshots of the window's safeguards, run against a real
// (or simulated) transmitter under a display server:
//   "fixed"  - the loop current fixed at 12 mA from the output current page (the
//              question answered Yes), and the status pane that shows it;
//   "search" - the device search under way: the address being asked, what was found;
//   "unread" - the sensor setup page before any read: empty fields, Update off, the note;
//   "sensorwrite" - the question a sensor Update asks before the device restarts;
//   "close"  - closing the window over an unsaved recording: the question it asks,
//              captured from the screen with the window behind it.
// The picture goes to `path`; with `quit` the program ends afterwards.
#pragma once

#include <QString>

class CMainDlg;

// False when `scene` is none of the above.
bool ScheduleScene(CMainDlg& dlg, const QString& scene, const QString& path, bool quit);
