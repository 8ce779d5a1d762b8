// Output current (dialog 130): D/A trim of the 4 and 20 mA points, and the loop test
// with a fixed loop current.
#pragma once

#include "PageBase.h"

class CCurrentPage : public CPage {
  Q_OBJECT
 public:
  explicit CCurrentPage(QWidget* parent);
  void ApplyTexts() override;

  // The current chosen in the fixed-current group, mA.
  float m_fixedCurrent = 4.0f;

 private:
  void OnPreset(int index);
  void OnOtherCurrent();
  void OnTest(float current, int readingEdit);
  void OnUpdateTrim();
  void OnSendFixed();
  void OnExitFixed();
  void SendFixedCurrent(float current);
};
