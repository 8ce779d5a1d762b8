// The window's items for checks, history and reports: File > Report... and
// File > Device History..., Process > Loop Check... Device traffic runs through the
// command runner like every action.
#pragma once

#include <QObject>
#include <QPointer>

#include "CommandRunner.h"
#include "HistoryDialog.h"
#include "LoopCheckDialog.h"

class QAction;
class QMenu;
class QWidget;

class CReportActions : public QObject {
  Q_OBJECT
 public:
  // Adds the items to the window's File and Process menus (before File's Exit).
  static CReportActions* Attach(QWidget* window, CWindowRunner& runner, QMenu* fileMenu,
                                QMenu* processMenu);
  static CReportActions* Of(QWidget* window);
  // File > Report..., File > Device History..., Process > Loop Check...
  void Report();
  void ShowHistory();
  void ShowLoopCheck();
  // Their menu entries.
  QAction* reportEntry() const { return report_; }
  QAction* historyEntry() const { return history_Item_; }
  QAction* loopCheckEntry() const { return loopCheckItem_; }

  CLoopCheckDialog* loopCheckDialog() const { return loopCheck_; }
  CHistoryDialog* historyDialog() const { return history_; }

 private:
  CReportActions(QWidget* window, CWindowRunner& runner);
  void ApplyTexts();
  void WriteReport(const QString& path);

  QWidget* window_;
  CWindowRunner& runner_;
  QPointer<QAction> report_, history_Item_, loopCheckItem_;
  QPointer<CLoopCheckDialog> loopCheck_;
  QPointer<CHistoryDialog> history_;
};
