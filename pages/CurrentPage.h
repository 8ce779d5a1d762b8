// Output current (dialog 130): D/A trim of the 4 and 20 mA points, and the loop test
// with a fixed loop current.
#pragma once

#include "PageBase.h"
#include "ReadOrigin.h"

// Controls of the page that code and tests reach by identifier.
namespace current_page {
enum Control : int {
  kZeroReading = 1001,  // measured loop current at the 4 mA point
  kTest4mA = 1004,
  kGainReading = 1046,  // measured loop current at the 20 mA point
  kTest20mA = 1005,
  kUpdateTrim = 1047,
  kTrimGuide = 1049,  // the trim's next step, in words
  kFirstPreset = 1012,  // 3.8 mA; the presets run to 1018 (20.5 mA)
  kPreset12mA = 1015,
  kOther = 1019,
  kOtherEdit = 1020,
  kSendFixed = 1021,
  kExitFixed = 1022,
};
}  // namespace current_page

class CCurrentPage : public CPage {
  Q_OBJECT
 public:
  CCurrentPage(CWindowRunner& runner, QWidget* parent);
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
  // The preset radio of the current the loop is fixed at, where one is.
  void SelectPreset(float current);
  // The trim's next step on the page, naming the buttons as they read.
  void ShowTrimGuide();
  QString ButtonText(int id) const;
  // The trim's second step: the 20 mA point, then the loop is released.
  void TrimGain(float measured);

  // The current this page fixed the loop at, with the device it fixed: a trim step is
  // taken only on the point the meter was read at. 0 while the loop follows the process.
  float fixedAt_ = 0.0f;
  ReadOrigin fixedDevice_;
  bool zeroTrimmed_ = false;  // the 4 mA point was trimmed; the 20 mA point is next
};
