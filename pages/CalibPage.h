// Calibration (dialog 136): re-ranging the output on the live process value.
#pragma once

#include "Calibration.h"
#include "PageBase.h"

// Controls of the page that code and tests reach by identifier.
namespace calib_page {
enum Control : int {
  kCalibrate4mA = 1025,
  kCalibrate20mA = 1027,
};
}  // namespace calib_page

class CCalibPage : public CPage {
  Q_OBJECT
 public:
  CCalibPage(CWindowRunner& runner, QWidget* parent);
  void ApplyTexts() override;

 private:
  void OnCalibrate(RangePoint point);
};
