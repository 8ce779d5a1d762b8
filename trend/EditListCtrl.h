// CEditListCtrl: a report-style list on Qt's model/view.
//
// Columns come from one specification text, rows are added at the top, every row keeps a
// private copy of its texts (editlist::Store), a click on a column header sorts, and an
// optional in-place editor edits single cells. No per-row widgets and no
// resize-to-contents: adding a row is O(1) and the view lays out lazily.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QTreeView>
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

class CEditListCtrl : public QTreeView {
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
  int SetCellText(int row, int column, const QString& text);
  // The header text of a column (a change of language); 0 when there is no such column.
  int SetColumnText(int column, const QString& text);
  void DeleteAllRows();
  void SortByColumn(int column, int ascending);
  // The rows were added in the order SortByColumn(column, ascending) gives: records that
  // sort (the next header click reverses it) without sorting again.
  void MarkSorted(int column, int ascending);

  QString CellText(int row, int column) const;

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

 private:
  void OnHeaderClicked(int column);
  bool IsEditableColumn(int column) const;
  void StartEdit(int row, int column);
  void FinishEdit(bool commit);
  void SelectOnly(int row);
  bool HandleEditKey(QKeyEvent* k);

  CEditListModel* m_model;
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
