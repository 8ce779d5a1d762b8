// Calibration (dialog 136): re-ranging the output on the live process value.
#pragma once

#include "Calibration.h"
#include "PageBase.h"

class CCalibPage : public CPage {
  Q_OBJECT
 public:
  explicit CCalibPage(QWidget* parent);
  void ApplyTexts() override;

 private:
  void OnCalibrate(RangePoint point);
};
