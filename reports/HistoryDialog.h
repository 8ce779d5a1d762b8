// The device history in the window: the changes recorded for the device that last
// answered (every device's when none has), a filter over every column, and the rows
// shown exported as CSV.
#pragma once

#include <QDialog>
#include <vector>

#include "DeviceHistory.h"

class IMainView;

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

enum HistoryControl {
  kHvDevice = 3001,  // which device
  kHvFilter = 3002,  // edit
  kHvTable = 3003,
  kHvCount = 3004,  // "12 of 40 changes shown", or why there are none
  kHvExport = 3005,
  kHvClose = 3006,
};

// The newest changes the table holds.
inline constexpr int kHistoryRowsShown = 10000;

class CHistoryDialog : public QDialog {
  Q_OBJECT
 public:
  // `view` hears of an export (null: nobody).
  CHistoryDialog(QWidget* parent, const std::optional<records::DeviceKey>& device,
                 IMainView* view = nullptr);

  // Reads the changes again from the history.
  void Reload();
  QTableWidget* table() const { return table_; }

 private:
  void ApplyFilter();
  void Export();
  QStringList Cells(const records::ChangeRecord& change) const;

  std::optional<records::DeviceKey> device_;
  IMainView* view_;
  std::vector<records::ChangeRecord> changes_;  // newest first
  QLabel* deviceLabel_;
  QLineEdit* filter_;
  QTableWidget* table_;
  QLabel* count_;
  QPushButton* export_;
  QPushButton* close_;
};

// A CSV field: quoted when it holds a comma, a quote or a line break.
QString CsvField(const QString& text);
