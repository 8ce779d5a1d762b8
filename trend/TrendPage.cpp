#include "TrendPage.h"

CTrendPage::CTrendPage(QWidget* parent) : CPage(133, parent) {}
