/*
 * The model wraps editlist::Store and hides the newest pending_ rows at the store's front from the
 * views until Publish, so a burst of added rows reaches the views as one insertion. The control
 * owns the model and a movable column header. It publishes through a single-shot timer whose delay
 * adapts to how long the view's layout took, sorts on header clicks, and runs an in-place
 * QLineEdit that is opened by mouse presses in edit modes 1 and 2 and moved by keys caught in
 * eventFilter. Methods that take row numbers publish first, so that view rows and store rows
 * coincide.
 */
#include "EditListCtrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <vector>

#include "Placeholder.h"

// ---- model ----------------------------------------------------------------------------

int CEditListModel::rowCount(const QModelIndex& parent) const {
  // Model row r is store row r + pending_. With 10 stored rows of which 3 are pending, views see 7
  // rows, and model row 0 is store row 3.
  return parent.isValid() ? 0 : store_.rowCount() - pending_;
}

int CEditListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(headers_.size());
}

QVariant CEditListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) {
    return store_.Cell(index.row() + pending_, index.column());
  }
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QVariant CEditListModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || section < 0 || section >= headers_.size()) return {};
  if (role == Qt::DisplayRole) return headers_[section];
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags CEditListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // No ItemIsEditable: cells are edited only through the control's own line edit, never a
  // delegate.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool CEditListModel::InsertColumn(int position, const QString& name) {
  // A position equal to the column count appends.
  if (position < 0 || position > headers_.size()) return false;
  beginInsertColumns(QModelIndex(), position, position);
  headers_.insert(position, name);
  endInsertColumns();
  return true;
}

bool CEditListModel::SetColumnName(int column, const QString& name) {
  if (column < 0 || column >= headers_.size()) return false;
  headers_[column] = name;
  emit headerDataChanged(Qt::Horizontal, column, column);
  return true;
}

void CEditListModel::AddRowFront(std::span<const QStringView> texts) {
  // Stored at once; told to the views by the next Publish (row 0 of the model stays the
  // newest published row meanwhile).
  store_.AddRowFront(texts);
  ++pending_;
}

bool CEditListModel::Publish() {
  if (pending_ == 0) return false;
  // The pending rows are announced at the top. pending_ is cleared before endInsertRows, so views
  // that query during it see the full row count and unshifted data.
  beginInsertRows(QModelIndex(), 0, pending_ - 1);
  pending_ = 0;
  endInsertRows();
  return true;
}

void CEditListModel::SetSamples(std::span<const editlist::SampleSeries> series,
                                editlist::SecondOfDayFn fn) {
  // Every row is replaced, so the views are reset; none of the new rows are held back.
  beginResetModel();
  store_.SetSamples(series, fn);
  pending_ = 0;
  endResetModel();
}

bool CEditListModel::AddSampleFront(int which, std::size_t index, QStringView unit) {
  // Only a sample the store accepts is counted as pending.
  if (!store_.AddSampleFront(which, index, unit)) return false;
  ++pending_;
  return true;
}

void CEditListModel::KeepSamples(std::span<TrendSeries* const> series) {
  store_.KeepSamples(series);  // the same texts: nothing to tell the views
}

bool CEditListModel::SetCell(int row, int column, const QString& text) {
  if (row < 0 || row >= store_.rowCount() || column < 0 || column >= headers_.size()) return false;
  if (!store_.SetCell(row, column, text)) return false;
  // Row is a store row: a still-pending row is invisible to the views and needs no signal, while a
  // published one maps to model row row - pending_.
  if (row >= pending_) {
    const QModelIndex i = index(row - pending_, column);
    emit dataChanged(i, i, {Qt::DisplayRole});
  }
  return true;
}

void CEditListModel::Clear() {
  beginResetModel();
  store_.Clear();
  pending_ = 0;
  endResetModel();
}

void CEditListModel::Sort(int column, bool ascending) {
  // Publishing first makes model and store rows coincide, so the permutation applies to persistent
  // indexes directly.
  Publish();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList persistent = persistentIndexList();
  std::vector<int> perm;
  store_.Sort(column, ascending, persistent.isEmpty() ? nullptr : &perm);
  if (!persistent.isEmpty()) {
    std::vector<int> newRowOf(perm.size());
    // Inverts perm, where perm[n] is the old row now at n. For example, perm {2,0,1} gives
    // newRowOf {1,2,0}.
    for (size_t n = 0; n < perm.size(); ++n) newRowOf[size_t(perm[n])] = int(n);
    QModelIndexList to;
    to.reserve(persistent.size());
    for (const QModelIndex& i : persistent) {
      to.append(index(newRowOf[size_t(i.row())], i.column()));
    }
    changePersistentIndexList(persistent, to);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- control ----------------------------------------------------------------------------

CEditListCtrl::CEditListCtrl(QWidget* parent)
    : QAbstractItemView(parent),
      m_model(new CEditListModel(this)),
      m_header(new QHeaderView(Qt::Horizontal, this)) {
  setModel(m_model);
  // The header shares the model, so its sections follow the columns.
  m_header->setModel(m_model);
  // The list-view styles of the attachment: no label editing, report view, selection
  // always shown, grid lines, header drag-and-drop, full-row select, one-click activation.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Tab goes on to the next control, as in any list view; only the in-place editor
  // takes it to move between cells.
  setTabKeyNavigation(false);
  // Every row as high as a line of text: the view never measures a row.
  ResetRowHeight();
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_header->setSectionsMovable(true);
  m_header->setStretchLastSection(false);
  m_header->setSectionResizeMode(QHeaderView::Interactive);
  m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_header->setSectionsClickable(true);
  m_header->setFocusPolicy(Qt::NoFocus);
  // A column width changes the scroll range and how every row paints.
  connect(m_header, &QHeaderView::sectionResized, this, [this] {
    updateGeometries();
    viewport()->update();
  });
  connect(m_header, &QHeaderView::sectionMoved, viewport(), qOverload<>(&QWidget::update));
  connect(m_header, &QHeaderView::sectionCountChanged, this, [this] { updateGeometries(); });
  // When the style needs a double click to activate, each click is also emitted as activated.
  if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this)) {
    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& i) { emit activated(i); });
  }
  connect(m_header, &QHeaderView::sectionClicked, this, &CEditListCtrl::OnHeaderClicked);
  // Single-shot, so at most one publication is waiting at a time.
  m_publishTimer.setSingleShot(true);
  connect(&m_publishTimer, &QTimer::timeout, this, &CEditListCtrl::PublishRows);
}

void CEditListCtrl::PublishRows() {
  // A direct call cancels the scheduled one. With nothing pending, the delay and the timestamp
  // stay untouched.
  m_publishTimer.stop();
  if (!m_model->Publish()) return;
  // The view catches up after an insertion (scroll range, rows the selection holds); do it
  // now and let the next publication wait four times as long as that took, so that a long
  // run of AddRow calls with event processing in between (the trend page pumps every 102
  // rows) spends at most a fifth of its time on it; and at least a screen refresh, since
  // every publication repaints the rows in sight.
  QElapsedTimer t;
  t.start();
  // Forces the layout pass that the insertion scheduled, so its cost can be measured.
  executeDelayedItemsLayout();
  const qint64 ns = t.nsecsElapsed();
  m_lastPublish.start();
  // Rounds 4 × the elapsed time up to whole milliseconds, clamped to 16..2000. A 3 ms layout gives
  // 12, raised to 16; a 100 ms layout gives 400.
  m_publishDelayMs = int(std::clamp<qint64>((4 * ns + 999999) / 1000000, 16, 2000));
}

CEditListCtrl::~CEditListCtrl() {
  // The row data is freed first (window destruction), then the editor (object destruction).
  if (m_editBox) m_editBox->removeEventFilter(this);
  m_model->Clear();
  delete m_editBox;
  m_editBox = nullptr;
}

bool CEditListCtrl::CreateInPlace(int id, QWidget* parent) {
  return placeholder::Replace(this, id, parent);
}

int CEditListCtrl::InsertColumns(const QString& spec) {
  const QStringList entries = spec.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  for (const QString& entry : entries) {
    const qsizetype comma = entry.indexOf(QLatin1Char(','));
    const int position = m_columnCount;
    // Because of this count, m_columnCount can exceed m_insertedColumnCount, and AddRow pads rows
    // to the larger.
    ++m_columnCount;  // also on failure
    // An entry without a comma stops at 0; earlier columns stay. "Time,80;Value,60" makes two
    // columns, 80 and 60 wide.
    if (comma < 0) return 0;
    const QString name = entry.left(comma);
    const int width = int(editlist::LeadingNumber(QStringView(entry).mid(comma + 1)));
    if (!m_model->InsertColumn(position, name)) return 0;
    header()->resizeSection(position, width);
    ++m_insertedColumnCount;
  }
  return 1;
}

int CEditListCtrl::AddRow(std::span<const QStringView> texts) {
  // Extra texts are dropped; short rows are padded with empty views.
  if (int(texts.size()) >= m_columnCount) {
    m_model->AddRowFront(texts.first(size_t(m_columnCount)));
  } else {
    std::vector<QStringView> padded(texts.begin(), texts.end());
    padded.resize(size_t(m_columnCount));
    m_model->AddRowFront(padded);
  }
  ++m_rowCount;
  SchedulePublish();
  // Always 0, since the new row is at the top.
  return 0;
}

void CEditListCtrl::SetSampleRows(std::span<const editlist::SampleSeries> series,
                                  editlist::SecondOfDayFn secondOfDay) {
  // The reset replaces pending rows too. The editor is hidden because its row may be gone.
  m_publishTimer.stop();
  if (m_editBox) m_editBox->hide();
  m_model->SetSamples(series, secondOfDay);
  m_rowCount = m_model->store().rowCount();
}

bool CEditListCtrl::AddSampleRow(int which, std::size_t index, QStringView unit) {
  if (!m_model->AddSampleFront(which, index, unit)) return false;
  ++m_rowCount;
  SchedulePublish();
  return true;
}

void CEditListCtrl::KeepSamples(std::span<TrendSeries* const> series) {
  m_model->KeepSamples(series);
}

void CEditListCtrl::SchedulePublish() {
  if (!m_publishTimer.isActive()) {
    // The delay counts from the last publication: a row added after a quiet spell (live
    // sampling) shows on the next pass of the event loop.
    const qint64 since = m_lastPublish.isValid() ? m_lastPublish.elapsed() : m_publishDelayMs;
    // With a 400 ms delay and the last publication 150 ms ago, the timer fires in 250 ms; after
    // 500 ms, at once. Before any publication it fires at once.
    m_publishTimer.start(int(std::max<qint64>(0, m_publishDelayMs - since)));
  }
}

int CEditListCtrl::AddRow(const QStringList& texts) {
  // The views point into the list's strings, which outlive the call.
  std::vector<QStringView> v(texts.begin(), texts.end());
  return AddRow(std::span<const QStringView>(v));
}

int CEditListCtrl::AddRow(std::initializer_list<QStringView> texts) {
  return AddRow(std::span<const QStringView>(texts.begin(), texts.size()));
}

int CEditListCtrl::SetCellText(int row, int column, const QString& text) {
  // Publishing makes the row number name the same row in the store and in the view.
  PublishRows();
  return m_model->SetCell(row, column, text) ? 1 : 0;
}

int CEditListCtrl::SetColumnText(int column, const QString& text) {
  return m_model->SetColumnName(column, text) ? 1 : 0;
}

QString CEditListCtrl::CellText(int row, int column) const {
  // Reads the store directly, so pending rows are included at the front.
  return m_model->store().Cell(row, column);
}

void CEditListCtrl::DeleteAllRows() {
  m_publishTimer.stop();
  if (m_editBox) m_editBox->hide();
  m_model->Clear();
  m_rowCount = 0;
}

void CEditListCtrl::SortByColumn(int column, int ascending) {
  // Stored even when out of range, so the next header click toggles relative to it.
  m_sortColumn = column;
  m_sortAscending = ascending;
  if (column < 0 || column >= m_model->columnCount()) return;
  PublishRows();
  m_model->Sort(column, ascending != 0);
}

void CEditListCtrl::MarkSorted(int column, int ascending) {
  m_sortColumn = column;
  m_sortAscending = ascending;
  PublishRows();
}

void CEditListCtrl::OnHeaderClicked(int column) {
  // Clicking the sorted column reverses the order; another column starts ascending.
  const int ascending = column == m_sortColumn ? !m_sortAscending : 1;
  SortByColumn(column, ascending);
}

int CEditListCtrl::SelectedRow() const {
  // Publishing alters state, hence the const_cast. The result is the topmost row across all
  // ranges.
  const_cast<CEditListCtrl*>(this)->PublishRows();  // view rows and list rows coincide
  const QItemSelection sel = selectionModel()->selection();
  int best = -1;
  for (const QItemSelectionRange& r : sel) {
    if (best < 0 || r.top() < best) best = r.top();
  }
  return best;
}

bool CEditListCtrl::IsEditableColumn(int column) const {
  // -1 makes every column editable.
  return column >= 0 && (m_editableColumn == -1 || m_editableColumn == column);
}

void CEditListCtrl::SelectOnly(int row) {
  PublishRows();
  const QModelIndex i = m_model->index(row, 0);
  // Selects the whole row and makes it current, dropping any other selection.
  selectionModel()->setCurrentIndex(
      i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(i);
}

void CEditListCtrl::StartEdit(int row, int column) {
  PublishRows();
  if (!m_editBox) {
    // Created once, as a child of the viewport, so visualRect positions it directly. The filter
    // catches navigation keys and focus loss.
    m_editBox = new QLineEdit(viewport());
    m_editBox->setObjectName(QStringLiteral("101"));
    m_editBox->setAlignment(Qt::AlignCenter);  // centred text; QLineEdit scrolls horizontally
    m_editBox->setFrame(false);
    m_editBox->installEventFilter(this);
    m_editBox->hide();
  }
  m_editColumn = column;
  const QModelIndex i = m_model->index(row, column);
  // Scrolls first so that visualRect gives an on-screen rectangle.
  scrollTo(i);
  m_editBox->setGeometry(visualRect(i));
  m_editBox->show();
  m_editBox->setText(CellText(row, column));
  m_editBox->setFocus(Qt::OtherFocusReason);
  m_editBox->setSelection(0, 255);
}

void CEditListCtrl::FinishEdit(bool commit) {
  if (!m_editBox || !m_editBox->isVisible() || m_finishing) return;
  // Hiding the focused editor sends FocusOut, which calls FinishEdit again; this flag makes that
  // call return.
  m_finishing = true;
  if (commit) {
    const QString text = m_editBox->text();
    // The text goes to the first selected row, so callers must finish before changing the
    // selection.
    const int row = SelectedRow();
    // Unchanged text sends neither the signal nor the event.
    if (row >= 0 && text != CellText(row, m_editColumn)) {
      SetCellText(row, m_editColumn, text);
      emit cellEdited(row, m_editColumn);
      if (m_notifyWindow) {
        CellEditedEvent ev(row, m_editColumn);
        QCoreApplication::sendEvent(m_notifyWindow, &ev);
      }
    }
  }
  m_editBox->hide();
  viewport()->update();
  m_finishing = false;
}

void CEditListCtrl::mousePressEvent(QMouseEvent* e) {
  // Publishing makes indexAt and SelectedRow agree with the store rows.
  PublishRows();
  // Other modes and buttons get plain list behaviour.
  if (m_editMode != 1 && m_editMode != 2) {
    QAbstractItemView::mousePressEvent(e);
    return;
  }
  if (e->button() != Qt::LeftButton) {
    QAbstractItemView::mousePressEvent(e);
    return;
  }
  const int selected = SelectedRow();
  const QModelIndex hit = indexAt(e->position().toPoint());
  const int row = hit.isValid() ? hit.row() : -1;
  const int column = hit.isValid() ? hit.column() : -1;
  // A click below the rows commits the edit, then selects as usual.
  if (row < 0) {
    FinishEdit(true);
    QAbstractItemView::mousePressEvent(e);
    return;
  }
  if (!IsEditableColumn(column)) {
    QAbstractItemView::mousePressEvent(e);
    return;
  }
  // Mode 1 opens the editor on the first click; the previous row is deselected explicitly before
  // the new one is selected.
  if (m_editMode == 1) {
    FinishEdit(true);
    if (selected >= 0)
      selectionModel()->select(m_model->index(selected, 0),
                               QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    SelectOnly(row);
    StartEdit(row, column);
    return;
  }
  // Mode 2.
  if (row == selected) {
    StartEdit(row, column);
    return;
  }
  FinishEdit(true);
  QAbstractItemView::mousePressEvent(e);
}

bool CEditListCtrl::HandleEditKey(QKeyEvent* k) {
  PublishRows();
  enum class Move { Next, Previous, Up, Down, None };
  // Tab, Return, Enter and Right move to the next cell; Backtab and Left to the previous; Up and
  // Down keep the column. All of them wrap around.
  const bool shift = k->modifiers() & Qt::ShiftModifier;
  Move move = Move::None;
  switch (k->key()) {
    case Qt::Key_Tab:
      move = shift ? Move::Previous : Move::Next;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Right:
      move = Move::Next;
      break;
    case Qt::Key_Backtab:
    case Qt::Key_Left:
      move = Move::Previous;
      break;
    case Qt::Key_Up:
      move = Move::Up;
      break;
    case Qt::Key_Down:
      move = Move::Down;
      break;
    default:
      return false;
  }
  const int last = m_rowCount - 1;
  // The columns that were actually inserted bound the move. With 3 columns and 5 rows, Next from
  // row 4, column 2 goes to row 0, column 0.
  const int lastColumn = m_insertedColumnCount - 1;
  const int oldRow = SelectedRow();
  // With no selection the move starts from row 0.
  int row = oldRow < 0 ? 0 : oldRow;
  int column = m_editColumn;
  switch (move) {
    case Move::Next:
      if (column < lastColumn) {
        ++column;
      } else {
        column = 0;
        row = row < last ? row + 1 : 0;
      }
      break;
    case Move::Previous:
      if (column > 0) {
        --column;
      } else {
        column = lastColumn;
        row = row > 0 ? row - 1 : last;
      }
      break;
    case Move::Up:
      row = row > 0 ? row - 1 : last;
      break;
    case Move::Down:
      row = row < last ? row + 1 : 0;
      break;
    case Move::None:
      return false;
  }
  // This must come before SelectOnly, since FinishEdit writes to the selected row.
  FinishEdit(true);  // every key first commits the current edit
  if (row != oldRow) SelectOnly(row);
  StartEdit(row, column);
  return true;
}

bool CEditListCtrl::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_editBox) {
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) &&
        m_editBox->isVisible()) {
      auto* k = static_cast<QKeyEvent*>(e);
      // Accepting these keys keeps window shortcuts from taking them, so they arrive as KeyPress
      // for HandleEditKey.
      if (e->type() == QEvent::ShortcutOverride) {
        switch (k->key()) {
          case Qt::Key_Tab:
          case Qt::Key_Backtab:
          case Qt::Key_Return:
          case Qt::Key_Enter:
          case Qt::Key_Left:
          case Qt::Key_Right:
          case Qt::Key_Up:
          case Qt::Key_Down:
            e->accept();
            return true;
          default:
            return false;
        }
      }
      // Keys that HandleEditKey declines go on to the line edit.
      if (HandleEditKey(k)) return true;
    } else if (e->type() == QEvent::FocusOut) {
      // Leaving the editor commits it.
      FinishEdit(true);
    }
  }
  return QAbstractItemView::eventFilter(watched, e);
}
