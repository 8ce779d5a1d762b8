/*
 * Shows the shared communication log ring as a list in a window of its own. A 200 ms timer calls
 * Refresh, which asks the ring for entries after the last sequence seen. Refresh records each
 * command number in the filter box and appends the rows that pass the current filter. Changing the
 * filter or clearing the log calls Rebuild, which empties the list and reads the whole ring again.
 * Each row keeps the raw numbers of its verdict, so the verdict's tool tip is worded only when it
 * is hovered. Saving writes from the ring itself, through the shared formatters, not from the
 * list's rows.
 */
#include "CommLogWindow.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CommLogFormat.h"
#include "CommandRunner.h"
#include "FileDialog.h"
#include "Language.h"

namespace {

// Refresh returns at once when the ring has nothing new, so polling this often costs little.
constexpr int kRefreshMs = 200;
// Each row's log sequence number is stored on column 0.
constexpr int kSequenceRole = Qt::UserRole;
// The inputs of the verdict's tool tip: kind and windows, and the time since the request.
constexpr int kWindowsRole = Qt::UserRole + 1;
constexpr int kSinceRole = Qt::UserRole + 2;

// Looks up a language text, falling back to `english` when the language file has none.
QString Text(const char* key, const char* english) {
  return QString::fromStdString(LangLookup(key, english));
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The file to save to, asked for; a name typed without an extension gets `extension`.
QString AskSavePath(QWidget* owner, const QString& title, const QString& filter,
                    const QString& extension) {
  FileDialogRequest request;
  request.owner = owner;
  request.kind = FileDialogKind::Save;
  request.title = title;
  request.filter = filter;
  request.defaultName = QStringLiteral("commlog.") + extension;
  request.defaultExtension = extension;
  request.confirmOverwrite = true;
  QString path = AskFilePath(request);
  // "log" becomes "log.txt", while "log.old" keeps its own extension.
  if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
    path += QLatin1Char('.') + extension;
  return path;
}

}  // namespace

CCommLogWindow::CCommLogWindow(hart::CCommLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window), log_(log) {
  setObjectName(QStringLiteral("CommLogWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  command_ = new QComboBox(this);
  command_->setObjectName(QStringLiteral("commandFilter"));
  // Item 0 carries -1, and Passes treats any negative command as letting every command through.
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
  // Only the first four columns get widths; the bytes column keeps the header's default.
  for (int c = 0; c < 4; ++c) list_->header()->resizeSection(c, widths[c]);
  layout->addWidget(list_);
  // The viewport is watched so that eventFilter can word the verdict's tool tip when it is
  // hovered.
  list_->viewport()->installEventFilter(this);
  resize(1200, 420);

  // Rows already in the list were chosen by the old filter, so any change of filter rebuilds the
  // list from the start of the ring.
  connect(command_, &QComboBox::currentIndexChanged, this, [this] { Rebuild(); });
  connect(failures_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(copy_, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(SelectionText()); });
  connect(saveText_, &QPushButton::clicked, this, [this] {
    const QString path = AskSavePath(this, saveText_->text(), QStringLiteral("Text (*.txt)"),
                                     QStringLiteral("txt"));
    if (!path.isEmpty()) SaveText(path);
  });
  connect(saveCsv_, &QPushButton::clicked, this, [this] {
    const QString path = AskSavePath(this, saveCsv_->text(), QStringLiteral("CSV (*.csv)"),
                                     QStringLiteral("csv"));
    if (!path.isEmpty()) SaveCsv(path);
  });
  // After the ring is emptied, Rebuild resets seen_ so the next entries are not taken for ones
  // already shown.
  connect(clear_, &QPushButton::clicked, this, [this] {
    log_.Clear();
    Rebuild();
  });
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_->start(kRefreshMs);
  // ApplyTexts runs before Rebuild so that item 0 and the headings have their texts before the
  // first rows arrive.
  ApplyTexts();
  Rebuild();
}

CCommLogWindow* CCommLogWindow::ShowFor(QWidget* owner, hart::CCommLog& log) {
  CCommLogWindow* window = nullptr;
  // Only direct children on the same log are reused; if several exist, the last one found is the
  // one shown.
  for (auto* w : owner->findChildren<CCommLogWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (&w->log_ == &log) window = w;
  }
  if (!window) {
    window = new CCommLogWindow(log, owner);
    // Closing destroys the window, so the next ShowFor makes a new one; placement is done only
    // when the window is made.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->PlaceOver(owner);
  }
  // The texts are applied again each time the window is shown, so a language changed since then is
  // picked up.
  window->ApplyTexts();
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

void CCommLogWindow::PlaceOver(QWidget* owner) {
  QScreen* screen = owner ? owner->screen() : nullptr;
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // Room for the frame the window manager puts around it.
  const QSize frame(16, 40);
  // The frame is subtracted so the whole window fits. On a screen whose free area is 1024 by 700,
  // a 1200 by 420 window shrinks to 1008 by 420.
  resize(size().boundedTo(room.size() - frame));
  QRect where(QPoint(), size() + frame);
  where.moveCenter(owner->frameGeometry().center());
  // Its top left corner on the screen whatever else does not fit.
  where.moveLeft(std::max(room.left(), std::min(where.left(), room.right() + 1 - where.width())));
  where.moveTop(std::max(room.top(), std::min(where.top(), room.bottom() + 1 - where.height())));
  move(where.topLeft());
}

void CCommLogWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CCommLogWindow::ApplyTexts() {
  setWindowTitle(Text("strLogTitle", "Communication log"));
  list_->setHeaderLabels({Text("strLogColTime", "Time"), Text("strLogColDirection", "Direction"),
                          Text("strLogColCommand", "Command"), Text("strLogColResult", "Result"),
                          Text("strLogColBytes", "Bytes")});
  // A column never cuts its own heading short ("Direction" is wider than "RX").
  QHeaderView* header = list_->header();
  // A section is only ever widened to its heading's hint, never narrowed, so widths the
  // constructor or the user set survive.
  for (int c = 0; c < 4; ++c)
    header->resizeSection(c, std::max(header->sectionSize(c), header->sectionSizeHint(c)));
  command_->setItemText(0, Text("strLogAllCommands", "All commands"));
  for (int i = 1; i < command_->count(); ++i) {
    // The item's data holds the command byte, stored as an int by NoteCommand.
    const auto c = static_cast<std::uint8_t>(command_->itemData(i).toInt());
    command_->setItemText(i, Q(hart::LogCommand(hart::LogEntry{.command = c}, LangLookup)));
  }
  failures_->setText(Text("strLogFailuresOnly", "Failures only"));
  copy_->setText(Text("strLogCopy", "Copy"));
  saveText_->setText(Text("strLogSaveText", "Save as text..."));
  saveCsv_->setText(Text("strLogSaveCsv", "Save as CSV..."));
  clear_->setText(Text("strLogClear", "Clear"));
}

CCommLogWindow::Filter CCommLogWindow::CurrentFilter() const {
  return {failures_->isChecked(), command_->currentData().toInt()};
}

bool CCommLogWindow::Passes(const Filter& f, const hart::LogEntry& e) {
  if (f.failuresOnly && !e.failed()) return false;
  return f.command < 0 || f.command == e.command;
}

void CCommLogWindow::NoteCommand(std::uint8_t command) {
  // insert reports false for a command already known, so each command number is added to the box
  // once.
  if (!commands_.insert(command).second) return;
  // Sorted by number after "All commands".
  int at = 1;
  while (at < command_->count() && command_->itemData(at).toInt() < command) ++at;
  // Inserting ahead of the current item would emit currentIndexChanged, and so call Rebuild from
  // inside a Refresh; the blocker keeps this quiet.
  const QSignalBlocker quiet(command_);
  command_->insertItem(at, Q(hart::LogCommand(hart::LogEntry{.command = command}, LangLookup)),
                       static_cast<int>(command));
}

// The wording cache for one pass. `command` is indexed by the command byte, and a null string
// marks a command not yet looked up. `result` is keyed by the packed verdict fields.
struct CCommLogWindow::Words {
  std::array<QString, 256> command;
  std::unordered_map<std::uint64_t, QString> result;
  const QString tx = QStringLiteral("TX");
  const QString rx = QStringLiteral("RX");
  const QString none = QStringLiteral("--");
};

QTreeWidgetItem* CCommLogWindow::MakeRow(const hart::LogEntry& e, Words& words) const {
  QString& command = words.command[e.command];
  // Each command's name is asked of the language file only once per pass.
  if (command.isNull()) command = Q(hart::LogCommand(e, LangLookup));
  // Everything the verdict's wording depends on.
  const std::uint64_t key = static_cast<std::uint64_t>(e.kind) | std::uint64_t{e.attempt} << 8 |
                            std::uint64_t{static_cast<std::uint8_t>(e.reason)} << 16 |
                            std::uint64_t{e.hasStatus} << 24 | std::uint64_t{e.responseCode} << 32 |
                            std::uint64_t{e.deviceStatus} << 40 | std::uint64_t{e.command} << 48;
  // try_emplace finds or inserts in a single lookup; `fresh` is true only the first time a key is
  // seen, and only then is the verdict worded.
  auto [at, fresh] = words.result.try_emplace(key);
  if (fresh) at->second = Q(hart::LogResult(e, LangLookup));
  // Sent frames show "TX", a lost port shows "--", and every other kind shows "RX".
  auto* item = new QTreeWidgetItem({Q(hart::LogWallTime(e)),
                                    e.kind == hart::LinkEventKind::kSent       ? words.tx
                                    : e.kind == hart::LinkEventKind::kPortLost ? words.none
                                                                               : words.rx,
                                    command, at->second, Q(hart::LogBytes(e))});
  item->setData(0, kSequenceRole, QVariant::fromValue<qulonglong>(e.sequence));
  // Packs the tx window into bits 0 to 15, the rx window into bits 16 to 31 and the kind from bit
  // 32; eventFilter unpacks this same layout. For example, tx 50, rx 300 and kind 1 pack to 50 |
  // 300<<16 | 1<<32.
  item->setData(3, kWindowsRole,
                QVariant::fromValue<qulonglong>(std::uint64_t{e.txWindowMs} |
                                                std::uint64_t{e.rxWindowMs} << 16 |
                                                static_cast<std::uint64_t>(e.kind) << 32));
  item->setData(3, kSinceRole, QVariant::fromValue<qulonglong>(e.sinceRequestMs));
  // A failed entry's verdict is drawn in dark red.
  if (e.failed()) item->setForeground(3, QColor(0xB0, 0x00, 0x00));
  return item;
}

bool CCommLogWindow::eventFilter(QObject* watched, QEvent* event) {
  // Any other object or event is left to its normal handling.
  if (watched != list_->viewport() || event->type() != QEvent::ToolTip) return false;
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = list_->indexAt(help->pos());
  const QTreeWidgetItem* item =
      index.isValid() && index.column() == 3 ? list_->itemFromIndex(index) : nullptr;
  if (!item) return false;
  const auto windows = item->data(3, kWindowsRole).toULongLong();
  // The tool tip is worded from an entry that holds only the windows, the kind and the time since
  // the request; every other field stays zero.
  hart::LogEntry e{};
  e.txWindowMs = static_cast<std::uint16_t>(windows & 0xFFFF);
  e.rxWindowMs = static_cast<std::uint16_t>(windows >> 16 & 0xFFFF);
  e.kind = static_cast<hart::LinkEventKind>(windows >> 32 & 0xFF);
  e.sinceRequestMs = static_cast<std::uint32_t>(item->data(3, kSinceRole).toULongLong());
  const QString tip = Q(hart::LogWindow(e, LangLookup));
  // An empty wording hides any tip still showing. The event is consumed either way, so the item's
  // own tool tip never appears.
  if (tip.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), tip, list_->viewport());
  return true;
}

void CCommLogWindow::Refresh() {
  if (log_.lastSequence() == seen_) return;
  QScrollBar* bar = list_->verticalScrollBar();
  // Read before any rows are added, because adding rows raises the scroll bar's maximum.
  const bool following = bar->value() >= bar->maximum();
  const auto fresh = log_.Since(seen_);
  const Filter filter = CurrentFilter();
  Words words;
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(fresh.size()));
  for (const hart::LogEntry& e : fresh) {
    // Every entry, even one the filter drops, adds its command to the box, so the box lists every
    // command seen.
    NoteCommand(e.command);
    if (Passes(filter, e)) rows.append(MakeRow(e, words));
    // seen_ advances past filtered entries too, so they are not looked at again.
    seen_ = e.sequence;
  }
  // One insertion for the lot: the view takes the rows in once, not once a row.
  list_->addTopLevelItems(rows);
  // Brings seen_ up to the ring's latest sequence even when Since returned nothing past it, so the
  // next early-return test compares equal.
  seen_ = std::max(seen_, log_.lastSequence());
  // Rows the ring has dropped go from the top, so the list stays as bounded as the log.
  const int excess = list_->topLevelItemCount() - static_cast<int>(log_.capacity());
  for (int i = 0; i < excess; ++i) delete list_->takeTopLevelItem(0);
  if (following) list_->scrollToBottom();
}

// Starting from sequence 0 takes in the whole ring again under the current filter. The view then
// goes to the bottom whatever its scroll position was.
void CCommLogWindow::Rebuild() {
  list_->clear();
  seen_ = 0;
  Refresh();
  list_->scrollToBottom();
}

// Selected rows are taken in list order; every column is included, its cells joined by two spaces,
// and the rows joined by newlines.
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

// Writes from the ring rather than from the list, with the filter read again for each entry.
// Returns false when the file cannot be opened or a write has failed.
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
  // The CSV header line comes before the first entry, even when no entry passes the filter.
  file.write((hart::LogCsvHeader() + "\n").c_str());
  for (const hart::LogEntry& e : log_.Since(0)) {
    if (Passes(e)) file.write((hart::FormatLogCsv(e, LangLookup) + "\n").c_str());
  }
  return file.error() == QFile::NoError;
}
