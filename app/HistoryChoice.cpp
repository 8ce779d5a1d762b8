/*
 * Wires up the window's device history. Attach adds the Environment entry once per window and
 * creates the one CHistoryChoice child, which Of later finds among the window's direct children.
 * The constructor sets up the recorder: locator, program name, the place taken from status pane 1,
 * and the failure and news handlers. It then gives the change watch to the runner and starts the
 * recorder. News from the writer thread is posted back to this object's thread, where QueueNews
 * keeps status pane 0 in step with the waiting records. Failures collect in one non-modal box, and
 * the destructor takes the watch back from the runner.
 */
#include "HistoryChoice.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include "CommandRunner.h"
#include "ConfigFile.h"
#include "HistoryDbDialog.h"
#include "HistorySetting.h"
#include "Language.h"
#include "MainDlg.h"
#include "SensorTypeTable.h"

CHistoryChoice* CHistoryChoice::Attach(QWidget* window, CWindowRunner& runner, QMenu* envMenu) {
  // A second Attach for the same window returns the first choice, so the menu entry is never added
  // twice.
  if (CHistoryChoice* existing = Of(window)) return existing;
  envMenu->addSeparator();
  QAction* item = envMenu->addAction(QStringLiteral("Device History Database..."));
  // The slot looks the choice up at each trigger instead of capturing it, so it does nothing once
  // the choice is gone and Of returns null.
  connect(item, &QAction::triggered, window, [window] {
    if (CHistoryChoice* choice = Of(window)) choice->Choose();
  });
  // The constructor parents the object to the window, which is what lets Of find it later.
  return new CHistoryChoice(window, runner, item);
}

CHistoryChoice* CHistoryChoice::Of(QWidget* window) {
  // Only direct children are searched, and a null window gives null.
  return window ? window->findChild<CHistoryChoice*>(QString(), Qt::FindDirectChildrenOnly)
                : nullptr;
}

CHistoryChoice::CHistoryChoice(QWidget* window, CWindowRunner& runner, QAction* item)
    : QObject(window), window_(window), runner_(runner), item_(item) {
  // A stored address that no longer reads (edited by hand) falls back to the file,
  // and says so at the first record.
  const auto where = HistoryDatabase();
  if (where) recorder_.SetLocator(where.value);
  recorder_.SetProgram(QStringLiteral("window"));
  // Each record takes its place from the window's pane 1, where SelectPort writes the port name; a
  // window that is not a CMainDlg gives an empty place.
  recorder_.SetPlaceSource([this] {
    auto* main = qobject_cast<CMainDlg*>(window_);
    return main ? main->statusText(1) : QString();
  });
  recorder_.SetFailureHandler([this](const QString& why) { Failed(why); });
  // The writer thread's news comes to the window's thread through its event loop.
  recorder_.SetNewsHandler(
      [this] { QMetaObject::invokeMethod(this, [this] { QueueNews(); }, Qt::QueuedConnection); });
  // The watch is pointed at the recorder before the runner is given it, and the recorder starts
  // last, once every handler is set; the news handler defers QueueNews to this object's thread
  // through a queued call.
  watch_.SetObserver(&recorder_);
  runner_.runner().SetChangeWatch(&watch_);
  recorder_.Start();
}

void CHistoryChoice::QueueNews() {
  const records::QueueState queue = recorder_.Update();
  const QString text = recorder_.WaitingText();
  IMainView* view = runner_.view();
  if (!text.isEmpty()) {
    // Only a changed text is written, so repeated news about the same wait does not rewrite the
    // pane.
    if (view && text != shownWait_) view->SetStatusText(0, text);
    shownWait_ = text;
  } else if (queue.waiting == 0 && !shownWait_.isEmpty()) {
    // When the queue has emptied after a wait was shown, the note is given once; clearing
    // shownWait_ below keeps it from repeating.
    if (view)
      view->SetStatusText(0, LangTextOr("strHistoryQueueSent",
                                        "The waiting records are in the device history now."));
    shownWait_.clear();
  }
}

CHistoryChoice::~CHistoryChoice() {
  // Detached so the runner keeps no pointer to watch_, a member that is destroyed with this
  // object.
  runner_.runner().SetChangeWatch(nullptr);
}

void CHistoryChoice::Failed(const QString& why) {
  // Inside a batch: a box that waited for its button would hold the runner.
  const QString text =
      LangTextOr("strHistoryFail",
                 "The device has made the change, but the device history could not keep it:") +
      QStringLiteral("\n") + why;
  // The pane gets only the first line, the fixed sentence, and not the reason after it.
  if (IMainView* view = runner_.view())
    view->SetStatusText(0, text.section(QLatin1Char('\n'), 0, 0));
  // While a box is still open, later reasons are appended to it instead of stacking boxes; box_
  // turns null once the box is closed and deleted.
  if (box_) {
    box_->setText(box_->text() + QStringLiteral("\n\n") + why);
    return;
  }
  box_ =
      new QMessageBox(QMessageBox::Warning, QStringLiteral("HART"), text, QMessageBox::Ok, window_);
  box_->setObjectName(QStringLiteral("historyFailBox"));
  // Deletion on close clears box_, so the next failure opens a new box.
  box_->setAttribute(Qt::WA_DeleteOnClose);
  box_->setWindowModality(Qt::NonModal);
  box_->show();
}

void CHistoryChoice::Choose() {
  // The dialog starts from the recorder's current locator; Cancel leaves both the recorder and the
  // stored setting unchanged.
  CHistoryDbDialog dialog(window_, recorder_.locator());
  if (dialog.exec() != QDialog::Accepted) return;
  recorder_.SetLocator(dialog.chosen());
  StoreHistoryDatabase(dialog.chosen());
}

void CHistoryChoice::NoteConfigurationRead() {
  SensorTypeTable table;
  // A fresh sensor type table is built on every call to turn the record into a configuration.
  table.Build();
  DeviceConfiguration c = ConfigurationFromRecord(runner_.record(), table);
  c.readTime = ConfigTimeNow();
  if (auto* main = qobject_cast<CMainDlg*>(window_)) c.readPort = main->currentPort().toStdString();
  // The snapshot is keyed by the record's device key and passed on as JSON, with the read time and
  // port filled in above.
  recorder_.RecordSnapshot(records::KeyOf(runner_.record()), ConfigurationToJson(c));
}
