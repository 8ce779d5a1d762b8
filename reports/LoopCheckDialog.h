// The window's loop check: the technician chooses the points, the tolerance and as
// found or as left; the dialog walks the points (the loop current fixed, the reading
// of the reference meter typed in, the next point), shows pass or fail for each and
// for the whole check, and releases the loop at the end, on Cancel and on a failure.
// A finished check is kept in the device history.
#pragma once

#include <QDialog>
#include <memory>

#include "CheckRun.h"
#include "CommandRunner.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// Controls of the dialog that code and tests reach by identifier.
enum LoopCheckControl {
  kLcLoop = 2001,       // radio: loop current against a reference meter
  kLcSensor = 2002,     // radio: sensor against a reference temperature
  kLcAsFound = 2003,    // radio
  kLcAsLeft = 2004,     // radio
  kLcPoints = 2005,     // edit: "4,12,20"
  kLcTolerance = 2006,  // edit: "0.1%"
  kLcToleranceHint = 2007,
  kLcTable = 2008,
  kLcPrompt = 2009,   // what to do now
  kLcReading = 2010,  // edit: the reading of the point
  kLcTake = 2011,     // button: take the reading
  kLcStatus = 2012,   // the outcome
  kLcStart = 2013,
  kLcCancel = 2014,
  kLcClose = 2015,
  kLcAgain = 2016,  // button: the same points again, as left
};

// Asks a Yes/No question whose default answer is No: Enter alone changes nothing.
bool AskYesDefaultNo(QWidget* owner, const QString& text);

class CLoopCheckDialog : public QDialog {
  Q_OBJECT
 public:
  CLoopCheckDialog(CWindowRunner& runner, QWidget* parent);
  ~CLoopCheckDialog() override;

  const loopcheck::CCheckRun& run() const { return *run_; }
  void ApplyTexts();

 protected:
  // Closing while a check runs cancels it; the dialog stays until the loop is released.
  void reject() override;

 private:
  CWindowRunner& runner_;
  void OnKindChanged();
  void OnStart();
  void OnTake();
  void OnCancel();
  void OnAgain();
  void OnAwaiting(std::size_t point);
  void OnJudged(std::size_t point, const loopcheck::PointResult& result);
  void OnFailed(std::uint8_t command);
  void OnOver();
  void ShowBusy(const QString& text);
  void SetRunning(bool running);
  void Keep(const loopcheck::CheckResult& result, QString& status);
  bool loop() const;

  std::unique_ptr<loopcheck::CCheckRun> run_;
  QButtonGroup* kind_;
  QButtonGroup* phase_;
  QLineEdit* points_;
  QLineEdit* tolerance_;
  QLabel* toleranceHint_;
  QLabel* pointsLabel_;
  QLabel* toleranceLabel_;
  QLabel* readingLabel_;
  QTableWidget* table_;
  QLabel* prompt_;
  QLineEdit* reading_;
  QPushButton* take_;
  QLabel* status_;
  QPushButton* start_;
  QPushButton* cancel_;
  QPushButton* close_;
  QPushButton* again_;
  QString failure_;  // why a command failed, taken when it failed
  bool closeWhenOver_ = false;
};
