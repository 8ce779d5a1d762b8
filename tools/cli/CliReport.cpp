// report: the device's identity and configuration read now, its recent changes and
// its latest checks from the device history, written as a PDF. The drawing is done by
// quillon-report (the only program of the command line that loads Qt's GUI library):
// this side reads the device and hands the job over.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "CheckRecords.h"
#include "CliChecks.h"
#include "HistorySetting.h"
#include "Language.h"
#include "OutFile.h"
#include "ReportJob.h"
#include "Settings.h"

namespace cli {

namespace {

// The drawing may take a while for a long history; it never hangs the command line.
constexpr int kDrawingLimitMs = 120000;

}  // namespace

// Creates only a QCoreApplication, with no GUI; the drawing program loads the GUI library.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) {
  return std::make_unique<QCoreApplication>(argc, argv);
}

// When HistoryDatabase cannot resolve the --database value, its status is returned and nothing is
// opened.
records::Status OpenHistory(records::CDeviceHistory& history, const Globals& g) {
  const auto where = HistoryDatabase(QString::fromStdString(g.database));
  if (!where) return where.status;
  return history.Open(where.value);
}

// Runs before the device is used: no positional values are allowed, and --out must be given, must
// not be empty and must be writable.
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
  // Relies on CheckReport having required --out.
  const std::string path = *a.Get("out");
  // Command 0 first: another maker's device is read with the universal commands.
  if (Outcome o = s.Run(batches::kOnline); o.status) return o;
  // The batch is built from the record that the online batch just filled.
  const std::vector<std::uint8_t> read = ConfigurationReadBatch(s.record());
  // Each answer is noted through the callback, so the answer status includes this read.
  if (Outcome o = s.Run(std::span<const std::uint8_t>(read), 0,
                        [&s](std::uint8_t) { s.NoteAnswer(); });
      o.status)
    return o;
  SensorTypeTable table;
  // The sensor type table is built before ConfigurationFromRecord uses it.
  table.Build();
  report::Job job;
  job.data.config = ConfigurationFromRecord(s.record(), table);
  job.data.readAt = QDateTime::currentDateTimeUtc();
  job.data.place = QString::fromStdString(s.portLabel());
  job.data.user = records::LoginName();
  job.data.computer = records::ComputerName();
  job.device = loopcheck::DeviceKeyOf(s.record());
  job.out = QString::fromStdString(path);
  job.database = QString::fromStdString(g.database);
  job.languageFile = g_langFilePath.path();
  job.chineseCelsius = ChineseCelsius();

  const std::string keyText = job.device.Text().toStdString();
  auto failed = [&path](const std::string& why) {
    return Outcome{kFileFailed, "The report cannot be written (" + path + ": " + why + ")"};
  };
  QProcess drawing;
  // The drawing program is looked up in this program's own directory and started without
  // arguments.
  drawing.start(QDir(GetProgramDir()).filePath(QLatin1String(report::kDrawingProgram)), {});
  // A program that has not started within 10 seconds is reported as a file failure with Qt's error
  // text.
  if (!drawing.waitForStarted(10000))
    return failed(std::string(report::kDrawingProgram) + " cannot be started: " +
                  drawing.errorString().toStdString());
  // The job goes to the program as JSON on its standard input; closing the write channel marks the
  // end of the input.
  drawing.write(report::JobToJson(job));
  drawing.closeWriteChannel();
  // After the limit the program is killed and given one more second to exit, so the command line
  // never waits longer.
  if (!drawing.waitForFinished(kDrawingLimitMs)) {
    drawing.kill();
    drawing.waitForFinished(1000);
    return failed(std::string(report::kDrawingProgram) + " did not finish");
  }
  // The result comes back as a JSON object on standard output; an unreadable answer gives an empty
  // object, which counts as a failure.
  const QJsonObject answer = QJsonDocument::fromJson(drawing.readAllStandardOutput()).object();
  if (drawing.exitStatus() != QProcess::NormalExit || drawing.exitCode() != 0 || answer.isEmpty()) {
    QString why = QString::fromUtf8(drawing.readAllStandardError()).trimmed();
    // The program's name prefix is stripped from its error text so that it reads inside this
    // command's own message.
    why.remove(QStringLiteral("quillon-report: "));
    return failed(why.isEmpty() ? std::string("the drawing failed") : why.toStdString());
  }
  const int pages = answer.value(QLatin1String("pages")).toInt();
  const int changes = answer.value(QLatin1String("changes")).toInt();
  out.Add("file", "Report", JsonText(path), path);
  out.Add("pages", "Pages", pages, std::to_string(pages));
  out.Add("device", "Device", JsonText(keyText), keyText);
  out.Add("changes", "Changes listed", changes, std::to_string(changes));
  const bool certified = answer.value(QLatin1String("certificate")).toBool();
  out.Add("certificate", "Loop check certificate", certified,
          certified ? "yes" : "no check recorded");
  const QString problem = answer.value(QLatin1String("history_error")).toString();
  // A history that could not be read is listed, but the report still counts as written.
  if (!problem.isEmpty()) {
    out.Add("history_error", "History", JsonText(problem.toStdString()),
            "cannot be read: " + problem.toStdString());
  }
  return {};
}

}  // namespace cli
