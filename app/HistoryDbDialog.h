// Environment > Device History Database...: a file on this computer, or a PostgreSQL
// server the team shares. The address is checked (and can be tried) before it is
// taken; a password is never asked for nor kept.
#pragma once

#include <QDialog>

#include "DatabaseLocator.h"

class QLabel;
class QLineEdit;
class QRadioButton;

class CHistoryDbDialog : public QDialog {
  Q_OBJECT
 public:
  CHistoryDbDialog(QWidget* parent, const records::DatabaseLocator& current);
  const records::DatabaseLocator& chosen() const { return chosen_; }

  // Reads the controls; false with the reason shown when they hold no database.
  bool Read();
  // Opens the database once and shows whether it opened.
  void Try();
  void accept() override;

 private:
  QRadioButton* local_;
  QRadioButton* server_;
  QLineEdit* file_;
  QLineEdit* address_;
  QLabel* result_;
  records::DatabaseLocator chosen_;
};
