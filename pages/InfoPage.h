// Device information (dialog 135): date, tag, descriptor and message; the polling
// address in use (box 1025, which the device search fills and Stop reads) and the
// device's new one; the final assembly number.
#pragma once

#include "PageBase.h"

class QComboBox;
class QDateEdit;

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
};
}  // namespace info_page

class CInfoPage : public CPage {
  Q_OBJECT
 public:
  explicit CInfoPage(QWidget* parent);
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

  QComboBox* address_;
  QDateEdit* datePicker_;
};
