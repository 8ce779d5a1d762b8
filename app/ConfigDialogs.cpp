/*
 * Saves, compares and writes back device configurations through one CConfigActions object per main
 * window. Save and Compare each ask for a file, then StartRead runs the configuration read batch.
 * ReadFinished either saves what was read or shows the comparison, and accepting the comparison
 * leads to AskWrite and then StartWrite. StartWrite sends the planned writes followed by the same
 * read batch, and Step and Handlers move phase_ from writing to reading back. FinishWrite tallies
 * the outcomes into a result table, and CConfigTableDialog serves as the dialog for the
 * comparison, the question and the result.
 */
#include "ConfigDialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "CommandRunner.h"
#include "ConfigFile.h"
#include "FileDialog.h"
#include "HistoryChoice.h"
#include "Language.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "SensorSetup.h"

namespace {

// Rows that differ, and how a write ended.
const QColor kDiffers(255, 214, 153);
const QColor kWritten(200, 240, 200);
const QColor kRefused(255, 180, 180);
const QColor kNotDone(255, 235, 170);

QString Text(const char* key) {
  return LangText(key);
}

// The label's key is "strCfg_" followed by the field's key; the field's path is used when the
// language has no text for it.
QString FieldLabel(ConfigField field) {
  const std::string key = std::string("strCfg_") + InfoOf(field).key;
  const QString text = LangText(key.c_str());
  return text.isEmpty() ? QString::fromStdString(FieldPath(field)) : text;
}

// The status's numeric value picks the key. WriteStatusName gives the fallback when the language
// has no text.
QString StatusText(WriteStatus status) {
  static const char* const kKeys[] = {"strCfgUnchanged", "strCfgWritten", "strCfgRefused",
                                      "strCfgNotSent",   "strCfgSkipped", "strCfgUnconfirmed"};
  const QString text = LangText(kKeys[static_cast<int>(status)]);
  return text.isEmpty() ? QString::fromLatin1(WriteStatusName(status)) : text;
}

QTableWidgetItem* Cell(const QString& text, const QColor& background) {
  auto* item = new QTableWidgetItem(text);
  // Cells can be selected but not edited.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  // A default QColor is invalid, so rows passed one keep the table's normal background.
  if (background.isValid()) item->setBackground(background);
  return item;
}

// Each row fills only as many columns as its own list has.
void FillTable(QTableWidget* table, const QStringList& headers,
               const std::vector<std::pair<QStringList, QColor>>& rows) {
  table->clear();
  table->setColumnCount(static_cast<int>(headers.size()));
  table->setHorizontalHeaderLabels(headers);
  table->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < rows[static_cast<std::size_t>(r)].first.size(); ++c)
      table->setItem(r, c,
                     Cell(rows[static_cast<std::size_t>(r)].first[c],
                          rows[static_cast<std::size_t>(r)].second));
  }
  table->resizeColumnsToContents();
  // A long message must not push the result column out of sight.
  for (int c = 0; c + 1 < table->columnCount(); ++c)
    table->setColumnWidth(c, std::min(table->columnWidth(c), 190));
}

QString UnknownKeysText(const DeviceConfiguration& file) {
  QStringList keys;
  for (const UnknownKey& u : file.unknown)
    keys << QString::fromStdString(u.section.empty() ? u.key : u.section + "." + u.key);
  return keys.join(QStringLiteral(", "));
}

}  // namespace

CConfigTableDialog::CConfigTableDialog(QWidget* parent) : QDialog(parent) {
  // Each table dialog frees itself when closed.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel(this);
  summary_->setWordWrap(true);
  warning_ = new QLabel(this);
  warning_->setWordWrap(true);
  warning_->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0); font-weight: bold"));
  warning_->hide();
  table_ = new QTableWidget(this);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  identity_ = new QCheckBox(this);
  identity_->hide();
  accept_ = new QPushButton(this);
  reject_ = new QPushButton(this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(accept_);
  buttons->addWidget(reject_);
  layout->addWidget(summary_);
  layout->addWidget(warning_);
  layout->addWidget(table_, 1);
  layout->addWidget(identity_);
  layout->addLayout(buttons);
  // Return never starts a write: it answers the button that changes nothing.
  accept_->setAutoDefault(false);
  reject_->setDefault(true);
  connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
  connect(reject_, &QPushButton::clicked, this, &QDialog::reject);
  resize(760, 560);
}

// There is one actions object per main window, found among the window's direct children or created
// on first use.
CConfigActions* CConfigActions::Of(CMainDlg* window) {
  if (auto* existing = window->findChild<CConfigActions*>(QString(), Qt::FindDirectChildrenOnly))
    return existing;
  return new CConfigActions(window);
}

CConfigActions::CConfigActions(CMainDlg* window)
    : QObject(window), window_(window), runner_(window->runner()) {
  table_.Build();
}

DeviceConfiguration CConfigActions::ReadFromRecord() const {
  DeviceConfiguration c = ConfigurationFromRecord(runner_.record(), table_);
  // The time and port of the read are stamped on the configuration taken from the record.
  c.readTime = ConfigTimeNow();
  c.readPort = window_->currentPort().toStdString();
  return c;
}

void CConfigActions::Save() {
  FileDialogRequest request;
  request.owner = window_;
  request.kind = FileDialogKind::Save;
  request.filter = Text("strCfgFilter");
  if (request.filter.isEmpty()) request.filter = QStringLiteral("(*.json)");
  request.defaultExtension = QStringLiteral("json");
  request.confirmOverwrite = true;
  path_ = AskFilePath(request);
  // Cancelling the file dialog ends here, before anything is sent.
  if (path_.isEmpty()) return;
  if (!runner_.CanStartCommand(window_)) return;
  StartRead(kSaving);
}

void CConfigActions::Compare() {
  FileDialogRequest request;
  request.owner = window_;
  request.kind = FileDialogKind::Open;
  request.filter = Text("strCfgFilter");
  if (request.filter.isEmpty()) request.filter = QStringLiteral("(*.json)");
  const QString path = AskFilePath(request);
  if (path.isEmpty()) return;
  // Checked before anything is sent: a file that would be refused goes nowhere.
  ConfigFileError error;
  DeviceConfiguration file;
  // The table is built in the constructor; it is built again here only if it is empty.
  if (!table_.Count()) table_.Build();
  if (!LoadConfigurationFile(path, table_, file, error)) {
    // The reason is the language text for the error's key, or else the raw reason, prefixed by the
    // offending file key when there is one.
    QString reason = error.langKey ? LangText(error.langKey) : QString();
    if (reason.isEmpty()) reason = QString::fromStdString(error.reason);
    if (!error.key.empty())
      reason = QString::fromStdString(error.key) + QStringLiteral(": ") + reason;
    ShowMessage(window_, QStringLiteral("HART"),
                Text("strCfgInvalid") + QStringLiteral("\n") + QDir::toNativeSeparators(path) +
                    QStringLiteral("\n") + reason,
                MsgIcon::Error);
    return;
  }
  // The loaded file and its path are kept even when CanStartCommand then refuses.
  file_ = std::move(file);
  path_ = path;
  if (!runner_.CanStartCommand(window_)) return;
  StartRead(kComparing);
}

void CConfigActions::StartRead(int phase) {
  phase_ = static_cast<Phase>(phase);
  const std::vector<std::uint8_t> read = ConfigurationReadBatch(runner_.record());
  runner_.RunCommand(read.data(), read.size(), Handlers());
}

hart::BatchHandlers CConfigActions::Handlers() {
  hart::BatchHandlers handlers;
  // Each completed step is passed to Step, whose return value steers the batch.
  handlers.step = [this](const hart::BatchStep& s) { return Step(s); };
  handlers.failed = [this](const hart::BatchStep&) {
    // Any failure leaves the actions idle and reports it through the runner.
    phase_ = kIdle;
    runner_.EndCommandFail(window_);
  };
  handlers.done = [this](const hart::BatchStep& s) {
    // The write-back ends early when the device is gone, or when the read-back fails.
    if (phase_ == kWriting || (phase_ == kReadingBack && !s.ok)) return FinishWrite(false);
    ReadFinished();
  };
  return handlers;
}

// While writing, returns the handled count for the next write. When no write is left, it returns
// kRunThrough if the device is gone; otherwise it switches to read-back and returns Total(), the
// same value StartWrite hands over when it starts straight in read-back.
int CConfigActions::Step(const hart::BatchStep& s) {
  if (phase_ == kWriting) {
    // A refused or unanswered write is noted in the results; the others still go out.
    if (auto moved = run_->Done(s.ok, &runner_.engine().lastOutcome()))
      runner_.runner().SetPollingAddress(*moved);
    if (run_->Next() >= 0) return static_cast<int>(run_->Handled());
    if (run_->DeviceGone()) return hart::kRunThrough;
    phase_ = kReadingBack;
    return static_cast<int>(run_->Total());
  }
  // A failed read during read-back runs the batch through, so done sees !ok and FinishWrite
  // reports with no read-back.
  if (!s.ok && phase_ == kReadingBack) return hart::kRunThrough;
  return hart::kGoOn;
}

void CConfigActions::ReadFinished() {
  // The phase is copied before it is reset, because the branches below depend on how the batch was
  // started.
  const Phase phase = phase_;
  phase_ = kIdle;
  if (phase == kReadingBack) return FinishWrite(true);
  device_ = ReadFromRecord();
  if (CHistoryChoice* history = CHistoryChoice::Of(window_)) history->NoteConfigurationRead();
  // The batch is ended before the file is written, so the runner is free again even when saving
  // fails.
  runner_.EndCommandOk();
  if (phase == kSaving) {
    if (!SaveConfigurationFile(path_, device_)) {
      ShowMessage(window_, QStringLiteral("HART"),
                  Text("strCfgSaveFail") + QStringLiteral("\n") + QDir::toNativeSeparators(path_),
                  MsgIcon::Error);
      return;
    }
    // The status pane shows the saved path only when the runner has a view.
    if (IMainView* view = runner_.view())
      view->SetStatusText(0, Text("strCfgSaved") + QDir::toNativeSeparators(path_));
    return;
  }
  ShowComparison();
}

void CConfigActions::ShowComparison() {
  // Only one comparison is open at a time; an earlier one is closed first.
  if (compare_) compare_->close();
  auto* dialog = new CConfigTableDialog(window_);
  compare_ = dialog;
  dialog->setObjectName(QStringLiteral("compareDialog"));
  dialog->setWindowTitle(Text("strCfgCompareTitle"));
  const std::vector<ComparedField> compared = CompareConfigurations(file_, device_);
  std::vector<std::pair<QStringList, QColor>> rows;
  int differing = 0;
  for (const ComparedField& c : compared) {
    // Fields of the device kind are shown and coloured when they differ, but are not counted. With
    // no counted difference the write button stays disabled.
    const bool counts = c.differs && InfoOf(c.field).kind != FieldKind::kDevice;
    differing += counts ? 1 : 0;
    rows.push_back(
        {{FieldLabel(c.field), QString::fromStdString(c.file), QString::fromStdString(c.device)},
         c.differs ? kDiffers : QColor()});
  }
  FillTable(dialog->table(),
            {Text("strCfgColField"), Text("strCfgColFile"), Text("strCfgColDevice")}, rows);
  QString summary =
      QDir::toNativeSeparators(path_) + QStringLiteral("\n") +
      (differing ? Text("strCfgDiffer") + QString::number(differing) : Text("strCfgEqual"));
  if (!file_.unknown.empty())
    summary += QStringLiteral("\n") + Text("strCfgUnknownKeys") + UnknownKeysText(file_);
  dialog->summary()->setText(summary);
  if (OtherKindOfDevice(file_.identity, device_.identity)) {
    dialog->warning()->setText(Text("strCfgOtherType"));
    dialog->warning()->show();
  }
  dialog->accept()->setText(Text("strCfgWriteButton"));
  dialog->accept()->setEnabled(differing > 0);
  dialog->reject()->setText(Text("strCfgClose"));
  // Accepting the comparison goes on to the write question.
  connect(dialog, &QDialog::accepted, this, &CConfigActions::AskWrite);
  dialog->open();
}

void CConfigActions::AskWrite() {
  auto* dialog = new CConfigTableDialog(window_);
  question_ = dialog;
  dialog->setObjectName(QStringLiteral("writeQuestion"));
  dialog->setWindowTitle(Text("strCfgWriteTitle"));
  dialog->summary()->setText(Text("strCfgWriteAsk"));
  // The differences, identity rows greyed while the box leaves them out.
  auto fill = [this, dialog] {
    const bool identity = dialog->identity()->isChecked();
    std::vector<std::pair<QStringList, QColor>> rows;
    for (const ComparedField& c : CompareConfigurations(file_, device_)) {
      const FieldKind kind = InfoOf(c.field).kind;
      if (!c.differs || kind == FieldKind::kDevice) continue;
      // Identity rows stay listed when the box is unchecked, but without the highlight.
      const bool left = kind == FieldKind::kIdentity && !identity;
      rows.push_back(
          {{FieldLabel(c.field), QString::fromStdString(c.device), QString::fromStdString(c.file)},
           left ? QColor() : kDiffers});
    }
    FillTable(dialog->table(),
              {Text("strCfgColField"), Text("strCfgColDevice"), Text("strCfgColNew")}, rows);
  };
  dialog->identity()->setText(Text("strCfgWithIdentity"));
  dialog->identity()->show();
  // Toggling the box fills the table again with the identity rows highlighted or not.
  connect(dialog->identity(), &QCheckBox::toggled, dialog, fill);
  fill();
  if (OtherKindOfDevice(file_.identity, device_.identity)) {
    dialog->warning()->setText(Text("strCfgOtherTypeAsk"));
    dialog->warning()->show();
  }
  dialog->accept()->setText(Text("strCfgWrite"));
  dialog->reject()->setText(Text("strCfgCancel"));
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    // The box is read at the moment of acceptance; FinishWrite and the plan both use this choice.
    withIdentity_ = dialog->identity()->isChecked();
    StartWrite();
  });
  dialog->open();
}

void CConfigActions::StartWrite() {
  if (!runner_.CanStartCommand(window_)) return;
  // The record still holds the device as the comparison read it: the page collection
  // starts from there, in a copy the requests take their values from.
  DeviceRecord proposal = runner_.record();
  // PrepareWriteBack returns a language key when the file cannot be applied, and null when it can.
  if (const char* key = PrepareWriteBack(file_, table_, proposal)) {
    ShowMessage(window_, QStringLiteral("HART"), LangText(key), MsgIcon::Error);
    return;
  }
  const auto plan = PlanWriteBack(file_, device_, withIdentity_);
  // The run follows the plan from the device's current polling address; Step moves the runner
  // whenever a write changes it.
  run_ = std::make_unique<WriteBackRun>(plan, proposal.pollingAddress);
  std::vector<hart::Request> requests;
  for (const auto& batch : plan) {
    for (std::uint8_t command : batch) requests.push_back(WriteRequest(command, proposal));
  }
  // The read batch comes after every write, so the device is read back once the writes end.
  for (std::uint8_t command : ConfigurationReadBatch(runner_.record())) requests.push_back(command);
  // When the plan has nothing to write, the batch starts at the read-back, from position Total().
  phase_ = run_->Next() >= 0 ? kWriting : kReadingBack;
  runner_.RunCommand(requests, Handlers(), phase_ == kReadingBack ? run_->Total() : 0);
}

void CConfigActions::FinishWrite(bool readBack) {
  phase_ = kIdle;
  // Without a read-back there is no fresh configuration, and results are judged from the write
  // outcomes alone.
  const DeviceConfiguration after = readBack ? ReadFromRecord() : DeviceConfiguration{};
  const std::vector<WriteResult> results = WriteBackResults(
      file_, device_, readBack ? &after : nullptr, withIdentity_, run_->outcomes());
  // The batch always ends as OK here; when not everything was done, the status line is then set to
  // "strOpFail".
  runner_.EndCommandOk();
  // Without a read-back nothing counts as confirmed, so the result can never be all done.
  bool allDone = readBack;
  int written = 0, skipped = 0, refused = 0, notDone = 0;
  std::vector<std::pair<QStringList, QColor>> rows;
  for (const WriteResult& w : results) {
    QColor colour;
    switch (w.status) {
      case WriteStatus::kWritten:
        colour = kWritten;
        ++written;
        break;
      case WriteStatus::kRefused:
        colour = kRefused;
        allDone = false;
        ++refused;
        break;
      case WriteStatus::kNotSent:
      case WriteStatus::kUnconfirmed:
        colour = kNotDone;
        allDone = false;
        ++notDone;
        break;
      // A skipped identity field is neither a write nor a failure.
      case WriteStatus::kSkipped:
        ++skipped;
        break;
      default:
        break;
    }
    rows.push_back({{FieldLabel(w.field), QString::fromStdString(FieldText(file_, w.field)),
                     QString::fromStdString(FieldText(device_, w.field)), StatusText(w.status),
                     QString::fromStdString(w.detail)},
                    colour});
  }
  if (!allDone && runner_.view()) runner_.view()->SetStatusText(0, Text("strOpFail"));
  // device_ is replaced only after the rows are built, so the "before" column still shows the
  // values read before the write.
  if (readBack) device_ = after;
  if (result_) result_->close();
  auto* dialog = new CConfigTableDialog(window_);
  result_ = dialog;
  dialog->setObjectName(QStringLiteral("writeResult"));
  dialog->setWindowTitle(Text("strCfgResultTitle"));
  // What was done, counted: a skipped difference is no write.
  QString headline;
  // Any refusal or unconfirmed write wins first. Otherwise, no writes means only identity
  // differences were left, and writes together with skips mean identity fields were left out.
  if (!allDone)
    headline = Text("strCfgResultFail");
  else if (written == 0)
    headline = LangTextOr("strCfgResultNone",
                          "Nothing was written: the differences left are identity fields, "
                          "which were not chosen.");
  else if (skipped > 0)
    headline = LangTextOr("strCfgResultSkipped",
                          "The chosen fields were written and read back; identity fields were "
                          "skipped.");
  else
    headline = Text("strCfgResultOk");
  QString counts = Text("strCfgResultCounts");
  if (counts.isEmpty())
    counts =
        QStringLiteral("Written: %1, skipped: %2, refused: %3, not sent or not confirmed: %4.");
  // For example, 3 written, 1 skipped and none refused or not done gives "Written: 3, skipped: 1,
  // refused: 0, not sent or not confirmed: 0."
  counts.replace(QLatin1String("%1"), QString::number(written))
      .replace(QLatin1String("%2"), QString::number(skipped))
      .replace(QLatin1String("%3"), QString::number(refused))
      .replace(QLatin1String("%4"), QString::number(notDone));
  dialog->summary()->setText(headline + QLatin1Char('\n') + counts);
  FillTable(dialog->table(),
            {Text("strCfgColField"), Text("strCfgColFile"), Text("strCfgColBefore"),
             Text("strCfgColResult"), QString()},
            rows);
  // The result box offers only a close button.
  dialog->accept()->hide();
  dialog->reject()->setText(Text("strCfgClose"));
  dialog->open();
}
