// The printed report of one device: its identity and configuration, its latest loop
// check as a certificate with pass or fail, and its recent changes, as a PDF in the
// language the program speaks. The window and quillon-cli both write it here; it
// needs a QGuiApplication (fonts), not a screen.
#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

#include "CheckRecords.h"
#include "DeviceConfig.h"

struct ReportData {
  DeviceConfiguration config;                  // identity and configuration as just read
  QDateTime readAt;                            // when (UTC)
  QString place;                               // port or gateway it was read through
  std::vector<records::ChangeRecord> history;  // oldest first
  QString historyProblem;  // why the history could not be read; empty when it was
  loopcheck::CertificateChecks checks;
  QDateTime created;  // UTC; now when invalid
  QString user;
  QString computer;
};

// The changes a report lists: the newest this many.
inline constexpr int kReportHistoryRows = 60;

// A recorded field's name as the language calls it ("fixed_current": "Fixed loop
// current"); the name itself when the language has no word for it.
QString HistoryFieldLabel(const QString& field);
// What became of a recorded write, in the language's words ("written", "refused").
QString HistoryOutcomeLabel(records::ChangeOutcome outcome);

// Fills the report's history part from `history`: the newest changes of `device` (one
// more than listed, which tells that older ones exist) and the checks its certificate
// shows. A history that cannot be read is said in the report, not hidden.
void LoadReportHistory(records::CDeviceHistory& history, const records::DeviceKey& device,
                       ReportData& data);

// Writes the report to `path` (replaced only by a complete new file). False with the
// reason in `error` when the file cannot be written. `pages` receives the page count.
bool WriteReportPdf(const QString& path, const ReportData& data, QString& error,
                    int* pages = nullptr);
