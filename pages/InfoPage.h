// Device information (dialog 135): date, tag, descriptor and message; the polling
// address in use (box 1025, which the device search fills and Stop reads) and the
// device's new one; the final assembly number.
#pragma once

#include "PageBase.h"

class QComboBox;
class QDateEdit;
class QLabel;

// Controls of the page that code and tests reach by identifier.
namespace info_page {
enum Control : int {
  kDate = 1101,
  kTag = 1032,
  kDescriptor = 1033,
  kMessage = 1034,
  kReadInfo = 1048,
  kUpdateInfo = 1163,
  kPollingAddress = 1025,  // the address in use; the device search fills its list
  kNewAddress = 1038,
  kChangeAddress = 1040,
  kFinalAssembly = 1039,
  kReadFinalAssembly = 1049,
  kUpdateFinalAssembly = 1168,
  kUnreadNote = 1300,  // why an Update is off: nothing read yet
};
}  // namespace info_page

class CInfoPage : public CPage {
  Q_OBJECT
 public:
  CInfoPage(CWindowRunner& runner, QWidget* parent);
  void ApplyTexts() override;
  QComboBox* AddressBox() const { return address_; }

 private:
  // Runs a batch of this page; its results are shown once all are answered.
  void RunBatch(batches::Batch commands);
  void ShowResults(std::uint8_t command);
  void OnReadInfo();
  void OnUpdateInfo();
  void OnChangeAddress();
  void OnReadFinalAssembly();
  void OnUpdateFinalAssembly();
  // Empty fields and Update off until a read shows the device's own values.
  void ShowInfoUnread();
  void ShowFinalAssemblyUnread();
  void ShowNote();

  QComboBox* address_;
  QDateEdit* datePicker_;
  QLabel* unreadNote_ = nullptr;
  ReadOrigin info_;           // date, tag, descriptor, message
  ReadOrigin finalAssembly_;  // the final assembly number
  // The date as the device holds it, for a date the calendar does not know.
  std::uint16_t readYear_ = 0;
  std::uint8_t readMonth_ = 0;
  std::uint8_t readDay_ = 0;
};
