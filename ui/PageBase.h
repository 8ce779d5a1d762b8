// What every configuration page offers the main window: its dialog identifier and
// the relabelling after a change of language; and the batch steps the pages share.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "Batches.h"
#include "CommandRunner.h"
#include "HartProtocol.h"
#include "ReadOrigin.h"

class QLabel;

class CPage : public QWidget {
  Q_OBJECT
 public:
  CPage(CWindowRunner& runner, int templateId, QWidget* parent);
  int templateId() const { return templateId_; }
  // The window's runner: every batch of the page goes through it.
  CWindowRunner& runner() const { return runner_; }
  // What the device told us.
  DeviceRecord& record() const { return runner_.record(); }
  // Sets the page's texts from its section of the language file.
  virtual void ApplyTexts() {}

 private:
  CWindowRunner& runner_;
  int templateId_;
};

// No button of the page takes Return: a stray Enter after a change of tab must not
// write, trim or re-range. Space or a click presses a button.
void KeepReturnOffButtons(QWidget* page);

// Runs `commands` for `page`: every answer is noted for the status pane, a failure is
// told in a box owned by the page and ends the batch; once all are answered `done` gets
// the last command answered, and the batch ends with EndCommandOk after it.
void StartPageBatch(CWindowRunner& runner, QWidget* page, const batches::Requests& requests,
                    std::function<void(std::uint8_t command)> done = {});
inline void StartPageBatch(CWindowRunner& runner, QWidget* page, batches::Batch commands,
                           std::function<void(std::uint8_t command)> done = {}) {
  StartPageBatch(runner, page, batches::Requests(commands.begin(), commands.end()),
                 std::move(done));
}

// A write of values the page read: when the device answering the batch's command 0 is
// not the one `origin` read, nothing more is sent, the user is told ("strOtherDevice")
// and `otherDevice` runs (the page forgets what it showed).
void StartPageWrite(CWindowRunner& runner, QWidget* page, const batches::Requests& requests,
                    const ReadOrigin& origin, std::function<void()> otherDevice,
                    std::function<void()> written = {});

// The one-line note of a page that shows nothing read from the device, so cannot write.
// It says "Read first", so it shows only while its page is enabled: a shut page has no
// Read to press.
QLabel* AddUnreadNote(QWidget* page, int id, const QRect& where);
// The note of `page`, or null.
QLabel* UnreadNoteOf(QWidget* page);
// Shows or hides the note, in the language in use.
void ShowUnreadNote(QLabel* note, bool shown);
