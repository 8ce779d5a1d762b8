/*
 * Gives each page its dialog identifier and mark, takes Return away from its buttons, and runs a
 * page's command batch: each answer is noted, a failure is told on the page, and completion calls
 * the page's handler.
 */
#include "PageBase.h"

#include <QPushButton>

#include "CommandRunner.h"
#include "DeviceAnswers.h"
#include "DialogItems.h"

CPage::CPage(int templateId, QWidget* parent) : QWidget(parent), templateId_(templateId) {
  MarkDialog(this, templateId);
}

void KeepReturnOffButtons(QWidget* page) {
  for (QPushButton* button : page->findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
}

void StartPageBatch(QWidget* page, batches::Batch commands,
                    std::function<void(std::uint8_t command)> done) {
  hart::BatchHandlers handlers;
  handlers.step = [](const hart::BatchStep& s) {
    NoteCommandOutcome(s.ok, s.command);
    return hart::kGoOn;
  };
  handlers.failed = [page](const hart::BatchStep&) { EndCommandFail(page); };
  // The page's handler runs before EndCommandOk; an empty handler is skipped, and the batch still
  // ends with EndCommandOk.
  handlers.done = [done = std::move(done)](const hart::BatchStep& s) {
    if (done) done(s.command);
    EndCommandOk();
  };
  RunCommand(commands, std::move(handlers));
}
