// The device status pane of the status bar: after every batch, the field device status
// byte of the last answer in words, with every set bit listed in its tool tip. A fixed
// loop current, reported by the device or left by this program's loop test, is shown
// plainly until it ends.
#pragma once

#include <QLabel>
#include <QString>
#include <cstdint>

#include "DeviceAnswers.h"

struct StatusPaneContents {
  QString text;  // empty: nothing to say yet
  QString tip;
  bool loopFixed = false;
};

// What the pane shows for the status byte of the last answer and what the answers
// told (no answer yet: nothing).
StatusPaneContents DeviceStatusContents(const DeviceAnswers& answers, std::uint8_t status);

// A pane of the status bar that never asks for more room than it is given: a text too
// long for it ends in "..." and the whole text is its tool tip, so a long message or
// warning never widens the window.
class CElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CElidedLabel(QWidget* parent);
  // The whole text; text() gives it back whole.
  void SetFullText(const QString& text);
  // The tip shown when the text fits (empty: none).
  void SetOwnTip(const QString& tip);
  bool elided() const;
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateTip();
  QString ownTip_;
};

class CDeviceStatusPane : public CElidedLabel {
  Q_OBJECT
 public:
  explicit CDeviceStatusPane(QWidget* parent);
  void Show(const StatusPaneContents& contents);
  bool loopFixedShown() const { return loopFixed_; }

 private:
  bool loopFixed_ = false;
};
