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

inline constexpr int kCmdReport = 32812;
inline constexpr int kCmdHistory = 32813;
inline constexpr int kCmdLoopCheck = 32814;

class CReportActions : public QObject {
  Q_OBJECT
 public:
  // Adds the items to the window's File and Process menus (before File's Exit).
  static CReportActions* Attach(QWidget* window, CWindowRunner& runner, QMenu* fileMenu,
                                QMenu* processMenu);
  static CReportActions* Of(QWidget* window);
  void OnCommand(int command);

  CLoopCheckDialog* loopCheckDialog() const { return loopCheck_; }
  CHistoryDialog* historyDialog() const { return history_; }

 private:
  CReportActions(QWidget* window, CWindowRunner& runner);
  void ApplyTexts();
  void Report();
  void WriteReport(const QString& path);

  QWidget* window_;
  CWindowRunner& runner_;
  QPointer<QAction> report_, history_Item_, loopCheckItem_;
  QPointer<CLoopCheckDialog> loopCheck_;
  QPointer<CHistoryDialog> history_;
};
