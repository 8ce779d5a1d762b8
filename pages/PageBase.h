// What every configuration page offers the main window: its dialog identifier and
// the relabelling after a change of language; and the batch steps the pages share.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "Batches.h"
#include "HartProtocol.h"

class CPage : public QWidget {
  Q_OBJECT
 public:
  CPage(int templateId, QWidget* parent);
  int templateId() const { return templateId_; }
  // Sets the page's texts from its section of the language file.
  virtual void ApplyTexts() {}

 private:
  int templateId_;
};

// No button of the page takes Return: a stray Enter after a change of tab must not
// write, trim or re-range. Space or a click presses a button.
void KeepReturnOffButtons(QWidget* page);

// Runs `commands` for `page`: every answer is noted for the status pane, a failure is
// told in a box owned by the page and ends the batch; once all are answered `done` gets
// the last command answered, and the batch ends with EndCommandOk after it.
void StartPageBatch(QWidget* page, batches::Batch commands,
                    std::function<void(std::uint8_t command)> done = {});
