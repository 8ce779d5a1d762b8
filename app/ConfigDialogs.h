// The window's side of device configuration files: File > Save device configuration...
// and File > Compare with device..., the comparison table with the differences
// highlighted, the write-back question with the identity checkbox, and the result
// table. Device traffic runs through the command runner like every action.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "BatchRunner.h"
#include "DeviceConfig.h"

class CMainDlg;
class CWindowRunner;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

// A table of fields with a summary above it and buttons below.
class CConfigTableDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CConfigTableDialog(QWidget* parent);
  QTableWidget* table() const { return table_; }
  QLabel* summary() const { return summary_; }
  QLabel* warning() const { return warning_; }
  QCheckBox* identity() const { return identity_; }
  QPushButton* accept() const { return accept_; }
  QPushButton* reject() const { return reject_; }

 private:
  friend class CConfigActions;
  QTableWidget* table_;
  QLabel* summary_;
  QLabel* warning_;
  QCheckBox* identity_;
  QPushButton* accept_;
  QPushButton* reject_;
};

class CConfigActions : public QObject {
  Q_OBJECT
 public:
  // The actions of `window` (the main window), made on first use.
  static CConfigActions* Of(CMainDlg* window);
  // File > Save device configuration... and File > Compare with device...
  void Save();
  void Compare();

  // The dialogs now open, for tests.
  CConfigTableDialog* compareDialog() const { return compare_; }
  CConfigTableDialog* question() const { return question_; }
  CConfigTableDialog* resultDialog() const { return result_; }

 private:
  explicit CConfigActions(CMainDlg* window);
  // What the runner tells of a configuration batch: a read, or a write-back whose
  // refused writes do not end it, followed by the read-back.
  hart::BatchHandlers Handlers();
  int Step(const hart::BatchStep& step);
  void StartRead(int phase);
  void ReadFinished();
  void ShowComparison();
  void AskWrite();
  void StartWrite();
  void FinishWrite(bool readBack);
  DeviceConfiguration ReadFromRecord() const;

  enum Phase { kIdle, kSaving, kComparing, kWriting, kReadingBack };
  CMainDlg* window_;
  CWindowRunner& runner_;
  Phase phase_ = kIdle;
  QString path_;
  SensorTypeTable table_;
  DeviceConfiguration file_;
  DeviceConfiguration device_;
  bool withIdentity_ = false;
  std::unique_ptr<WriteBackRun> run_;
  QPointer<CConfigTableDialog> compare_;
  QPointer<CConfigTableDialog> question_;
  QPointer<CConfigTableDialog> result_;
};
