#include "CommLogWindow.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CommLogFormat.h"
#include "CommandRunner.h"
#include "Language.h"

namespace {

constexpr int kRefreshMs = 200;
constexpr int kSequenceRole = Qt::UserRole;

QString Text(const char* key, const char* english) {
  return QString::fromStdString(LangLookup(key, english));
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

hart::CCommLog& AppCommLog() {
  static hart::CCommLog log;
  return log;
}

CCommLogWindow::CCommLogWindow(hart::CCommLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window), log_(log) {
  setObjectName(QStringLiteral("CommLogWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  command_ = new QComboBox(this);
  command_->setObjectName(QStringLiteral("commandFilter"));
  command_->addItem(QString(), -1);
  failures_ = new QCheckBox(this);
  failures_->setObjectName(QStringLiteral("failuresOnly"));
  copy_ = new QPushButton(this);
  saveText_ = new QPushButton(this);
  saveCsv_ = new QPushButton(this);
  clear_ = new QPushButton(this);
  bar->addWidget(command_);
  bar->addWidget(failures_);
  bar->addStretch(1);
  for (QPushButton* b : {copy_, saveText_, saveCsv_, clear_}) bar->addWidget(b);
  layout->addLayout(bar);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("logList"));
  list_->setColumnCount(5);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setFont(QFont(QStringLiteral("Monospace")));
  // Wide enough for the time, the command's name and a verdict with its status.
  const int widths[] = {190, 45, 240, 320};
  for (int c = 0; c < 4; ++c) list_->header()->resizeSection(c, widths[c]);
  layout->addWidget(list_);
  resize(1200, 420);

  connect(command_, &QComboBox::currentIndexChanged, this, [this] { Rebuild(); });
  connect(failures_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(copy_, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(SelectionText()); });
  connect(saveText_, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, saveText_->text(), QString(),
                                                      QStringLiteral("Text (*.txt)"));
    if (!path.isEmpty()) SaveText(path);
  });
  connect(saveCsv_, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, saveCsv_->text(), QString(),
                                                      QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty()) SaveCsv(path);
  });
  connect(clear_, &QPushButton::clicked, this, [this] {
    log_.Clear();
    Rebuild();
  });
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_->start(kRefreshMs);
  ApplyTexts();
  Rebuild();
}

CCommLogWindow* CCommLogWindow::ShowFor(QWidget* owner) {
  static QPointer<CCommLogWindow> window;
  if (!window) {
    window = new CCommLogWindow(AppCommLog(), owner);
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  window->ApplyTexts();
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

void CCommLogWindow::ApplyTexts() {
  setWindowTitle(Text("strLogTitle", "Communication log"));
  list_->setHeaderLabels({Text("strLogColTime", "Time"), Text("strLogColDirection", "Direction"),
                          Text("strLogColCommand", "Command"), Text("strLogColResult", "Result"),
                          Text("strLogColBytes", "Bytes")});
  // A column never cuts its own heading short ("Direction" is wider than "RX").
  QHeaderView* header = list_->header();
  for (int c = 0; c < 4; ++c)
    header->resizeSection(c, std::max(header->sectionSize(c), header->sectionSizeHint(c)));
  command_->setItemText(0, Text("strLogAllCommands", "All commands"));
  for (int i = 1; i < command_->count(); ++i) {
    const auto c = static_cast<std::uint8_t>(command_->itemData(i).toInt());
    command_->setItemText(i, Q(hart::LogCommand(hart::LogEntry{.command = c}, LangLookup)));
  }
  failures_->setText(Text("strLogFailuresOnly", "Failures only"));
  copy_->setText(Text("strLogCopy", "Copy"));
  saveText_->setText(Text("strLogSaveText", "Save as text..."));
  saveCsv_->setText(Text("strLogSaveCsv", "Save as CSV..."));
  clear_->setText(Text("strLogClear", "Clear"));
}

bool CCommLogWindow::Passes(const hart::LogEntry& e) const {
  if (failures_->isChecked() && !e.failed()) return false;
  const int wanted = command_->currentData().toInt();
  return wanted < 0 || wanted == e.command;
}

void CCommLogWindow::NoteCommand(std::uint8_t command) {
  if (!commands_.insert(command).second) return;
  // Sorted by number after "All commands".
  int at = 1;
  while (at < command_->count() && command_->itemData(at).toInt() < command) ++at;
  const QSignalBlocker quiet(command_);
  command_->insertItem(at, Q(hart::LogCommand(hart::LogEntry{.command = command}, LangLookup)),
                       static_cast<int>(command));
}

void CCommLogWindow::Append(const hart::LogEntry& e) {
  auto* item = new QTreeWidgetItem(
      {Q(hart::LogWallTime(e)), Q(hart::LogDirection(e)), Q(hart::LogCommand(e, LangLookup)),
       Q(hart::LogResult(e, LangLookup)), Q(hart::LogBytes(e))});
  item->setData(0, kSequenceRole, QVariant::fromValue<qulonglong>(e.sequence));
  item->setToolTip(3, Q(hart::LogWindow(e, LangLookup)));
  if (e.failed()) item->setForeground(3, QColor(0xB0, 0x00, 0x00));
  list_->addTopLevelItem(item);
}

void CCommLogWindow::Refresh() {
  if (log_.lastSequence() == seen_) return;
  QScrollBar* bar = list_->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  const auto fresh = log_.Since(seen_);
  for (const hart::LogEntry& e : fresh) {
    NoteCommand(e.command);
    if (Passes(e)) Append(e);
    seen_ = e.sequence;
  }
  seen_ = std::max(seen_, log_.lastSequence());
  // Rows the ring has dropped go from the top, so the list stays as bounded as the log.
  const int excess = list_->topLevelItemCount() - static_cast<int>(log_.capacity());
  for (int i = 0; i < excess; ++i) delete list_->takeTopLevelItem(0);
  if (following) list_->scrollToBottom();
}

void CCommLogWindow::Rebuild() {
  list_->clear();
  seen_ = 0;
  Refresh();
  list_->scrollToBottom();
}

QString CCommLogWindow::SelectionText() const {
  QStringList lines;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    if (!item->isSelected()) continue;
    QStringList cells;
    for (int c = 0; c < list_->columnCount(); ++c) cells << item->text(c);
    lines << cells.join(QStringLiteral("  "));
  }
  return lines.join(QLatin1Char('\n'));
}

bool CCommLogWindow::SaveText(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  for (const hart::LogEntry& e : log_.Since(0)) {
    if (Passes(e)) file.write((hart::FormatLogLine(e, LangLookup) + "\n").c_str());
  }
  return file.error() == QFile::NoError;
}

bool CCommLogWindow::SaveCsv(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  file.write((hart::LogCsvHeader() + "\n").c_str());
  for (const hart::LogEntry& e : log_.Since(0)) {
    if (Passes(e)) file.write((hart::FormatLogCsv(e, LangLookup) + "\n").c_str());
  }
  return file.error() == QFile::NoError;
}
