#include "PageBase.h"

#include <algorithm>

#include "CommandRunner.h"
#include "DeviceAnswers.h"
#include "DialogItems.h"

CPage::CPage(int templateId, QWidget* parent) : QWidget(parent), templateId_(templateId) {
  MarkDialog(this, templateId);
}

void StartPageBatch(void* context, batches::Batch commands, CommandCallback callback) {
  const std::size_t n = std::min(commands.size(), std::size(theBatch.commands));
  std::copy_n(commands.begin(), n, theBatch.commands);
  theBatch.count = static_cast<std::uint8_t>(n);
  theBatch.index = 0;
  RunCommand(context, callback);
}

int AdvancePageBatch(QWidget* page, void* context, int ok, std::uint8_t command,
                     CommandCallback callback) {
  NoteCommandOutcome(ok, command);
  if (g_bStop) return 0;
  if (!ok) {
    EndCommandFail(page);
    return 0;
  }
  ++theBatch.index;
  if (theBatch.index < theBatch.count) {
    RunCommand(context, callback);
    return 0;
  }
  return 1;
}
