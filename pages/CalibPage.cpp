/*
 * Dialog 136: its two buttons re-range the lower or upper point, each asking CalibrationFor's
 * question before starting that point's batch.
 */
#include "CalibPage.h"

#include <QPushButton>

#include "CommandRunner.h"
#include "DialogItems.h"
#include "LanguageUi.h"
#include "MessageBox.h"
#include "ui_CalibPage.h"

CCalibPage::CCalibPage(CWindowRunner& runner, QWidget* parent) : CPage(runner, 136, parent) {
  Ui::CalibPage ui;
  ui.setupUi(this);
  AdoptTemplateIds(this);
  KeepReturnOffButtons(this);
  // Button 1025 is the lower point, 1027 the upper one.
  connect(ui.c1025, &QPushButton::clicked, this, [this] { OnCalibrate(RangePoint::kLower); });
  connect(ui.c1027, &QPushButton::clicked, this, [this] { OnCalibrate(RangePoint::kUpper); });
}

void CCalibPage::ApplyTexts() {
  SetItemLangText(this, 1025, "IDC_CALI4MA", "KxView5");
  SetItemLangText(this, 1027, "IDC_CALI20MA", "KxView5");
}

void CCalibPage::OnCalibrate(RangePoint point) {
  // A busy program says so without asking.
  if (!runner().CanStartCommand(this)) return;
  const CalibrationAction action = CalibrationFor(point);
  if (ShowMessage(this, QStringLiteral("HART"), LangText(action.question), MsgIcon::Question,
                  MsgButtons::YesNo) != MsgResult::Yes)
    return;
  // Only a Yes answer reaches the batch; No sends nothing.
  StartPageBatch(runner(), this, action.batch);
}
