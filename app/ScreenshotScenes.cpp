#include "ScreenshotScenes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <functional>
#include <memory>

#include "CommandRunner.h"
#include "DialogItems.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "Pages.h"
#include "StatusPane.h"

namespace {

void Report(bool saved, const QString& path) {
  std::printf("%s %s\n", saved ? "screenshot:" : "could not write", qPrintable(path));
  std::fflush(stdout);
}

// Calls `then` once `done` holds (checked every 100 ms) or `limitMs` have passed.
void When(CMainDlg& dlg, std::function<bool()> done, int limitMs, std::function<void()> then) {
  auto* poll = new QTimer(&dlg);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(poll, &QTimer::timeout, &dlg, [poll, clock, done, limitMs, then] {
    if (!done() && clock->elapsed() < limitMs) return;
    poll->stop();
    poll->deleteLater();
    then();
  });
  poll->start(100);
}

void Finish(CMainDlg& dlg, bool quit) {
  if (!quit) return;
  // Whatever the scene left behind is given up without asking.
  g_messageHook = [](const MessageRequest& r) {
    return r.buttons == MsgButtons::SaveDiscardCancel ? MsgResult::Discard : MsgResult::Ok;
  };
  dlg.close();
}

void FixedScene(CMainDlg& dlg, const QString& path, bool quit) {
  dlg.tabs()->setCurrentIndex(2);
  QWidget* page = dlg.currentPage();
  if (auto* preset = qobject_cast<QAbstractButton*>(GetDlgItem(page, 1015))) preset->click();
  // The technician answers Yes: the control loop is in manual.
  g_messageHook = [](const MessageRequest& r) {
    return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
  };
  if (auto* send = qobject_cast<QAbstractButton*>(GetDlgItem(page, 1021))) send->click();
  g_messageHook = nullptr;
  When(
      dlg, [&dlg] { return !dlg.runner().busy(); }, 15000,
      [&dlg, page, path, quit] {
        QTimer::singleShot(300, &dlg, [&dlg, page, path, quit] {
          Report(dlg.grab().save(path), path);
          // The loop goes back to the process before the program ends.
          if (auto* exit = qobject_cast<QAbstractButton*>(GetDlgItem(page, 1022))) exit->click();
          When(
              dlg, [&dlg] { return !dlg.runner().busy(); }, 15000,
              [&dlg, quit] { Finish(dlg, quit); });
        });
      });
}

void SearchScene(CMainDlg& dlg, const QString& path, bool quit) {
  dlg.tabs()->setCurrentIndex(1);
  dlg.OnCommand(kCmdSearch);
  // The first address answers at once, each silent one costs its retries.
  QTimer::singleShot(11000, &dlg, [&dlg, path, quit] {
    Report(dlg.grab().save(path), path);
    dlg.OnCommand(kCmdStop);
    Finish(dlg, quit);
  });
}

void CloseScene(CMainDlg& dlg, const QString& path, bool quit) {
  dlg.tabs()->setCurrentIndex(4);
  dlg.OnCommand(kCmdTrendAll);
  QTimer::singleShot(9000, &dlg, [&dlg, path, quit] {
    // The question is modal: it is captured from inside its own event loop.
    QTimer::singleShot(800, &dlg, [&dlg, path] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box) {
        Report(false, path);
        return;
      }
      QScreen* screen = dlg.screen();
      const QRect area = dlg.frameGeometry().united(box->frameGeometry());
      const QPixmap shot = screen->grabWindow(0).copy(area);
      Report(shot.save(path), path);
      if (auto* message = qobject_cast<QMessageBox*>(box))
        message->button(QMessageBox::Cancel)->click();
      else
        box->close();
    });
    dlg.close();  // asks; the capture above answers Cancel
    Finish(dlg, quit);
  });
}

// A modal box open over the window, captured with the window behind it and then
// answered with `answer` (a button of the box).
void CaptureBox(CMainDlg& dlg, const QString& path, QMessageBox::StandardButton answer) {
  QWidget* box = QApplication::activeModalWidget();
  if (!box) {
    Report(false, path);
    return;
  }
  const QRect area = dlg.frameGeometry().united(box->frameGeometry());
  Report(dlg.screen()->grabWindow(0).copy(area).save(path), path);
  if (auto* message = qobject_cast<QMessageBox*>(box); message && message->button(answer))
    message->button(answer)->click();
  else
    box->close();
}

// The sensor setup page before any read: empty, Update off, and the note saying why.
void UnreadScene(CMainDlg& dlg, const QString& path, bool quit) {
  dlg.tabs()->setCurrentIndex(0);
  QTimer::singleShot(500, &dlg, [&dlg, path, quit] {
    Report(dlg.grab().save(path), path);
    Finish(dlg, quit);
  });
}

// The window with a tip or menus open in front of it, from the screen.
void GrabWithPopups(CMainDlg& dlg, const QList<QWidget*>& popups, const QString& path) {
  QRect area = dlg.frameGeometry();
  for (QWidget* w : popups)
    if (w && w->isVisible()) area = area.united(w->frameGeometry());
  Report(dlg.screen()->grabWindow(0).copy(area).save(path), path);
}

// Shows `widget`'s tool tip as pointing at it would, then takes the picture.
void GrabWithTip(CMainDlg& dlg, QWidget* widget, const QString& path, bool quit) {
  QToolTip::showText(widget->mapToGlobal(QPoint(widget->width() / 3, widget->height() / 2)),
                     widget->toolTip(), widget);
  QTimer::singleShot(600, &dlg, [&dlg, path, quit] {
    QList<QWidget*> tips;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QTipLabel")) tips << w;
    GrabWithPopups(dlg, tips, path);
    Finish(dlg, quit);
  });
}

// Update on the sensor setup page after a read: the question before the device restarts,
// answered No.
void SensorWriteScene(CMainDlg& dlg, const QString& path, bool quit) {
  dlg.tabs()->setCurrentIndex(0);
  QWidget* page = dlg.sensorPage();
  if (auto* read = qobject_cast<QAbstractButton*>(GetDlgItem(page, 1049))) read->click();
  When(
      dlg, [&dlg] { return !dlg.runner().busy(); }, 15000,
      [&dlg, page, path, quit] {
        QTimer::singleShot(800, &dlg, [&dlg, path] { CaptureBox(dlg, path, QMessageBox::No); });
        if (auto* update = qobject_cast<QAbstractButton*>(GetDlgItem(page, 1168))) update->click();
        Finish(dlg, quit);
      });
}

// A Get, then a second one stopped while its command is on the line: the values stay,
// greyed, with the time of the good reading in their tip.
void StaleScene(CMainDlg& dlg, const QString& path, bool quit) {
  dlg.OnCommand(kCmdGet);
  When(
      dlg, [&dlg] { return !dlg.runner().busy(); }, 15000,
      [&dlg, path, quit] {
        QTimer::singleShot(1500, &dlg, [&dlg, path, quit] {
          dlg.OnCommand(kCmdGet);
          QTimer::singleShot(400, &dlg, [&dlg, path, quit] {
            dlg.OnCommand(kCmdStop);
            GrabWithTip(dlg, GetDlgItem(&dlg, kPvLabel), path, quit);
          });
        });
      });
}

// A Get answered with warnings (the simulator started with --response-code=8): the
// status is cut, its whole text in the tip.
void ElidedScene(CMainDlg& dlg, const QString& path, bool quit) {
  dlg.OnCommand(kCmdGet);
  When(
      dlg, [&dlg] { return !dlg.runner().busy(); }, 15000,
      [&dlg, path, quit] { GrabWithTip(dlg, dlg.messagePane(), path, quit); });
}

// The trend tab with Process > Trend open.
void TrendMenuScene(CMainDlg& dlg, const QString& path, bool quit) {
  dlg.tabs()->setCurrentIndex(4);
  QMenuBar* bar = dlg.menuBar();
  QAction* process = bar->actions().value(1);
  if (!process || !process->menu()) return Report(false, path);
  QMenu* menu = process->menu();
  menu->popup(bar->mapToGlobal(bar->actionGeometry(process).bottomLeft()));
  QTimer::singleShot(400, &dlg, [&dlg, menu, path, quit] {
    QMenu* trend = dlg.trendMenu();
    menu->setActiveAction(trend->menuAction());
    trend->popup(menu->mapToGlobal(menu->actionGeometry(trend->menuAction()).topRight()));
    QTimer::singleShot(600, &dlg, [&dlg, menu, trend, path, quit] {
      GrabWithPopups(dlg, {menu, trend}, path);
      trend->close();
      menu->close();
      Finish(dlg, quit);
    });
  });
}

}  // namespace

bool ScheduleScene(CMainDlg& dlg, const QString& scene, const QString& path, bool quit) {
  void (*run)(CMainDlg&, const QString&, bool) = nullptr;
  if (scene == QLatin1String("fixed"))
    run = &FixedScene;
  else if (scene == QLatin1String("search"))
    run = &SearchScene;
  else if (scene == QLatin1String("close"))
    run = &CloseScene;
  else if (scene == QLatin1String("unread"))
    run = &UnreadScene;
  else if (scene == QLatin1String("sensorwrite"))
    run = &SensorWriteScene;
  else if (scene == QLatin1String("stale"))
    run = &StaleScene;
  else if (scene == QLatin1String("elided"))
    run = &ElidedScene;
  else if (scene == QLatin1String("trendmenu"))
    run = &TrendMenuScene;
  if (!run) return false;
  QTimer::singleShot(300, &dlg, [&dlg, path, quit, run] { run(dlg, path, quit); });
  return true;
}
