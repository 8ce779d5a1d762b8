#include "InfoPage.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "CommandRunner.h"
#include "DeviceAnswers.h"
#include "DeviceInfo.h"
#include "DialogItems.h"
#include "LanguageUi.h"
#include "MessageBox.h"
#include "ui_InfoPage.h"

using namespace info_page;

namespace {

std::string ItemText(QWidget* page, int id) {
  return GetItemText(GetDlgItem(page, id)).toStdString();
}

}  // namespace

CInfoPage::CInfoPage(CWindowRunner& runner, QWidget* parent) : CPage(runner, 135, parent) {
  Ui::InfoPage ui;
  ui.setupUi(this);
  AdoptTemplateIds(this);
  KeepReturnOffButtons(this);
  address_ = ui.c1025;
  datePicker_ = ui.c1101;
  // The device keeps the year as one byte above 1900: no other date can be written.
  datePicker_->setDateRange(QDate(kFirstDeviceYear, 1, 1), QDate(kLastDeviceYear, 12, 31));
  datePicker_->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  // The earliest date stands for "nothing read" and shows blank.
  datePicker_->setSpecialValueText(QStringLiteral(" "));

  // No box takes more than the device keeps: what is typed is what is written.
  ui.c1032->setMaxLength(kTagLength);
  ui.c1033->setMaxLength(kDescriptorLength);
  ui.c1034->setMaxLength(kMessageLength);
  ui.c1039->setMaxLength(kFinalAssemblyDigits);

  address_->setEditText(QStringLiteral("0"));
  // `this->`: the constructor's parameter of the same name would be taken otherwise.
  connect(address_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    this->runner().runner().SetPollingAddress(PollingAddressOfText(text.toStdString()));
  });
  connect(address_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0)
      this->runner().runner().SetPollingAddress(
          PollingAddressOfText(address_->itemText(index).toStdString()));
  });
  connect(ui.c1048, &QPushButton::clicked, this, &CInfoPage::OnReadInfo);
  connect(ui.c1163, &QPushButton::clicked, this, &CInfoPage::OnUpdateInfo);
  connect(ui.c1040, &QPushButton::clicked, this, &CInfoPage::OnChangeAddress);
  connect(ui.c1049, &QPushButton::clicked, this, &CInfoPage::OnReadFinalAssembly);
  connect(ui.c1168, &QPushButton::clicked, this, &CInfoPage::OnUpdateFinalAssembly);
  unreadNote_ = AddUnreadNote(this, kUnreadNote, QRect(10, 350, 600, 24));
  ShowInfoUnread();
  ShowFinalAssemblyUnread();
}

void CInfoPage::ShowInfoUnread() {
  info_.Forget();
  datePicker_->setDate(datePicker_->minimumDate());
  for (int id : {kTag, kDescriptor, kMessage}) SetItemText(GetDlgItem(this, id), {});
  GetDlgItem(this, kUpdateInfo)->setEnabled(false);
  ShowNote();
}

void CInfoPage::ShowFinalAssemblyUnread() {
  finalAssembly_.Forget();
  SetItemText(GetDlgItem(this, kFinalAssembly), {});
  GetDlgItem(this, kUpdateFinalAssembly)->setEnabled(false);
  ShowNote();
}

void CInfoPage::ShowNote() {
  GetDlgItem(this, kUpdateInfo)->setEnabled(info_.read());
  // A new polling address goes only to the device the page was read from.
  GetDlgItem(this, kChangeAddress)->setEnabled(info_.read());
  GetDlgItem(this, kUpdateFinalAssembly)->setEnabled(finalAssembly_.read());
  if (unreadNote_) ShowUnreadNote(unreadNote_, !info_.read() || !finalAssembly_.read());
}

void CInfoPage::ApplyTexts() {
  static const struct {
    int id;
    const char* key;
    const char* section;
  } kTexts[] = {
      {1011, "IDC_StaCap1", "KxView3"},   {1023, "IDC_StaCap2", "KxView3"},
      {1024, "IDC_StaCap3", "KxView3"},   {1102, "IDC_STA1", "KxView3"},
      {1103, "IDC_STA2", "KxView3"},      {1105, "IDC_STA3", "KxView3"},
      {1106, "IDC_STA4", "KxView3"},      {1107, "IDC_STA5", "KxView3"},
      {1108, "IDC_STA6", "KxView3"},      {1048, "IDC_cmdRead2", "KxView2"},
      {1049, "IDC_cmdRead2", "KxView2"},  {1163, "IDC_cmdWrite2", "KxView2"},
      {1168, "IDC_cmdWrite2", "KxView2"}, {1040, "IDC_cmdWrite2", "KxView2"},
  };
  for (const auto& t : kTexts) SetItemLangText(this, t.id, t.key, t.section);
  ShowNote();
}

void CInfoPage::OnReadInfo() {
  if (!runner().CanStartCommand(this)) return;
  RunBatch(batches::kInfoRead);
}

void CInfoPage::OnUpdateInfo() {
  std::uint16_t year = readYear_;
  std::uint8_t month = readMonth_;
  std::uint8_t day = readDay_;
  // Not a date the calendar knows: the device's own goes back as it was.
  if (const QDate date = datePicker_->date(); date != datePicker_->minimumDate()) {
    year = static_cast<std::uint16_t>(date.year());
    month = static_cast<std::uint8_t>(date.month());
    day = static_cast<std::uint8_t>(date.day());
  }
  // Packed ASCII has no lower case (stored upper case), no braces, tilde or accents:
  // such a character would reach the device as another one.
  const struct {
    int edit;
    int label;
    int length;
  } texts[] = {{kTag, 1103, kTagLength},
               {kDescriptor, 1105, kDescriptorLength},
               {kMessage, 1106, kMessageLength}};
  for (const auto& t : texts) {
    if (PackedAsciiFits(ItemText(this, t.edit), t.length)) continue;
    ShowMessage(this, QStringLiteral("HART"),
                LangTextOr("strPackedErr",
                           "%1: the device stores only A-Z, 0-9, the blank and ! # $ & ' ( ) * "
                           "+ , - . / : ; < = > ? @ [ ] ^ _ (lower case is stored upper case).",
                           GetItemText(GetDlgItem(this, t.label))),
                MsgIcon::Warning);
    SetItemFocus(this, t.edit);
    return;
  }
  if (!runner().CanStartCommand(this)) return;
  // As typed: the requests upper-case the texts and fit them to the device's fields.
  StartPageWrite(runner(), this,
                 batches::InfoWrite(ItemText(this, kMessage), ItemText(this, kTag),
                                    ItemText(this, kDescriptor), year, month, day),
                 info_, [this] { ShowInfoUnread(); });
}

void CInfoPage::OnChangeAddress() {
  const std::optional<int> n = WholeInteger(ItemText(this, kNewAddress));
  if (!n || !NewPollingAddressAllowed(*n)) {
    ShowMessage(this, QStringLiteral("HART"), LangText("strNOErr"), MsgIcon::Warning);
    SetItemFocus(this, kNewAddress);
    return;
  }
  if (!runner().CanStartCommand(this)) return;
  const auto address = static_cast<std::uint8_t>(*n);
  // The program moves to the new address only once the same device answers there: a
  // command 0 at the new address follows command 6.
  const batches::Requests changeAndConfirm = {0, hart::Request::WritePollingAddress(address), 0};
  struct Change {
    std::uint8_t before;
    std::uint8_t address;
    ReadDeviceIdentity device;
    bool confirmed = false;
    bool otherDevice = false;  // command 0 found another device than the one read
  };
  auto change =
      std::make_shared<Change>(Change{runner().runner().target().pollingAddress, address, {}});
  hart::BatchHandlers handlers;
  handlers.step = [this, change](const hart::BatchStep& s) {
    runner().NoteCommandOutcome(s.ok, s.command);
    DeviceRecord& rec = record();
    if (s.index == 2) {
      change->confirmed = s.ok && ReadIdentityOf(rec) == change->device;
      return hart::kRunThrough;
    }
    if (!s.ok) return hart::kGoOn;
    if (s.index == 0 && !info_.SameDevice(rec)) {
      change->otherDevice = true;
      return hart::kRunThrough;
    }
    if (s.index == 0) change->device = ReadIdentityOf(rec);
    // The confirming command 0 goes to the new address.
    if (s.index == 1) runner().runner().SetPollingAddress(change->address);
    return hart::kGoOn;
  };
  handlers.failed = [this](const hart::BatchStep&) { runner().EndCommandFail(this); };
  handlers.done = [this, change](const hart::BatchStep&) {
    if (change->confirmed) {
      // The address the device answered at, and every later request goes there.
      address_->setEditText(QString::number(change->address));
      runner().EndCommandOk();
      return;
    }
    if (change->otherDevice) {
      ShowMessage(this, QStringLiteral("HART"),
                  LangTextOr("strOtherDevice",
                             "Another device answers now than the one this page was read from: "
                             "nothing was written. Read the page again."),
                  MsgIcon::Warning);
      runner().EndCommandQuietly();
      ShowInfoUnread();
      return;
    }
    const int asked = change->address;
    runner().runner().SetPollingAddress(change->before);
    ShowMessage(this, QStringLiteral("HART"),
                LangTextOr("strAddressUnconfirmed",
                           "The device did not answer at its new polling address %1: the "
                           "program goes on asking address %2. Search the loop to find it.",
                           QString::number(asked), QString::number(change->before)),
                MsgIcon::Warning);
    runner().EndCommandQuietly();
  };
  runner().RunCommand(changeAndConfirm, std::move(handlers));
}

void CInfoPage::OnReadFinalAssembly() {
  if (!runner().CanStartCommand(this)) return;
  RunBatch(batches::kFinalAssemblyRead);
}

void CInfoPage::OnUpdateFinalAssembly() {
  const std::string number = ItemText(this, kFinalAssembly);
  // Only its leading hexadecimal digits would reach the device.
  if (!FinalAssemblyAccepted(number)) {
    ShowMessage(this, QStringLiteral("HART"),
                LangTextOr("strFinalAsmErr",
                           "The final assembly number is 1 to 6 hexadecimal digits (0-9, A-F)."),
                MsgIcon::Warning);
    SetItemFocus(this, kFinalAssembly);
    return;
  }
  if (!runner().CanStartCommand(this)) return;
  StartPageWrite(runner(), this, batches::FinalAssemblyWrite(number), finalAssembly_,
                 [this] { ShowFinalAssemblyUnread(); });
}

void CInfoPage::RunBatch(batches::Batch commands) {
  StartPageBatch(runner(), this, commands, [this](std::uint8_t command) { ShowResults(command); });
}

void CInfoPage::ShowResults(std::uint8_t command) {
  DeviceRecord& r = record();
  switch (command) {
    case 13: {
      const QDate date(r.dateYear, r.dateMonth, r.dateDay);
      readYear_ = r.dateYear;
      readMonth_ = r.dateMonth;
      readDay_ = r.dateDay;
      // A date the calendar does not know shows blank, and is written back as read.
      if (date.isValid() && date > datePicker_->minimumDate())
        datePicker_->setDateTime(QDateTime(date, QTime(0, 0)));
      else
        datePicker_->setDate(datePicker_->minimumDate());
      SetItemText(GetDlgItem(this, kTag), QString::fromStdString(r.tag));
      SetItemText(GetDlgItem(this, kDescriptor), QString::fromStdString(r.descriptor));
      SetItemText(GetDlgItem(this, kMessage), QString::fromStdString(r.message));
      info_.Took(r);
      ShowNote();
      break;
    }
    case 16:
      SetItemText(GetDlgItem(this, kFinalAssembly), QString::fromStdString(r.finalAssemblyText));
      finalAssembly_.Took(r);
      ShowNote();
      break;
    default:
      break;
  }
}
