// The configuration pages in the main window's tabs.
#pragma once

#include "PageBase.h"

class QComboBox;

// Output current: fixed loop current, loop test and trim (dialog 130).
class CCurrentPage : public CPage {
  Q_OBJECT
 public:
  explicit CCurrentPage(QWidget* parent);
};

// Sensor setup (dialog 131).
class CSensorPage : public CPage {
  Q_OBJECT
 public:
  explicit CSensorPage(QWidget* parent);
  // Rebuilds the output-unit list after a change of language.
  void RefillUnitList() {}
};

// Device information (dialog 135), with the polling-address box 1025 that the device
// search fills and Stop reads.
class CInfoPage : public CPage {
  Q_OBJECT
 public:
  explicit CInfoPage(QWidget* parent);
  QComboBox* AddressBox() const { return address_; }

 private:
  QComboBox* address_;
};

// Calibration: re-ranging on the live value (dialog 136).
class CCalibPage : public CPage {
  Q_OBJECT
 public:
  explicit CCalibPage(QWidget* parent);
};
