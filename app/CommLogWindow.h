// Device > Communication log: the frames of the line as a list that follows the
// newest entry unless the user has scrolled up, with a command filter, failures
// only, copy and save as text or CSV. Non-modal; it reads the program's log ring.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <set>

#include "CommLog.h"

class QCheckBox;
class QKeyEvent;
class QComboBox;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class CCommLogWindow : public QWidget {
 public:
  explicit CCommLogWindow(hart::CCommLog& log, QWidget* parent = nullptr);

  // Shows the one log window of `owner` on `log`, making it when needed.
  static CCommLogWindow* ShowFor(QWidget* owner, hart::CCommLog& log);

  // Takes the entries recorded since the last look (the timer calls it).
  void Refresh();
  // Fills the list again from the ring, as the filter says.
  void Rebuild();
  // Writes the entries the filter lets through; false when the file cannot be written.
  bool SaveText(const QString& path) const;
  bool SaveCsv(const QString& path) const;
  // The selected rows as text lines, one a row.
  QString SelectionText() const;
  void ApplyTexts();

  QTreeWidget* list() const { return list_; }
  QComboBox* commandFilter() const { return command_; }
  QCheckBox* failuresOnly() const { return failures_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* saveTextButton() const { return saveText_; }

 private:
  // What the filter lets through, read from the controls once per pass over the log.
  struct Filter {
    bool failuresOnly;
    int command;  // -1 all
  };
  Filter CurrentFilter() const;
  static bool Passes(const Filter& f, const hart::LogEntry& e);
  bool Passes(const hart::LogEntry& e) const { return Passes(CurrentFilter(), e); }
  // A row; the words of its command and verdict come from `words`, which keeps each
  // wording once per pass, so a full log asks the language file a few dozen times.
  struct Words;
  QTreeWidgetItem* MakeRow(const hart::LogEntry& e, Words& words) const;
  void NoteCommand(std::uint8_t command);
  // The tool tip of the verdict column is worded when it is shown.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Escape closes the log, as it closes a dialog.
  void keyPressEvent(QKeyEvent* event) override;
  // Whole on the screen of `owner`, over it where there is room.
  void PlaceOver(QWidget* owner);

  hart::CCommLog& log_;
  std::uint64_t seen_ = 0;
  std::set<int> commands_;
  QTreeWidget* list_ = nullptr;
  QComboBox* command_ = nullptr;
  QCheckBox* failures_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* saveText_ = nullptr;
  QPushButton* saveCsv_ = nullptr;
  QPushButton* clear_ = nullptr;
  QTimer* timer_ = nullptr;
};
