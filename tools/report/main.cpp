// quillon-report: draws the device report as a PDF. quillon-cli reads the device and
// starts this program for the drawing alone, so that no other command of the command
// line loads Qt's GUI library (and the display and D-Bus libraries that come with it).
// Reads one report job (ReportJob.h) on standard input; answers one JSON object on
// standard output: {"pages", "changes", "certificate", "history_error"}; on failure the
// reason on standard error and exit status 4.
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "HistorySetting.h"
#include "Language.h"
#include "ReportJob.h"

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0"
#endif

namespace {

int Fail(const QString& reason) {
  std::fprintf(stderr, "quillon-report: %s\n", qPrintable(reason));
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("quillon-report %s\n", QUILLON_VERSION);
    return 0;
  }
  // Nothing is shown: the offscreen platform gives fonts without a display server.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
  QFile in;
  if (!in.open(stdin, QIODevice::ReadOnly)) return Fail(QStringLiteral("no report job"));
  report::Job job;
  QString error;
  if (!report::JobFromJson(in.readAll(), job, error)) return Fail(error);
  if (!job.languageFile.isEmpty()) g_langFilePath = job.languageFile;
  SetChineseCelsius(job.chineseCelsius);

  ReportData& data = job.data;
  records::CDeviceHistory history;
  const auto where = HistoryDatabase(job.database);
  const records::Status opened = where ? history.Open(where.value) : where.status;
  if (!opened)
    data.historyProblem = opened.error;
  else
    LoadReportHistory(history, job.device, data);
  int pages = 0;
  if (!WriteReportPdf(job.out, data, error, &pages)) return Fail(error);
  const qsizetype listed = std::min<qsizetype>(static_cast<qsizetype>(data.history.size()),
                                               kReportHistoryRows);
  QJsonObject answer{{"pages", pages},
                     {"changes", listed},
                     {"certificate", bool(data.checks.asFound || data.checks.asLeft)}};
  if (!data.historyProblem.isEmpty()) answer.insert(QStringLiteral("history_error"), data.historyProblem);
  const QByteArray text = QJsonDocument(answer).toJson(QJsonDocument::Compact);
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
  std::fputc('\n', stdout);
  return 0;
}
