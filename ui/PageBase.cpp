/*
 * CPage ties a page to the window's runner and its dialog template id. The free helpers wrap a
 * batch of requests in handlers that report each step to the runner and end the command through
 * exactly one of EndCommandOk, EndCommandFail or EndCommandQuietly. StartPageWrite also compares
 * the device answering command 0 with the page's ReadOrigin. The unread note is a label that
 * follows its page's enabled state through an event filter, and it shows only when both asked for
 * and the page is enabled.
 */
#include "PageBase.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "CommandRunner.h"
#include "DeviceAnswers.h"
#include "DialogItems.h"
#include "Language.h"
#include "MessageBox.h"

CPage::CPage(CWindowRunner& runner, int templateId, QWidget* parent)
    : QWidget(parent), runner_(runner), templateId_(templateId) {
  MarkDialog(this, templateId);
}

void KeepReturnOffButtons(QWidget* page) {
  // findChildren searches recursively by default, so buttons nested in group boxes are covered
  // too.
  for (QPushButton* button : page->findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
}

void StartPageBatch(CWindowRunner& runner, QWidget* page, const batches::Requests& requests,
                    std::function<void(std::uint8_t command)> done) {
  hart::BatchHandlers handlers;
  // The runner is captured by reference, and the page as a raw pointer, so both must outlive the
  // batch.
  handlers.step = [&runner](const hart::BatchStep& s) {
    runner.NoteCommandOutcome(s.ok, s.command);
    return hart::kGoOn;
  };
  handlers.failed = [&runner, page](const hart::BatchStep&) { runner.EndCommandFail(page); };
  // `done` runs before EndCommandOk. After a failure it is never called.
  handlers.done = [&runner, done = std::move(done)](const hart::BatchStep& s) {
    if (done) done(s.command);
    runner.EndCommandOk();
  };
  runner.RunCommand(requests, std::move(handlers));
}

void StartPageWrite(CWindowRunner& runner, QWidget* page, const batches::Requests& requests,
                    const ReadOrigin& origin, std::function<void()> otherDevice,
                    std::function<void()> written) {
  // Shared so that the step handler and the done handler, each stored as its own copy, see the
  // same flag.
  auto other = std::make_shared<bool>(false);
  hart::BatchHandlers handlers;
  // `origin` is captured by reference and must stay alive until the batch ends.
  handlers.step = [&runner, &origin, other](const hart::BatchStep& s) {
    runner.NoteCommandOutcome(s.ok, s.command);
    // Command 0 has just told who answers: values read from one device never go to
    // another found later at the same address.
    if (s.ok && s.index == 0 && !origin.SameDevice(runner.record())) {
      *other = true;
      // Answers kRunThrough rather than kGoOn, and the done handler then takes the other-device
      // path.
      return hart::kRunThrough;
    }
    return hart::kGoOn;
  };
  handlers.failed = [&runner, page](const hart::BatchStep&) { runner.EndCommandFail(page); };
  handlers.done = [&runner, page, other, otherDevice = std::move(otherDevice),
                   written = std::move(written)](const hart::BatchStep&) {
    if (!*other) {
      runner.EndCommandOk();
      if (written) written();
      return;
    }
    ShowMessage(page, QStringLiteral("HART"),
                LangTextOr("strOtherDevice",
                           "Another device answers now than the one this page was read from: "
                           "nothing was written. Read the page again."),
                MsgIcon::Warning);
    // Ended quietly rather than with EndCommandOk, so `written` never runs for a batch that went
    // to another device.
    runner.EndCommandQuietly();
    if (otherDevice) otherDevice();
  };
  runner.RunCommand(requests, std::move(handlers));
}

namespace {

// kNoteWanted holds the last request from ShowUnreadNote. kUnreadNote marks a label as the page's
// note so that UnreadNoteOf can find it.
constexpr char kNoteWanted[] = "quillonNoteWanted";
constexpr char kUnreadNote[] = "quillonUnreadNote";

void ShowNoteIfPageOpen(QLabel* note) {
  // QWidget::isEnabled is false when any ancestor is disabled. The note needs a parent widget.
  note->setVisible(note->property(kNoteWanted).toBool() && note->parentWidget()->isEnabled());
}

// Shows and hides a page's note as the page is opened and shut.
class CNoteFollower : public QObject {
 public:
  // Parented to the note, so the follower is deleted with it. The filter watches the page itself.
  explicit CNoteFollower(QLabel* note) : QObject(note), note_(note) {
    note->parentWidget()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) ShowNoteIfPageOpen(note_);
    // Returning false lets the page handle the event as usual.
    return false;
  }

 private:
  QLabel* note_;
};

}  // namespace

QLabel* AddUnreadNote(QWidget* page, int id, const QRect& where) {
  auto* note = new QLabel(page);
  note->setProperty(kUnreadNote, true);
  new CNoteFollower(note);
  SetItemId(note, id);
  note->setGeometry(where);
  note->setStyleSheet(QStringLiteral("color: rgb(160, 0, 0)"));
  return note;
}

QLabel* UnreadNoteOf(QWidget* page) {
  // Only direct children are searched, and the first marked label wins.
  for (QLabel* label : page->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label->property(kUnreadNote).toBool()) return label;
  return nullptr;
}

void ShowUnreadNote(QLabel* note, bool shown) {
  const QString text =
      LangTextOr("strNotRead", "Nothing read from the device yet: Read first, then Write.");
  // One line: the whole text is in the tip when the page is too narrow for it.
  note->setText(note->fontMetrics().elidedText(text, Qt::ElideRight, note->width()));
  note->setToolTip(text);
  // Kept so that enabling the page later can still show the note.
  note->setProperty(kNoteWanted, shown);
  ShowNoteIfPageOpen(note);
}
