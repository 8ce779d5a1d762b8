/*
 * Shows the device history's change records in a read-only nine-column table. Reload opens the
 * history, asks for the newest changes of the chosen device (of every device when none is chosen)
 * and fills the table. ApplyFilter hides the rows in which no column holds the filter text, and
 * Export writes the rows still shown as CSV. changes_ is kept in the table's row order, so Export
 * reads row i's record as changes_[i]; anything that reorders the table rows would break that
 * pairing.
 */
#include "HistoryDialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "CommandRunner.h"
#include "DialogItems.h"
#include "FileDialog.h"
#include "Language.h"
#include "MessageBox.h"
#include "OutFile.h"
#include "ReportHistory.h"
#include "ReportPdf.h"

namespace {

QString T(const char* key, const char* english, const QString& a = {}, const QString& b = {}) {
  return LangTextOr(key, english, a, b);
}

QString FieldLabel(const QString& key) {
  return HistoryFieldLabel(key);
}

// Tags a widget with its control id and returns it, so creating and tagging fit in one expression.
template <class W>
W* Named(W* widget, int id) {
  SetItemId(widget, id);
  return widget;
}

}  // namespace

// A field holding a comma, quote, CR or LF is wrapped in quotes with every inner quote doubled, so
// say "5" becomes "say ""5""". Any other field, an empty one included, goes out unchanged.
QString CsvField(const QString& text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
    return text;
  QString quoted = text;
  quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

CHistoryDialog::CHistoryDialog(QWidget* parent, const std::optional<records::DeviceKey>& device,
                               IMainView* view)
    : QDialog(parent), device_(device), view_(view) {
  MarkDialog(this, 3000);
  setWindowTitle(T("strHvTitle", "Device History"));
  auto* layout = new QVBoxLayout(this);
  deviceLabel_ = Named(new QLabel(this), kHvDevice);
  layout->addWidget(deviceLabel_);
  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(new QLabel(T("strHvFilter", "Filter:"), this));
  filter_ = Named(new QLineEdit(this), kHvFilter);
  filter_->setClearButtonEnabled(true);
  filterRow->addWidget(filter_, 1);
  layout->addLayout(filterRow);
  // Nine columns, matching the nine strings Cells returns and the header labels. Reload colours
  // column 8, the result.
  table_ = Named(new QTableWidget(0, 9, this), kHvTable);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setHorizontalHeaderLabels({T("strRptColTime", "Time"), T("strRptColUser", "User"),
                                     T("strHvColComputer", "Computer"), T("strHvColPlace", "Port"),
                                     T("strCfgColField", "Field"), T("strRptColOld", "Before"),
                                     T("strRptColNew", "After"), T("strHvColCommand", "Command"),
                                     T("strRptColResult", "Result")});
  layout->addWidget(table_, 1);
  count_ = Named(new QLabel(this), kHvCount);
  count_->setWordWrap(true);
  layout->addWidget(count_);
  auto* buttons = new QHBoxLayout;
  export_ = Named(new QPushButton(T("strHvExport", "Export CSV..."), this), kHvExport);
  close_ = Named(new QPushButton(T("strHvClose", "Close"), this), kHvClose);
  buttons->addWidget(export_);
  buttons->addStretch(1);
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  // Keeps Return in the filter edit from pressing Export as a dialog's auto-default button could.
  export_->setAutoDefault(false);
  connect(filter_, &QLineEdit::textChanged, this, &CHistoryDialog::ApplyFilter);
  connect(export_, &QPushButton::clicked, this, &CHistoryDialog::Export);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  // The device's key text, followed by its tag after two spaces when the tag is not empty.
  deviceLabel_->setText(
      device_ ? T("strHvDevice", "Device %1",
                  device_->Text() +
                      (device_->tag.isEmpty() ? QString() : QStringLiteral("  ") + device_->tag))
              : T("strHvAllDevices", "All devices (no device has answered yet)"));
  resize(900, 480);
  // Called last, once every widget it fills exists.
  Reload();
}

// Times are shown in local time here but exported in UTC. An unknown old value shows as "?" and a
// negative command as an empty cell.
QStringList CHistoryDialog::Cells(const records::ChangeRecord& c) const {
  return {c.origin.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
          c.origin.user,
          c.origin.computer,
          c.origin.place,
          FieldLabel(c.field),
          c.oldKnown ? c.oldValue : QStringLiteral("?"),
          c.newValue,
          c.command >= 0 ? QString::number(c.command) : QString(),
          HistoryOutcomeLabel(c.outcome)};
}

void CHistoryDialog::Reload() {
  // Cleared first, so a history that cannot be read leaves an empty table rather than stale rows.
  changes_.clear();
  table_->setRowCount(0);
  records::CDeviceHistory history;
  records::Status status = OpenWindowHistory(history);
  if (status) {
    records::HistoryQuery query;
    query.device = device_;
    // A table beyond this is no longer read by a person: the export of a whole history
    // is quillon-cli history's.
    query.limit = kHistoryRowsShown;
    auto found = history.Changes(query);
    status = found.status;
    // Reversed so that the newest change comes first, the order changes_ keeps.
    changes_.assign(found.value.rbegin(), found.value.rend());
  }
  // Covers both an open that failed and a query that failed. The count label then carries the
  // reason and nothing can be exported.
  if (!status) {
    count_->setText(T("strHvOpenFail", "The device history cannot be read: %1", status.error));
    export_->setEnabled(false);
    return;
  }
  table_->setRowCount(static_cast<int>(changes_.size()));
  for (int row = 0; row < static_cast<int>(changes_.size()); ++row) {
    const QStringList cells = Cells(changes_[static_cast<std::size_t>(row)]);
    for (int c = 0; c < cells.size(); ++c) table_->setItem(row, c, new QTableWidgetItem(cells[c]));
    const auto outcome = changes_[static_cast<std::size_t>(row)].outcome;
    // Refused and unanswered changes have their result cell drawn in red.
    if (outcome == records::ChangeOutcome::kRefused || outcome == records::ChangeOutcome::kNoAnswer)
      table_->item(row, 8)->setForeground(QColor(192, 0, 0));
  }
  table_->resizeColumnsToContents();
  // Reapplies the current filter text, so a reload keeps what the user filtered for.
  ApplyFilter();
}

// A row matches when any cell's displayed text contains the trimmed filter, ignoring case. An
// empty filter shows every row. Matching is on what the table shows, such as local times and field
// labels, not on the raw values Export writes.
void CHistoryDialog::ApplyFilter() {
  const QString text = filter_->text().trimmed();
  int shown = 0;
  for (int row = 0; row < table_->rowCount(); ++row) {
    bool match = text.isEmpty();
    for (int c = 0; c < table_->columnCount() && !match; ++c) {
      if (QTableWidgetItem* item = table_->item(row, c))
        match = item->text().contains(text, Qt::CaseInsensitive);
    }
    table_->setRowHidden(row, !match);
    shown += match;
  }
  count_->setText(T("strHvCount", "%1 of %2 changes shown", QString::number(shown),
                    QString::number(table_->rowCount())));
  // Export is offered only while at least one row is visible.
  export_->setEnabled(shown > 0);
}

void CHistoryDialog::Export() {
  FileDialogRequest request;
  request.owner = this;
  request.kind = FileDialogKind::Save;
  request.filter = T("strHvCsvFilter", "CSV files (*.csv)");
  // The device's tag gives e.g. "TT101-history.csv", and with no device or an empty tag the name
  // is "history-history.csv".
  request.defaultName =
      (device_ && !device_->tag.isEmpty() ? device_->tag : QStringLiteral("history")) +
      QStringLiteral("-history.csv");
  request.defaultExtension = QStringLiteral("csv");
  request.confirmOverwrite = true;
  const QString path = AskFilePath(request);
  // An empty path means the save dialog was dismissed.
  if (path.isEmpty()) return;
  // Machine-readable: fixed column names, times in UTC, values as recorded.
  QString text = QStringLiteral(
      "time,user,computer,place,device,tag,field,old_value,new_value,command,response_code,"
      "outcome\n");
  for (int row = 0; row < table_->rowCount(); ++row) {
    if (table_->isRowHidden(row)) continue;
    // Valid because changes_ and the table rows share one order.
    const records::ChangeRecord& c = changes_[static_cast<std::size_t>(row)];
    // Raw values rather than the table's texts: the field key, an empty old value when unknown,
    // the outcome text, and the response code on every row.
    const QStringList fields = {c.origin.time.toUTC().toString(Qt::ISODate),
                                c.origin.user,
                                c.origin.computer,
                                c.origin.place,
                                c.device.Text(),
                                c.device.tag,
                                c.field,
                                c.oldKnown ? c.oldValue : QString(),
                                c.newValue,
                                c.command >= 0 ? QString::number(c.command) : QString(),
                                QString::number(c.responseCode),
                                records::OutcomeText(c.outcome)};
    QStringList quoted;
    for (const QString& f : fields) quoted << CsvField(f);
    text += quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
  }
  QString why;
  // The whole file is written in one call as UTF-8. On failure the message names the native path
  // and the reason the writer gave.
  if (!outfile::WriteWhole(path, text.toUtf8(), &why)) {
    ShowMessage(this, QStringLiteral("HART"),
                T("strHvExportFail", "The CSV file cannot be written.") + QStringLiteral("\n") +
                    QDir::toNativeSeparators(path) + QStringLiteral(": ") + why,
                MsgIcon::Error);
    return;
  }
  // The status bar is told only when a view was passed in.
  if (view_)
    view_->SetStatusText(0,
                         T("strHvExported", "History exported: ") + QDir::toNativeSeparators(path));
}
