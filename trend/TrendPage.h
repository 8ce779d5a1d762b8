// The trend page (dialog 133): records the primary variable, loop current and percent
// of range and shows them on charts, a meter and the sample list.
#pragma once

#include "PageBase.h"

class CTrendPage : public CPage {
  Q_OBJECT
 public:
  explicit CTrendPage(QWidget* parent);

  // Seconds between two sampling batches; set by the main window's period box.
  int m_period = 2;

  // The trend commands of the toolbar (31000 to 31006).
  void OnToolbarCommand(int id) { (void)id; }
  // Whether toolbar command 31004 (the sample list) shows as pressed.
  bool IsChecked(int id) const {
    (void)id;
    return false;
  }
};
