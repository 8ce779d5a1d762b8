/*
 * Lets a technician run a loop or sensor check from the window. OnStart parses the setup form into
 * a CheckPlan, and a CCheckRun sends its batches through the window's command runner. The run's
 * events drive the dialog: OnAwaiting asks for a reading, OnTake passes it to Enter, OnJudged
 * fills a table row, OnFailed keeps the failure text, and OnOver reports the outcome and keeps a
 * complete result in the device history. SetRunning enables controls from the run's state, so it
 * is called again after each step. Closing during a run cancels it and closes only when OnOver
 * runs.
 */
#include "LoopCheckDialog.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "CheckRecords.h"
#include "CommandRunner.h"
#include "DeviceAnswers.h"
#include "DialogItems.h"
#include "HartIpChoice.h"
#include "Language.h"
#include "MessageBox.h"
#include "ReportHistory.h"
#include "ResponseCodes.h"

namespace {

QString T(const char* key, const char* english, const QString& a = {}, const QString& b = {}) {
  return LangTextOr(key, english, a, b);
}

QString Number(double value, int decimals) {
  return FormatFloat(value, decimals);
}

// A plus is put before values of zero or more, so gains and losses read alike in the error
// columns.
QString Signed(double value, int decimals) {
  return (value >= 0 ? QStringLiteral("+") : QString()) + FormatFloat(value, decimals);
}

template <class W>
W* Named(W* widget, int id) {
  SetItemId(widget, id);
  return widget;
}

// Why the command that just failed did not go through, as the window says it.
QString FailureText(const CHartProtocol& engine) {
  const CommandOutcome& o = engine.lastOutcome();
  switch (o.result) {
    case CommandResult::kRefused:
      return QString::fromStdString(hart::RefusalMessage(o.command, o.responseCode, LangLookup));
    case CommandResult::kPortLost:
      return PortLostText(engine);
    default:
      return LangText("strCommFail");
  }
}

}  // namespace

bool AskYesDefaultNo(QWidget* owner, const QString& text) {
  // When the hook is set it answers in place of a real message box.
  if (g_messageHook)
    return g_messageHook({owner, QStringLiteral("HART"), text, MsgIcon::Question,
                          MsgButtons::YesNo}) == MsgResult::Yes;
  QMessageBox box(owner);
  box.setWindowTitle(QStringLiteral("HART"));
  box.setText(text);
  box.setIcon(QMessageBox::Question);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  // No is both the default and the escape button, so Return or Esc declines a check that would fix
  // the loop.
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  for (auto [which, key] :
       {std::pair{QMessageBox::Yes, "btnYes"}, std::pair{QMessageBox::No, "btnNo"}}) {
    const QString label = LangText(key);
    // A button keeps its standard text when the language has no label for it.
    if (!label.isEmpty()) box.button(which)->setText(label);
  }
  return box.exec() == QMessageBox::Yes;
}

CLoopCheckDialog::CLoopCheckDialog(CWindowRunner& runner, QWidget* parent)
    : QDialog(parent), runner_(runner) {
  MarkDialog(this, 2000);
  loopcheck::CheckLink link;
  link.runner = &runner.runner();
  // The runner is captured by reference, so it must outlive run_, which the dialog owns.
  link.start = [&runner](std::span<const hart::Request> commands, hart::BatchHandlers handlers) {
    return runner.RunCommand(commands, std::move(handlers));
  };
  link.ended = [&runner] { runner.EndCommandOk(); };
  run_ = std::make_unique<loopcheck::CCheckRun>(std::move(link));

  auto* layout = new QVBoxLayout(this);
  auto* setup = new QGroupBox(this);
  auto* form = new QFormLayout(setup);
  kind_ = new QButtonGroup(this);
  phase_ = new QButtonGroup(this);
  auto* kinds = new QVBoxLayout;
  // The button ids are the control ids, so checkedId() returns kLcLoop or kLcSensor, which loop()
  // relies on.
  for (int id : {kLcLoop, kLcSensor}) {
    auto* radio = Named(new QRadioButton(setup), id);
    kind_->addButton(radio, id);
    kinds->addWidget(radio);
  }
  auto* phases = new QHBoxLayout;
  for (int id : {kLcAsFound, kLcAsLeft}) {
    auto* radio = Named(new QRadioButton(setup), id);
    phase_->addButton(radio, id);
    phases->addWidget(radio);
  }
  kind_->button(kLcLoop)->setChecked(true);
  phase_->button(kLcAsFound)->setChecked(true);
  form->addRow(kinds);
  form->addRow(phases);
  // These starting texts are the loop defaults that OnKindChanged also sets.
  points_ = Named(new QLineEdit(QStringLiteral("4,12,20"), setup), kLcPoints);
  tolerance_ = Named(new QLineEdit(QStringLiteral("0.1%"), setup), kLcTolerance);
  toleranceHint_ = Named(new QLabel(setup), kLcToleranceHint);
  auto* toleranceRow = new QHBoxLayout;
  toleranceRow->addWidget(tolerance_);
  toleranceRow->addWidget(toleranceHint_, 1);
  pointsLabel_ = new QLabel(setup);
  toleranceLabel_ = new QLabel(setup);
  form->addRow(pointsLabel_, points_);
  form->addRow(toleranceLabel_, toleranceRow);
  layout->addWidget(setup);

  // Six columns, the fifth (per cent of span) being hidden for a sensor check by ApplyTexts.
  table_ = Named(new QTableWidget(0, 6, this), kLcTable);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->setMinimumHeight(150);
  layout->addWidget(table_, 1);

  prompt_ = Named(new QLabel(this), kLcPrompt);
  prompt_->setWordWrap(true);
  QFont bold = prompt_->font();
  bold.setBold(true);
  prompt_->setFont(bold);
  layout->addWidget(prompt_);
  auto* readingRow = new QHBoxLayout;
  readingLabel_ = new QLabel(this);
  readingRow->addWidget(readingLabel_);
  reading_ = Named(new QLineEdit(this), kLcReading);
  take_ = Named(new QPushButton(this), kLcTake);
  readingRow->addWidget(reading_, 1);
  readingRow->addWidget(take_);
  layout->addLayout(readingRow);
  status_ = Named(new QLabel(this), kLcStatus);
  status_->setWordWrap(true);
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  start_ = Named(new QPushButton(this), kLcStart);
  again_ = Named(new QPushButton(this), kLcAgain);
  cancel_ = Named(new QPushButton(this), kLcCancel);
  close_ = Named(new QPushButton(this), kLcClose);
  buttons->addWidget(start_);
  buttons->addWidget(again_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  // Without auto-default buttons, Return in the reading edit reaches OnTake only through
  // returnPressed, not also through a button press.
  for (QPushButton* b : {start_, again_, cancel_, close_, take_}) b->setAutoDefault(false);
  // Shown by OnOver only after a complete as-found loop check.
  again_->hide();

  connect(kind_, &QButtonGroup::idClicked, this, [this] { OnKindChanged(); });
  connect(start_, &QPushButton::clicked, this, &CLoopCheckDialog::OnStart);
  connect(take_, &QPushButton::clicked, this, &CLoopCheckDialog::OnTake);
  connect(reading_, &QLineEdit::returnPressed, this, &CLoopCheckDialog::OnTake);
  connect(cancel_, &QPushButton::clicked, this, &CLoopCheckDialog::OnCancel);
  connect(close_, &QPushButton::clicked, this, &CLoopCheckDialog::reject);
  connect(again_, &QPushButton::clicked, this, &CLoopCheckDialog::OnAgain);
  ApplyTexts();
  // run_ already exists here, as SetRunning reads its state.
  SetRunning(false);
  resize(640, 520);
}

CLoopCheckDialog::~CLoopCheckDialog() = default;

bool CLoopCheckDialog::loop() const {
  return kind_->checkedId() == kLcLoop;
}

void CLoopCheckDialog::ApplyTexts() {
  setWindowTitle(T("strLcTitle", "Loop Check"));
  kind_->button(kLcLoop)->setText(T("strLcLoop", "Loop current against a reference meter"));
  kind_->button(kLcSensor)->setText(T("strLcSensor", "Sensor against a reference temperature"));
  phase_->button(kLcAsFound)->setText(T("strLcAsFound", "As found"));
  phase_->button(kLcAsLeft)->setText(T("strLcAsLeft", "As left (after a trim)"));
  pointsLabel_->setText(T("strLcPoints", "Points:"));
  toleranceLabel_->setText(T("strLcTolerance", "Tolerance:"));
  readingLabel_->setText(T("strLcReadingLabel", "Reading:"));
  toleranceHint_->setText(loop() ? T("strLcToleranceHint", "mA, or % of the 16 mA span (0.1%)")
                                 : T("strLcToleranceSensorHint", "in the unit of the PV"));
  // A sensor check's table says "PV" until OnJudged replaces it with the unit the run found.
  const QString unit = loop() ? QStringLiteral("mA") : QStringLiteral("PV");
  table_->setHorizontalHeaderLabels({T("strRptColPoint", "Point"),
                                     loop() ? T("strRptColSet", "Set (%1)", unit)
                                            : T("strRptColReference", "Reference (%1)", unit),
                                     loop() ? T("strRptColMeasured", "Measured (%1)", unit)
                                            : T("strRptColPv", "Device PV (%1)", unit),
                                     T("strRptColError", "Error (%1)", unit),
                                     T("strRptColSpan", "Error (% of span)"),
                                     T("strRptColResult", "Result")});
  table_->setColumnHidden(4, !loop());
  take_->setText(T("strLcTake", "Take Reading"));
  start_->setText(T("strLcStart", "Start"));
  cancel_->setText(T("strLcCancel", "Cancel"));
  close_->setText(T("strLcClose", "Close"));
  again_->setText(T("strLcAgain", "Check Again As Left"));
}

// Resets the points and tolerance to the new kind's defaults, so a per-cent tolerance left over
// from a loop check never reaches a sensor plan. The sensor "1" means one point (see OnStart).
void CLoopCheckDialog::OnKindChanged() {
  if (loop()) {
    points_->setText(QStringLiteral("4,12,20"));
    tolerance_->setText(QStringLiteral("0.1%"));
  } else {
    points_->setText(QStringLiteral("1"));
    tolerance_->setText(QStringLiteral("0.5"));
  }
  ApplyTexts();
}

void CLoopCheckDialog::SetRunning(bool running) {
  for (QWidget* w : {static_cast<QWidget*>(points_), static_cast<QWidget*>(tolerance_)})
    w->setEnabled(!running);
  for (QAbstractButton* b : kind_->buttons()) b->setEnabled(!running);
  for (QAbstractButton* b : phase_->buttons()) b->setEnabled(!running);
  start_->setEnabled(!running);
  close_->setEnabled(!running);
  cancel_->setEnabled(running);
  // The reading and Take Reading are usable only while the run awaits a reading.
  const bool awaiting = running && run_->state() == loopcheck::RunState::kAwaiting;
  reading_->setEnabled(awaiting);
  take_->setEnabled(awaiting);
  if (running) again_->hide();
}

void CLoopCheckDialog::OnStart() {
  loopcheck::CheckPlan plan;
  plan.kind = loop() ? loopcheck::CheckKind::kLoop : loopcheck::CheckKind::kSensor;
  plan.phase =
      phase_->checkedId() == kLcAsLeft ? loopcheck::Phase::kAsLeft : loopcheck::Phase::kAsFound;
  // Clears the red style of an earlier refusal before parsing again.
  status_->setStyleSheet(QString());
  auto refuse = [this](QLineEdit* edit, const QString& text) {
    status_->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0)"));
    status_->setText(text);
    edit->setFocus();
  };
  if (loop()) {
    if (!loopcheck::ParseNumberList(points_->text().toStdString(), plan.points) ||
        !loopcheck::LoopPointsAllowed(plan.points))
      return refuse(points_,
                    T("strLcBadPoints",
                      "The points must be currents from 3.8 to 20.5 mA, separated by commas."));
  } else {
    // A sensor check takes as many points as are named; their values only guide.
    std::vector<double> named;
    if (!loopcheck::ParseNumberList(points_->text().toStdString(), named))
      return refuse(points_,
                    T("strLcBadSensorPoints", "The points must be numbers separated by commas."));
    // A lone whole number from 1 to 21 is a point count: "3" gives three points of 0.0. Otherwise
    // the numbers are the points themselves, so "3.5", "25" or "20,30" each give their own values.
    plan.points = named.size() == 1 && named[0] >= 1 && named[0] <= loopcheck::kMaxPoints &&
                          named[0] == static_cast<int>(named[0])
                      ? std::vector<double>(static_cast<std::size_t>(named[0]), 0.0)
                      : named;
  }
  if (!loopcheck::ParseTolerance(tolerance_->text().trimmed().toStdString(), plan.kind,
                                 plan.tolerance))
    return refuse(
        tolerance_,
        loop() ? T("strLcBadTolerance",
                   "The tolerance must be a number of mA, or a per cent of the span such as 0.1%.")
               : T("strLcBadSensorTolerance",
                   "The tolerance must be a number in the unit of the PV."));
  // A busy program says so without asking.
  if (!runner_.CanStartCommand(this)) return;
  // Asked after every check that can refuse without a question, so the user is not asked for a
  // check that would not start.
  if (loop() && !AskYesDefaultNo(this, T("strLcAsk",
                                         "The check fixes the loop current at each point: the "
                                         "output no longer follows the process. Put the control "
                                         "loop in manual first. Start the check?")))
    return;
  // The previous table, status and failure text go only once the check really starts.
  table_->setRowCount(0);
  status_->clear();
  failure_.clear();
  loopcheck::CheckEvents events;
  events.awaiting = [this](std::size_t point) { OnAwaiting(point); };
  events.judged = [this](std::size_t point, const loopcheck::PointResult& r) {
    OnJudged(point, r);
  };
  events.failed = [this](std::uint8_t command) { OnFailed(command); };
  events.over = [this] { OnOver(); };
  // Each command the check sends is reported like any batch's.
  events.answered = [this](const hart::BatchStep& step) {
    // Runs for every answered command, so the window's outcome display follows the check's
    // traffic.
    runner_.NoteCommandOutcome(step.ok, step.command);
  };
  // Set before Start because Start may report synchronously: a sensor check calls OnAwaiting, and
  // a fix that cannot start calls OnOver, and either must have the last word on the controls.
  SetRunning(true);
  // False either before anything was sent or after OnOver has already shown a failed fix;
  // SetRunning(false) is right in both cases.
  if (!run_->Start(plan, std::move(events))) {
    SetRunning(false);
    return;
  }
  if (loop())
    ShowBusy(T("strLcFixing", "Fixing the loop current at %1 mA...", Number(plan.points[0], 3)));
}

// SetRunning(!over()) leaves the controls idle when the run ended while this text was being set.
void CLoopCheckDialog::ShowBusy(const QString& text) {
  prompt_->setText(text);
  SetRunning(!run_->over());
}

void CLoopCheckDialog::OnAwaiting(std::size_t point) {
  const loopcheck::CheckResult& r = run_->result();
  if (loop())
    prompt_->setText(T("strLcAwaitLoop",
                       "The loop current is fixed at %1 mA. Type what the reference meter shows "
                       "(mA), then Take Reading.",
                       Number(r.planned[point], 3)));
  else
    prompt_->setText(T("strLcAwaitSensor",
                       "Point %1 of %2: bring the sensor to the reference, wait until it has "
                       "settled, type the reference temperature, then Take Reading.",
                       QString::number(point + 1), QString::number(r.planned.size())));
  SetRunning(true);
  // Emptied for each point, so a reading cannot be taken twice by accident.
  reading_->clear();
  reading_->setFocus();
}

void CLoopCheckDialog::OnTake() {
  if (run_->state() != loopcheck::RunState::kAwaiting) return;
  std::vector<double> one;
  // A list parser with a size of one rejects "4,1" even though it parses, and accepts "+4.01" or "
  // 4.01 ".
  if (!loopcheck::ParseNumberList(reading_->text().trimmed().toStdString(), one) ||
      one.size() != 1) {
    status_->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0)"));
    status_->setText(T("strLcBadReading", "Type the reading as a number."));
    reading_->setFocus();
    return;
  }
  status_->clear();
  status_->setStyleSheet(QString());
  run_->Enter(one.front());
  // After Enter, the state tells what goes on: the next loop point being fixed, the device PV
  // being read, or the loop being released after the last point. Anything else has already been
  // shown by OnOver or OnAwaiting.
  if (run_->state() == loopcheck::RunState::kFixing)
    ShowBusy(T("strLcFixing", "Fixing the loop current at %1 mA...",
               Number(run_->result().planned[run_->point()], 3)));
  else if (run_->state() == loopcheck::RunState::kReading)
    ShowBusy(T("strLcReadingPv", "Reading the device's value..."));
  else if (run_->state() == loopcheck::RunState::kReleasing)
    ShowBusy(T("strLcReleasing", "Releasing the loop current..."));
}

void CLoopCheckDialog::OnJudged(std::size_t point, const loopcheck::PointResult& p) {
  const int row = static_cast<int>(point);
  // Rows are added as points are judged, so the table never shows a row for a point not yet
  // reached.
  if (table_->rowCount() <= row) table_->setRowCount(row + 1);
  const QString unit = QString::fromStdString(run_->result().unit);
  const QStringList cells = {QString::number(point + 1),
                             Number(p.set, 3),
                             Number(p.measured, 3),
                             Signed(p.error, 3),
                             Signed(p.ErrorPercentOfSpan(), 3),
                             p.pass ? T("strRptPass", "PASS") : T("strRptFail", "FAIL")};
  for (int c = 0; c < cells.size(); ++c) {
    auto* item = new QTableWidgetItem(cells[c]);
    if (c == 5) item->setForeground(p.pass ? QColor(0, 128, 0) : QColor(192, 0, 0));
    table_->setItem(row, c, item);
  }
  if (!loop()) {
    const QString u = SwapCelsius(unit);
    // For a sensor check the headers take the unit the run has just read from the device.
    table_->setHorizontalHeaderLabels(
        {T("strRptColPoint", "Point"), T("strRptColReference", "Reference (%1)", u),
         T("strRptColPv", "Device PV (%1)", u), T("strRptColError", "Error (%1)", u),
         T("strRptColSpan", "Error (% of span)"), T("strRptColResult", "Result")});
  }
}

void CLoopCheckDialog::OnFailed(std::uint8_t) {
  CHartProtocol& engine = runner_.engine();
  failure_ = FailureText(engine);
  // A lost modem is gone: the next action opens the port afresh.
  if (engine.lastOutcome().result == CommandResult::kPortLost) engine.ClosePort();
}

void CLoopCheckDialog::OnCancel() {
  // After the run is over there is nothing to cancel, and Cancel would change nothing.
  if (run_->over()) return;
  run_->Cancel();
  // When Cancel has only started a release, the dialog says so. When it ended at once, OnOver has
  // already run.
  if (!run_->over()) ShowBusy(T("strLcReleasing", "Releasing the loop current..."));
}

void CLoopCheckDialog::OnOver() {
  const loopcheck::CheckResult& r = run_->result();
  QString text;
  bool good = false;
  switch (run_->state()) {
    case loopcheck::RunState::kFinished: {
      std::size_t off = 0;
      // Counts the points out of tolerance for the failure message.
      for (const auto& p : r.points) off += !p.pass;
      // Pass also requires a loop check's release, so a finished check can read as failed for that
      // reason alone.
      good = r.Pass();
      text = good ? T("strLcPassed", "Check passed.")
                  : T("strLcFailedPoints", "Check failed: %1 of %2 points out of tolerance.",
                      QString::number(off), QString::number(r.points.size()));
      break;
    }
    case loopcheck::RunState::kCancelled:
      text = T("strLcCancelled", "Check cancelled.");
      break;
    default:
      // A failed run, with the text OnFailed kept from the engine's last outcome.
      text = T("strLcStopped", "The check stopped: %1", failure_);
      break;
  }
  if (loop()) {
    text += QLatin1Char(' ') + (run_->loopMayBeFixed()
                                    ? T("strLcNotReleased",
                                        "The loop current may still be fixed: use Exit Fix "
                                        "Current on the output page.")
                                    : T("strLcReleased", "The loop current was released."));
  }
  // Only complete results are kept, including one whose release then failed, since Pass records
  // that the loop was not released.
  if (r.complete) Keep(r, text);
  prompt_->clear();
  reading_->clear();
  status_->setStyleSheet(good ? QStringLiteral("color: rgb(0, 128, 0); font-weight: bold")
                              : QStringLiteral("color: rgb(192, 0, 0); font-weight: bold"));
  status_->setText(text);
  SetRunning(false);
  // The as-left recheck is offered only after a complete as-found loop check.
  again_->setVisible(loop() && r.complete && r.phase == loopcheck::Phase::kAsFound);
  if (IMainView* view = runner_.view()) {
    view->ShowProgress(1);
    view->SetStatusText(0, text);
  }
  // Set by reject during a run: the dialog closes now that the release has been answered or has
  // failed.
  if (closeWhenOver_) QDialog::reject();
}

void CLoopCheckDialog::Keep(const loopcheck::CheckResult& r, QString& status) {
  records::CheckRecord record =
      loopcheck::ToCheckRecord(r, loopcheck::DeviceKeyOf(runner_.record()));
  // Place and program are filled here, and the rest of the origin is left to the store, as
  // ToCheckRecord leaves it.
  record.origin.place = CurrentPlace(runner_.engine());
  record.origin.program = QStringLiteral("window");
  const records::Status kept = KeepCheck(record);
  status += QLatin1Char(' ') +
            (kept ? T("strLcKept", "Kept in the device history.")
                  : T("strLcNotKept", "Not kept in the device history: %1", kept.error));
}

void CLoopCheckDialog::OnAgain() {
  // Kind, points and tolerance stay as they were: only the phase changes before the check starts
  // again.
  phase_->button(kLcAsLeft)->setChecked(true);
  OnStart();
}

void CLoopCheckDialog::reject() {
  // Esc and the window's close button also come here. Close itself is disabled while a run is
  // under way.
  if (run_->over()) {
    QDialog::reject();
    return;
  }
  // The loop is released first; the dialog closes once it is.
  closeWhenOver_ = true;
  // If Cancel ends the run at once, OnOver runs inside this call and closes the dialog right away.
  OnCancel();
}
