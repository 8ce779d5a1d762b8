// The window's device history: every write the window's runner sends is kept after
// the device answered, whole configurations read by File > Save and Compare are kept
// as snapshots, and Environment > Device History Database... chooses where they go.
// A record that cannot be kept never undoes the write: a box says so, without
// holding the batch. Records go to the database on the history's writer thread; while
// any wait for it (a server that does not answer) the status pane says so.
#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ChangeRecorder.h"
#include "ChangeWatch.h"

class CWindowRunner;
class IMainView;
class QMenu;
class QMessageBox;
class QWidget;

class CHistoryChoice : public QObject {
  Q_OBJECT
 public:
  // Adds "Device History Database..." to `envMenu`, reads the database from the
  // settings and starts keeping the writes of `runner`.
  static CHistoryChoice* Attach(QWidget* window, CWindowRunner& runner, QMenu* envMenu);
  // The choice of `window` (null before Attach).
  static CHistoryChoice* Of(QWidget* window);
  ~CHistoryChoice() override;

  // The dialog; a database chosen there is stored and used from the next record on.
  void Choose();
  // A whole configuration was read from the device in the record.
  void NoteConfigurationRead();
  // Its entry of the Environment menu.
  QAction* menuItem() const { return item_; }

  records::CChangeRecorder& recorder() { return recorder_; }
  hart::CChangeWatch& watch() { return watch_; }
  // What the status pane says of waiting records (empty while none wait).
  const QString& waitingShown() const { return shownWait_; }

 private:
  CHistoryChoice(QWidget* window, CWindowRunner& runner, QAction* item);
  void Failed(const QString& why);
  void QueueNews();

  QWidget* window_;
  CWindowRunner& runner_;
  QPointer<QAction> item_;
  records::CChangeRecorder recorder_;
  hart::CChangeWatch watch_;
  QPointer<QMessageBox> box_;
  QString shownWait_;
};
