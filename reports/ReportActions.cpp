/*
 * Adds Report, Device History and Loop Check items to a window's menus and carries out each one.
 * Attach makes one CReportActions as a direct child of the window, and Of finds it again, so the
 * items are added once per window. Report asks for a PDF path, reads the device through the runner
 * in one batch, and only when the batch ends well does WriteReport build the ReportData and write
 * the file. The dialogs are deleted on close and held by QPointer, so the pointers read null once
 * a dialog is gone.
 */
#include "ReportActions.h"

#include <QAction>
#include <QDir>
#include <QMenu>

#include "CheckRecords.h"
#include "CommandRunner.h"
#include "DeviceAnswers.h"
#include "DeviceKind.h"
#include "FileDialog.h"
#include "HistoryDialog.h"
#include "Language.h"
#include "LoopCheckDialog.h"
#include "MessageBox.h"
#include "ReportHistory.h"
#include "ReportPdf.h"

namespace {

QString T(const char* key, const char* english) {
  return LangTextOr(key, english);
}

// Falls back to the English text when the language's Menu section gives an empty string for the
// key.
QString MenuText(const char* key, const char* english) {
  const QString text = LangText("Menu", key);
  return text.isEmpty() ? QString::fromUtf8(english) : text;
}

// The device that answered last, if any did.
std::optional<records::DeviceKey> CurrentDevice(const DeviceRecord& r) {
  // A record with all three codes zero counts as no device, so the history dialog gets nullopt
  // instead of a key.
  if (r.manufacturerCode == 0 && r.deviceTypeCode == 0 && r.deviceId == 0) return std::nullopt;
  return loopcheck::DeviceKeyOf(r);
}

}  // namespace

CReportActions* CReportActions::Attach(QWidget* window, CWindowRunner& runner, QMenu* fileMenu,
                                       QMenu* processMenu) {
  // Returning the existing instance keeps a second Attach from adding the items twice.
  if (CReportActions* existing = Of(window)) return existing;
  auto* actions = new CReportActions(window, runner);
  QAction* before = nullptr;  // the separator above Exit
  const QList<QAction*> items = fileMenu->actions();
  // Keeps the last separator, so the new items go just above it; with no separator they are
  // appended at the end.
  for (int i = 0; i < items.size(); ++i) {
    if (items[i]->isSeparator()) before = items[i];
  }
  // The receiver is `actions`, so the slots run on that instance and stop when it is destroyed.
  auto add = [actions](QMenu* menu, QAction* at, void (CReportActions::*run)()) {
    auto* item = new QAction(menu);
    if (at)
      menu->insertAction(at, item);
    else
      menu->addAction(item);
    connect(item, &QAction::triggered, actions, run);
    return item;
  };
  // Both go before the same separator, so the order ends up History, Report, separator.
  actions->history_Item_ = add(fileMenu, before, &CReportActions::ShowHistory);
  actions->report_ = add(fileMenu, before, &CReportActions::Report);
  processMenu->addSeparator();
  actions->loopCheckItem_ = add(processMenu, nullptr, &CReportActions::ShowLoopCheck);
  // Texts in the language in use whenever a menu opens.
  for (QMenu* menu : {fileMenu, processMenu})
    connect(menu, &QMenu::aboutToShow, actions, &CReportActions::ApplyTexts);
  // Sets the texts now as well, since aboutToShow fires only when a menu first opens.
  actions->ApplyTexts();
  return actions;
}

CReportActions* CReportActions::Of(QWidget* window) {
  return window ? window->findChild<CReportActions*>(QString(), Qt::FindDirectChildrenOnly)
                : nullptr;
}

CReportActions::CReportActions(QWidget* window, CWindowRunner& runner)
    : QObject(window), window_(window), runner_(runner) {}

void CReportActions::ApplyTexts() {
  if (report_) report_->setText(MenuText("IDM_FILE_REPORT", "&Report..."));
  if (history_Item_) history_Item_->setText(MenuText("IDM_FILE_HISTORY", "Device &History..."));
  if (loopCheckItem_) loopCheckItem_->setText(MenuText("IDT_LOOPCHECK", "&Loop Check..."));
}

void CReportActions::ShowLoopCheck() {
  // Allows one loop-check dialog at a time: a second request raises it, and after WA_DeleteOnClose
  // deletes it, loopCheck_ reads null and a new one can open.
  if (loopCheck_) {
    loopCheck_->raise();
    return;
  }
  auto* dialog = new CLoopCheckDialog(runner_, window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  loopCheck_ = dialog;
  dialog->open();
}

// Unlike the loop check, each call opens a new history dialog; history_ holds only the latest.
void CReportActions::ShowHistory() {
  auto* dialog = new CHistoryDialog(window_, CurrentDevice(runner_.record()), runner_.view());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  history_ = dialog;
  dialog->open();
}

void CReportActions::Report() {
  // When the runner refuses to start a command, no path is asked for.
  if (!runner_.CanStartCommand(window_)) return;
  FileDialogRequest request;
  request.owner = window_;
  request.kind = FileDialogKind::Save;
  request.filter = T("strRptFilter", "PDF files (*.pdf)");
  const std::string tag = runner_.record().tag;
  // For example, tag "TT101" gives "TT101-report.pdf"; an empty tag gives "device-report.pdf".
  request.defaultName = (tag.empty() ? QStringLiteral("device") : QString::fromStdString(tag)) +
                        QStringLiteral("-report.pdf");
  request.defaultExtension = QStringLiteral("pdf");
  request.confirmOverwrite = true;
  const QString path = AskFilePath(request);
  if (path.isEmpty()) return;
  // One batch for any device: after command 0 another maker's device skips the
  // family's reads (147, 146), and only HART 6 and 7 are asked for the long tag (20).
  static constexpr batches::Batch kRead = {0, 147, 146, 15, 12, 13, 16, 20};
  // Index 3 of kRead is command 15, so jumping there after command 0 leaves out 147 and 146.
  constexpr int kUniversalFrom = 3;
  hart::BatchHandlers handlers;
  handlers.step = [this](const hart::BatchStep& s) {
    runner_.NoteCommandOutcome(s.ok, s.command);
    const DeviceRecord& r = runner_.record();
    if (s.ok && s.command == 0 && !hart::IsFamilyDevice(r)) return kUniversalFrom;
    // Command 16 is the step just before 20, so a device below revision 6 stops here.
    if (s.ok && s.command == 16 && r.universalRevision < 6) return hart::kRunThrough;
    return hart::kGoOn;
  };
  // The path is captured by value; the PDF is written only after the whole batch succeeds, and a
  // failed batch writes nothing.
  handlers.done = [this, path](const hart::BatchStep&) {
    runner_.EndCommandOk();
    WriteReport(path);
  };
  handlers.failed = [this](const hart::BatchStep&) { runner_.EndCommandFail(window_); };
  runner_.RunCommand(kRead, std::move(handlers));
}

void CReportActions::WriteReport(const QString& path) {
  SensorTypeTable table;
  table.Build();
  ReportData data;
  data.config = ConfigurationFromRecord(runner_.record(), table);
  data.readAt = QDateTime::currentDateTimeUtc();
  data.place = CurrentPlace(runner_.engine());
  data.user = records::LoginName();
  data.computer = records::ComputerName();
  records::CDeviceHistory history;
  const records::DeviceKey key = loopcheck::DeviceKeyOf(runner_.record());
  // A history that cannot be opened does not stop the report: the reason goes into historyProblem
  // and the PDF is written without history.
  if (const records::Status opened = OpenWindowHistory(history); !opened) {
    data.historyProblem = opened.error;
  } else {
    LoadReportHistory(history, key, data);
  }
  QString error;
  // On failure the message shows the path with native separators and the writer's error, and the
  // status bar is left as it was.
  if (!WriteReportPdf(path, data, error)) {
    ShowMessage(window_, QStringLiteral("HART"),
                T("strRptSaveFail", "The report cannot be written.") + QStringLiteral("\n") +
                    QDir::toNativeSeparators(path) + QStringLiteral("\n") + error,
                MsgIcon::Error);
    return;
  }
  // With no view there is nowhere to show the result, so the success is silent.
  if (IMainView* view = runner_.view())
    view->SetStatusText(0, T("strRptSaved", "Report written: ") + QDir::toNativeSeparators(path));
}
