// Demonstration scenes for screenshots of the window's safeguards, run against a real
// (or simulated) transmitter under a display server:
//   "fixed"  - the loop current fixed at 12 mA from the output current page (the
//              question answered Yes), and the status pane that shows it;
//   "search" - the device search under way: the address being asked, what was found;
//   "unread" - the sensor setup page before any read: empty fields, Update off, the note;
//   "sensorwrite" - the question a sensor Update asks before the device restarts;
//   "close"  - closing the window over an unsaved recording: the question it asks,
//              captured from the screen with the window behind it;
//   "stale"  - a reading, then a Get stopped on the line: the values greyed, the tip
//              telling the time of the last good reading;
//   "elided" - a Get answered with warnings: the status cut, its whole text in the tip;
//   "trendmenu" - the trend tab with Process > Trend open.
// The picture goes to `path`; with `quit` the program ends afterwards.
#pragma once

#include <QString>

class CMainDlg;

// False when `scene` is none of the above.
bool ScheduleScene(CMainDlg& dlg, const QString& scene, const QString& path, bool quit);
