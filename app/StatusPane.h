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

class CDeviceStatusPane : public QLabel {
  Q_OBJECT
 public:
  explicit CDeviceStatusPane(QWidget* parent);
  void Show(const StatusPaneContents& contents);
  bool loopFixedShown() const { return loopFixed_; }

 private:
  bool loopFixed_ = false;
};
