/*
 * Builds the dialog for the history database: two radio choices, a file line with Browse and
 * Default, an address line with a note about passwords, a Test button and a result label. Read
 * turns the line enabled by the checked choice into a DatabaseLocator. It stores that locator in
 * chosen_ only on success, and otherwise writes the reason into the result label. Test and OK both
 * go through Read, so OK closes the dialog only when the text parses. Test also opens the database
 * once to show whether it can be reached.
 */
#include "HistoryDbDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DeviceHistory.h"
#include "Language.h"

using records::DatabaseLocator;

// chosen_ starts as the current locator and keeps it until a Read succeeds.
CHistoryDbDialog::CHistoryDbDialog(QWidget* parent, const DatabaseLocator& current)
    : QDialog(parent), chosen_(current) {
  setObjectName(QStringLiteral("historyDbDialog"));
  setWindowTitle(LangTextOr("strHistoryTitle", "Device History Database"));
  local_ = new QRadioButton(LangTextOr("strHistoryLocal", "On this computer (a file)"));
  local_->setObjectName(QStringLiteral("historyLocal"));
  server_ = new QRadioButton(LangTextOr("strHistoryServer", "On a team server (PostgreSQL)"));
  server_->setObjectName(QStringLiteral("historyServer"));
  file_ = new QLineEdit;
  file_->setObjectName(QStringLiteral("historyFile"));
  address_ = new QLineEdit;
  address_->setObjectName(QStringLiteral("historyAddress"));
  address_->setPlaceholderText(QStringLiteral("postgresql://user@host:5432/quillon"));
  auto* browse = new QPushButton(LangTextOr("strHistoryBrowse", "Browse..."));
  auto* useDefault = new QPushButton(LangTextOr("strHistoryDefault", "Default"));
  auto* tryIt = new QPushButton(LangTextOr("strHistoryTest", "Test"));
  tryIt->setObjectName(QStringLiteral("historyTest"));
  result_ = new QLabel;
  result_->setObjectName(QStringLiteral("historyResult"));
  result_->setWordWrap(true);
  auto* note = new QLabel(LangTextOr(
      "strHistoryPassword",
      "The password is never kept here: the server's client takes it from ~/.pgpass (or the "
      "file PGPASSFILE names) or from PGPASSWORD."));
  note->setWordWrap(true);

  auto* grid = new QGridLayout;
  grid->addWidget(local_, 0, 0, 1, 3);
  grid->addWidget(new QLabel(LangTextOr("strHistoryFile", "File:")), 1, 0);
  grid->addWidget(file_, 1, 1);
  grid->addWidget(browse, 1, 2);
  grid->addWidget(useDefault, 2, 2);
  grid->addWidget(server_, 3, 0, 1, 3);
  grid->addWidget(new QLabel(LangTextOr("strHistoryAddress", "Address:")), 4, 0);
  grid->addWidget(address_, 4, 1, 1, 2);
  grid->addWidget(note, 5, 1, 1, 2);
  grid->setColumnMinimumWidth(1, 360);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->addButton(tryIt, QDialogButtonBox::ActionRole);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(result_);
  layout->addWidget(buttons);

  // With a server locator, the file line still shows the default file, so switching back to local
  // has a path; with a file locator the address line stays empty.
  const bool server = current.kind == DatabaseLocator::Kind::kPostgres;
  (server ? server_ : local_)->setChecked(true);
  file_->setText(server ? DatabaseLocator::Default().path : current.path);
  if (server) address_->setText(current.Text());
  // Exactly one line is enabled, the one that belongs to the checked choice.
  auto enable = [this] {
    file_->setEnabled(local_->isChecked());
    address_->setEnabled(server_->isChecked());
  };
  enable();
  // Only local_'s toggled is connected: the two radio buttons share a parent and are
  // auto-exclusive, so any change of choice toggles local_ too.
  connect(local_, &QRadioButton::toggled, this, enable);
  connect(browse, &QPushButton::clicked, this, [this] {
    // A save dialog lets a new file name be typed, and DontConfirmOverwrite keeps an existing
    // database file from raising an overwrite question.
    const QString path = QFileDialog::getSaveFileName(this, windowTitle(), file_->text(),
                                                      QStringLiteral("SQLite (*.sqlite *.db)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty()) file_->setText(path);
  });
  connect(useDefault, &QPushButton::clicked, this, [this] {
    // Default also switches to the file choice, which enables the file line through the toggled
    // connection.
    local_->setChecked(true);
    file_->setText(DatabaseLocator::Default().path);
  });
  connect(tryIt, &QPushButton::clicked, this, &CHistoryDbDialog::Try);
  // OK goes to the overriding accept, which validates first; Cancel needs no check.
  connect(buttons, &QDialogButtonBox::accepted, this, &CHistoryDbDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool CHistoryDbDialog::Read() {
  // The text comes from the line of the checked choice, with leading and trailing blanks removed.
  const QString text = local_->isChecked() ? file_->text().trimmed() : address_->text().trimmed();
  // With the server choice, a text that does not start with "postgres" in any case is refused
  // before Parse. For example, "/tmp/h.db" with Server checked shows the fixed phrase followed by
  // that text, so a file path in the address line is never taken as a file database.
  if (server_->isChecked() && !text.startsWith(QLatin1String("postgres"), Qt::CaseInsensitive)) {
    result_->setText(LangTextOr("strHistoryBad", "This is not a database address:") +
                     QStringLiteral(" ") + text);
    return false;
  }
  const auto read = DatabaseLocator::Parse(text);
  // Parse's own error follows the fixed phrase, and chosen_ keeps its previous value.
  if (!read) {
    result_->setText(LangTextOr("strHistoryBad", "This is not a database address:") +
                     QStringLiteral(" ") + read.status.error);
    return false;
  }
  chosen_ = read.value;
  return true;
}

void CHistoryDbDialog::Try() {
  if (!Read()) return;
  // This history object exists only for the test and goes away when Try returns; the recorder is
  // not touched.
  records::CDeviceHistory history;
  const records::Status opened = history.Open(chosen_);
  // On success the opened database's description fills %1; on failure the status's error text is
  // shown as it is.
  result_->setText(
      opened ? LangTextOr("strHistoryTestOk", "The database opened: %1", history.description())
             : opened.error);
}

void CHistoryDbDialog::accept() {
  // When Read fails, the dialog stays open with its reason in the result label.
  if (Read()) QDialog::accept();
}
