/*
 * Builds the pages with their dialog identifiers 130, 131, 135 and 136. Only the information page
 * gets controls here: a label and an editable combo box tagged 1025 for the polling address.
 */
#include "Pages.h"

#include <QComboBox>
#include <QLabel>

#include "DialogItems.h"

CPage::CPage(int templateId, QWidget* parent) : QWidget(parent), templateId_(templateId) {
  MarkDialog(this, templateId);
}

CCurrentPage::CCurrentPage(QWidget* parent) : CPage(130, parent) {}

CSensorPage::CSensorPage(QWidget* parent) : CPage(131, parent) {}

CInfoPage::CInfoPage(QWidget* parent) : CPage(135, parent) {
  auto* label = new QLabel(QStringLiteral("Polling Address"), this);
  label->setGeometry(20, 24, 120, 24);
  address_ = new QComboBox(this);
  SetItemId(address_, 1025);
  address_->setEditable(true);
  address_->setGeometry(150, 24, 80, 26);
}

CCalibPage::CCalibPage(QWidget* parent) : CPage(136, parent) {}
