// The communication log window's picture for demonstrations (QUILLON_SCREENSHOT_COMMLOG).
#pragma once

#include <QString>

class CMainDlg;

void ScheduleCommLogScreenshot(CMainDlg& dlg, const QString& path);
