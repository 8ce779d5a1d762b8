// CEditListCtrl: a report-style list on Qt's model/view.
//
// Columns come from one specification text, rows are added at the top, either as texts
// the row keeps a copy of or as samples of the owner's series whose texts are made when
// the row is painted (editlist::Store); a click on a column header sorts, and an optional
// in-place editor edits single cells. The view is an item view of its own over uniform
// rows: a row's place is its number times the row height, so the view keeps nothing per
// row (a table view keeps a header section of 8 bytes for each of millions of rows).
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QAbstractItemView>
#include <QHeaderView>
#include <initializer_list>
#include <memory>
#include <span>

#include "EditListStore.h"

class CEditListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit CEditListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  bool InsertColumn(int position, const QString& name);
  bool SetColumnName(int column, const QString& name);
  // Stores a row at position 0; views learn of it at the next Publish.
  void AddRowFront(std::span<const QStringView> texts);
  // Tells the views about the rows added since the last call; false when there were none.
  bool Publish();
  int pendingRows() const { return pending_; }
  // Samples of the owner's series as rows (editlist::Store::SetSamples); replaces every row.
  void SetSamples(std::span<const editlist::SampleSeries> series, editlist::SecondOfDayFn fn);
  bool AddSampleFront(int which, std::size_t index, QStringView unit);
  void KeepSamples(std::span<TrendSeries* const> series);
  bool SetCell(int row, int column, const QString& text);
  void Clear();
  void Sort(int column, bool ascending);
  const editlist::Store& store() const { return store_; }

 private:
  editlist::Store store_;
  QStringList headers_;
  int pending_ = 0;  // rows at the top of store_ not yet told to the views
};

// The notification sent to `notifyWindow` after an edited cell changed (WM_USER + 101).
class CellEditedEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 101);
  CellEditedEvent(int row, int column) : QEvent(kType), row(row), column(column) {}
  int row;
  int column;
};

class CEditListCtrl : public QAbstractItemView {
  Q_OBJECT
 public:
  explicit CEditListCtrl(QWidget* parent = nullptr);
  ~CEditListCtrl() override;

  // Puts the list in place of the dialog control with that identifier (the attachment).
  bool CreateInPlace(int id, QWidget* parent);

  // "Name,width;Name,width;..." -> 1, or 0 when a column cannot be inserted.
  int InsertColumns(const QString& spec);
  // Exactly columnCount texts; inserted at row 0. Returns the new row's index.
  int AddRow(std::span<const QStringView> texts);
  int AddRow(const QStringList& texts);
  int AddRow(std::initializer_list<QStringView> texts);
  // The samples of up to three series as rows, as if every sample of the first, then the
  // second, then the third series had been added with AddRow, oldest first: time of day
  // from `secondOfDay`, value with three decimals, the series' unit. The rows show the
  // series as they are; KeepSamples before the series are emptied or replaced.
  void SetSampleRows(std::span<const editlist::SampleSeries> series,
                     editlist::SecondOfDayFn secondOfDay);
  // Sample `index` of series `which` at the top, as AddRow of its texts would add it;
  // false (nothing added) when the list does not show that series or with another unit.
  bool AddSampleRow(int which, std::size_t index, QStringView unit);
  // The series are about to be emptied or replaced: the rows keep their samples.
  void KeepSamples(std::span<TrendSeries* const> series);
  int SetCellText(int row, int column, const QString& text);
  // The header text of a column (a change of language); 0 when there is no such column.
  int SetColumnText(int column, const QString& text);
  void DeleteAllRows();
  void SortByColumn(int column, int ascending);
  // The rows were added in the order SortByColumn(column, ascending) gives: records that
  // sort (the next header click reverses it) without sorting again.
  void MarkSorted(int column, int ascending);

  QString CellText(int row, int column) const;
  // The column header (the list has no row header).
  QHeaderView* header() const { return m_header; }
  int rowHeight() const { return m_rowHeight; }

  // The item view over uniform rows.
  QModelIndex indexAt(const QPoint& point) const override;
  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  int columnCount() const { return m_columnCount; }
  int insertedColumnCount() const { return m_insertedColumnCount; }
  int rowCount() const { return m_rowCount; }
  int sortColumn() const { return m_sortColumn; }
  int sortAscending() const { return m_sortAscending; }

  void SetEditMode(int mode) { m_editMode = mode; }
  int editMode() const { return m_editMode; }
  void SetEditableColumn(int column) { m_editableColumn = column; }
  int editableColumn() const { return m_editableColumn; }
  void SetNotifyWindow(QObject* w) { m_notifyWindow = w; }
  QLineEdit* editBox() const { return m_editBox; }
  int editColumn() const { return m_editColumn; }
  bool isEditing() const { return m_editBox && m_editBox->isVisible(); }
  // The first selected row, or -1.
  int SelectedRow() const;

  CEditListModel* listModel() const { return m_model; }
  // Shows the rows added so far in the view now (otherwise this happens on the next pass
  // of the event loop, or later while the list is long: see PublishRows).
  void PublishRows();
  int publishDelayMs() const { return m_publishDelayMs; }

 signals:
  void cellEdited(int row, int column);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;

 private:
  void OnHeaderClicked(int column);
  void SchedulePublish();
  bool IsEditableColumn(int column) const;
  void StartEdit(int row, int column);
  void FinishEdit(bool commit);
  void SelectOnly(int row);
  bool HandleEditKey(QKeyEvent* k);

  // Row under a viewport y (any y, not only visible ones), or -1.
  int RowAtY(int y) const;
  int RowsPerPage() const;
  void ResetRowHeight();

  CEditListModel* m_model;
  QHeaderView* m_header;
  int m_rowHeight = 20;
  bool m_inGeometries = false;
  int m_columnCount = 0;
  int m_sortColumn = -1;
  int m_sortAscending = 1;
  QLineEdit* m_editBox = nullptr;
  int m_editColumn = 0;
  int m_rowCount = 0;
  int m_insertedColumnCount = 0;
  QPointer<QObject> m_notifyWindow;
  int m_editMode = 0;
  int m_editableColumn = -1;
  bool m_finishing = false;
  QTimer m_publishTimer;
  int m_publishDelayMs = 0;
  QElapsedTimer m_lastPublish;
};
