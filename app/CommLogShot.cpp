// QUILLON_SCREENSHOT_COMMLOG=FILE: a Get, then command 0 to a polling address where
// no device answers (six transmissions, no answer), then a picture of the
// communication log window in FILE, and the program ends.
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "CommLogShot.h"
#include "CommLogWindow.h"
#include "CommandRunner.h"
#include "HartProtocol.h"
#include "MainDlg.h"

namespace {

// Calls `then` once `ready` says so, looking every 100 ms.
void When(QObject* owner, std::function<bool()> ready, std::function<void()> then) {
  auto* poll = new QTimer(owner);
  QObject::connect(poll, &QTimer::timeout, owner, [poll, ready, then] {
    if (!ready()) return;
    poll->stop();
    poll->deleteLater();
    then();
  });
  poll->start(100);
}

}  // namespace

void ScheduleCommLogScreenshot(CMainDlg& dlg, const QString& path) {
  QTimer::singleShot(300, &dlg, [&dlg, path] {
    dlg.OnCommand(kCmdGet);
    When(
        &dlg, [&dlg] { return !dlg.runner().busy(); },
        [&dlg, path] {
          hart::CBatchRunner& runner = dlg.session().runner();
          const hart::Target target = runner.target();
          runner.SetPollingAddress(9);
          auto silentDone = std::make_shared<bool>(false);
          // Past the window's face: the status pane is not part of the picture's story.
          hart::BatchHandlers handlers;
          handlers.done =
              handlers.failed = [silentDone](const hart::BatchStep&) { *silentDone = true; };
          dlg.session().runner().Start(batches::kOnline, std::move(handlers));
          When(
              &dlg, [silentDone] { return *silentDone; },
              [&dlg, path, target] {
                dlg.session().runner().SetTarget(target);
                CCommLogWindow* window = CCommLogWindow::ShowFor(&dlg, dlg.session().log());
                window->Refresh();
                QTimer::singleShot(500, &dlg, [&dlg, window, path] {
                  window->grab().save(path);
                  std::printf("communication log saved to %s\n", qPrintable(path));
                  std::fflush(stdout);
                  window->close();
                  dlg.close();
                });
              });
        });
  });
}
