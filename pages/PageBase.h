// What every configuration page offers the main window: its dialog identifier and
// the relabelling after a change of language; and the batch steps the pages share.
#pragma once

#include <QWidget>
#include <cstdint>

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

// Fills theBatch with `commands` and sends the first one; `callback` gets each answer.
void StartPageBatch(void* context, batches::Batch commands, CommandCallback callback);

// The common part of a page's completion. Returns 1 when the whole batch has been
// answered and the page should show its results and end it with EndCommandOk; 0 when
// there is nothing more to do here (stopped, next command sent, or the batch failed
// and was ended with EndCommandFail owned by `page`). `command` is the one answered.
int AdvancePageBatch(QWidget* page, void* context, int ok, std::uint8_t command,
                     CommandCallback callback);
