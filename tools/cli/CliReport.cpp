// report: the device's identity and configuration read now, its recent changes and
// its latest checks from the device history, written as a PDF.
#include <QGuiApplication>

#include "CheckRecords.h"
#include "CliChecks.h"
#include "ConfigFile.h"
#include "HistorySetting.h"
#include "OutFile.h"
#include "ReportPdf.h"

namespace cli {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool fonts) {
  if (!fonts) return std::make_unique<QCoreApplication>(argc, argv);
  // Nothing is shown: the offscreen platform gives fonts without a display server.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return std::make_unique<QGuiApplication>(argc, argv);
}

records::Status OpenHistory(records::CDeviceHistory& history, const Globals& g) {
  const auto where = HistoryDatabase(QString::fromStdString(g.database));
  if (!where) return where.status;
  return history.Open(where.value);
}

Outcome CheckReport(const ParsedArgs& a) {
  if (!a.positional.empty())
    return {kUsage, "'report' takes no value '" + a.positional.front() + "'"};
  const std::string* out = a.Get("out");
  if (!out || out->empty()) return {kUsage, "--out FILE.pdf is required"};
  if (const QString why = outfile::CannotWrite(QString::fromStdString(*out)); !why.isEmpty())
    return {kFileFailed, "The report cannot be written (" + *out + ": " + why.toStdString() + ")"};
  return {};
}

Outcome RunReport(const ParsedArgs& a, const Globals& g, CSession& s, Result& out) {
  const std::string path = *a.Get("out");
  if (Outcome o = s.Run(batches::kConfigurationRead, 0, [&s](std::uint8_t) { s.NoteAnswer(); });
      o.status)
    return o;
  SensorTypeTable table;
  table.Build();
  ReportData data;
  data.config = ConfigurationFromRecord(s.record(), table);
  data.readAt = QDateTime::currentDateTimeUtc();
  data.place = QString::fromStdString(s.portLabel());
  data.user = records::LoginName();
  data.computer = records::ComputerName();

  records::CDeviceHistory history;
  const records::DeviceKey key = loopcheck::DeviceKeyOf(s.record());
  if (const records::Status opened = OpenHistory(history, g); !opened) {
    data.historyProblem = opened.error;
  } else {
    LoadReportHistory(history, key, data);
  }
  QString error;
  int pages = 0;
  if (!WriteReportPdf(QString::fromStdString(path), data, error, &pages))
    return {kFileFailed,
            "The report cannot be written (" + path + ": " + error.toStdString() + ")"};
  out.Add("file", "Report", JsonText(path), path);
  out.Add("pages", "Pages", pages, std::to_string(pages));
  out.Add("device", "Device", JsonText(key.Text().toStdString()), key.Text().toStdString());
  out.Add("changes", "Changes listed",
          static_cast<int>(std::min<std::size_t>(data.history.size(), kReportHistoryRows)),
          std::to_string(std::min<std::size_t>(data.history.size(), kReportHistoryRows)));
  const bool certified = data.checks.asFound || data.checks.asLeft;
  out.Add("certificate", "Loop check certificate", certified,
          certified ? "yes" : "no check recorded");
  if (!data.historyProblem.isEmpty()) {
    out.Add("history_error", "History", JsonText(data.historyProblem.toStdString()),
            "cannot be read: " + data.historyProblem.toStdString());
  }
  return {};
}

}  // namespace cli
