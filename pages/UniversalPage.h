// The page for any HART device, of any maker and revision: identity, the four dynamic
// variables with units (and status on HART 7), loop current and percent, range,
// damping, long tag, additional status and the "configuration changed" flag. It also
// keeps the family's own pages shut, with the reason on them, while the device that
// answered command 0 is not one of this tool's family.
#pragma once

#include <QString>
#include <array>
#include <vector>

#include "PageBase.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTimer;

// Controls of the page that code and tests reach by identifier.
namespace universal_page {
enum Control : int {
  kRead = 1701,
  kManufacturer = 1710,
  kDeviceType = 1711,
  kRevision = 1712,
  kDeviceId = 1713,
  kChanges = 1714,
  kLongTag = 1715,
  kWriteLongTag = 1716,
  kPv = 1720,        // to 1723: PV, SV, TV, QV
  kPvStatus = 1724,  // to 1727
  kCurrent = 1728,
  kPercent = 1729,
  kUnit = 1730,
  kLower = 1731,
  kUpper = 1732,
  kDamping = 1733,
  kWriteRange = 1734,
  kWriteDamping = 1735,
  kAdditional = 1740,
  kReadAdditional = 1741,
  kClearChanged = 1742,
  kDeviceReset = 1743,
  kTag = 1750,
  kDescriptor = 1751,
  kDate = 1752,
  kMessage = 1753,
  kFinalAssembly = 1754,
  kFamilyReason = 1799,  // the one-line reason shown on a family page that is shut
};
}  // namespace universal_page

class CUniversalPage : public CPage {
  Q_OBJECT
 public:
  // Adds itself to `tabs`; `familyPages` are shut while the device is not the family's.
  CUniversalPage(CWindowRunner& runner, QTabWidget* tabs, std::vector<QWidget*> familyPages);
  void ApplyTexts() override;
  // Shuts or opens the family's pages for the device the record names now.
  void UpdateFamilyPages();

 private:
  void OnRead();
  void ReadRest();
  void Show();
  void ShowAdditional();
  // The read values the language words (units, variable status, additional status).
  void ShowWorded();
  void OnWriteRange();
  void OnWriteDamping();
  void OnWriteLongTag();
  void OnReadAdditional();
  void OnClearChanged();
  void OnDeviceReset();
  // Asks before anything changes the device; No is the default answer.
  bool Confirm(const QString& what);
  // Runs a write and reads back what it wrote.
  void Write(const batches::Requests& commands);
  bool ReadMatchesDevice() const;
  void EnableWrites();

  QTabWidget* tabs_;
  std::vector<QWidget*> familyPages_;
  std::vector<QLabel*> reasons_;
  QTimer* watch_;
  QString language_;
  // The device whose values the fields hold: writes go only to it.
  std::array<std::uint8_t, 5> readFrom_{};
  bool haveRead_ = false;
};
