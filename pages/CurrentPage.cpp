/*
 * Dialog 130: a loop test with a fixed current and the two-step D/A trim. The buttons fix or
 * release the loop through SendFixedCurrent, which clears fixedAt_ and, once the batch is
 * answered, stores the current and the device in fixedAt_ and fixedDevice_. OnUpdateTrim picks the
 * 4 mA zero step or the 20 mA gain step from fixedAt_, and fixedAt_ with zeroTrimmed_ chooses
 * ShowTrimGuide's instruction. m_fixedCurrent follows the preset radios and the free box, and Send
 * Fixed uses it.
 */
#include "CurrentPage.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "CommandRunner.h"
#include "CurrentLimits.h"
#include "DialogItems.h"
#include "LanguageUi.h"
#include "MessageBox.h"
#include "ui_CurrentPage.h"

namespace {

using namespace current_page;

// Shows the current error text and puts the cursor back in the box whose value was refused.
void CurrentError(QWidget* page, int focus) {
  ShowMessage(page, QStringLiteral("HART"), LangText("strCurrentErr"), MsgIcon::Information);
  SetItemFocus(page, focus);
}

// The loop stops following the process: the control loop must be in manual first.
bool ConfirmFixing(QWidget* page, float current) {
  const QString question = LangTextOr(
      "strFixAsk",
      "Fix the loop current at %1 mA? Until the loop test ends the output no longer follows "
      "the process: put the control loop in manual first.",
      FormatFloat(current, 3));
  return ShowMessage(page, QStringLiteral("HART"), question, MsgIcon::Question,
                     MsgButtons::YesNo) == MsgResult::Yes;
}

}  // namespace

CCurrentPage::CCurrentPage(CWindowRunner& runner, QWidget* parent) : CPage(runner, 130, parent) {
  Ui::CurrentPage ui;
  ui.setupUi(this);
  AdoptTemplateIds(this);
  KeepReturnOffButtons(this);
  // Ordered as kFixedPresets, so radio i sets preset i: 1012 gives 3.8 mA, 1018 gives 20.5 mA.
  const QRadioButton* presets[] = {ui.c1012, ui.c1013, ui.c1014, ui.c1015,
                                   ui.c1016, ui.c1017, ui.c1018};
  for (int i = 0; i < static_cast<int>(std::size(presets)); ++i)
    connect(presets[i], &QRadioButton::clicked, this, [this, i] { OnPreset(i); });
  connect(ui.c1019, &QRadioButton::clicked, this, &CCurrentPage::OnOtherCurrent);
  // Every edit updates m_fixedCurrent, so Send Fixed uses the typed value without reading the box
  // again.
  connect(ui.c1020, &QLineEdit::textChanged, this,
          [this] { m_fixedCurrent = static_cast<float>(GetItemFloat(this, kOtherEdit)); });
  connect(ui.c1004, &QPushButton::clicked, this,
          [this] { OnTest(currentlimits::kTestZero, kZeroReading); });
  connect(ui.c1005, &QPushButton::clicked, this,
          [this] { OnTest(currentlimits::kTestGain, kGainReading); });
  connect(ui.c1047, &QPushButton::clicked, this, &CCurrentPage::OnUpdateTrim);
  connect(ui.c1021, &QPushButton::clicked, this, &CCurrentPage::OnSendFixed);
  connect(ui.c1022, &QPushButton::clicked, this, &CCurrentPage::OnExitFixed);

  // Radio 1013 is preset index 1, 4.0 mA, so the checked radio and m_fixedCurrent agree from the
  // start.
  ui.c1013->setChecked(true);
  m_fixedCurrent = currentlimits::kFixedPresets[1];
  ShowTrimGuide();
}

void CCurrentPage::ApplyTexts() {
  static const struct {
    int id;
    const char* key;
    const char* section;
  } kTexts[] = {
      {1102, "IDC_STA1", "KxView1"},     {1103, "IDC_STA2", "KxView1"},
      {1011, "IDC_StaCap1", "KxView1"},  {1023, "IDC_StaCap2", "KxView1"},
      {1019, "IDC_RADIO8", "KxView1"},   {1021, "IDC_cmdSendFixI", "KxView1"},
      {1022, "IDC_cmdExitI", "KxView1"}, {1004, "IDC_cmdTest1", "KxView1"},
      {1005, "IDC_cmdTest2", "KxView1"}, {1047, "IDC_cmdWrite2", "KxView2"},
  };
  for (const auto& t : kTexts) SetItemLangText(this, t.id, t.key, t.section);
  ShowTrimGuide();
}

QString CCurrentPage::ButtonText(int id) const {
  QString text = GetItemText(GetDlgItem(const_cast<CCurrentPage*>(this), id));
  // Mnemonic ampersands are removed so the guide quotes a button's caption as it reads.
  return text.remove(QLatin1Char('&'));
}

void CCurrentPage::ShowTrimGuide() {
  QString guide;
  // Order matters: after the zero step succeeds fixedAt_ is still 4 mA, so zeroTrimmed_ is tested
  // before the 4 mA case to show the next step rather than the first one again.
  if (fixedAt_ == currentlimits::kTestGain)
    guide = LangTextOr("strTrimGuide20",
                       "The loop is at 20 mA: type your meter's reading into the second box "
                       "and press %1.",
                       ButtonText(kUpdateTrim));
  else if (zeroTrimmed_)
    guide = LangTextOr("strTrimZeroDone",
                       "4 mA trimmed. Now press %1, type the meter's reading into the second "
                       "box and press %2.",
                       ButtonText(kTest20mA), ButtonText(kUpdateTrim));
  else if (fixedAt_ == currentlimits::kTestZero)
    guide = LangTextOr("strTrimGuide4",
                       "The loop is at 4 mA: type your meter's reading into the first box and "
                       "press %1.",
                       ButtonText(kUpdateTrim));
  else
    guide = LangTextOr("strTrimGuideStart",
                       "To trim, press %1, type your meter's reading into the first box and "
                       "press %2; then the same at 20 mA.",
                       ButtonText(kTest4mA), ButtonText(kUpdateTrim));
  SetItemText(GetDlgItem(this, kTrimGuide), guide);
}

void CCurrentPage::SelectPreset(float current) {
  const auto& presets = currentlimits::kFixedPresets;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // Exact comparison: 8.0 typed into the box selects the 8 mA radio and disables the box, while
    // 7.5, or the 0 mA of leaving fixed mode, matches no preset and changes nothing.
    if (presets[i] != current) continue;
    if (auto* radio = qobject_cast<QRadioButton*>(GetDlgItem(this, kFirstPreset + static_cast<int>(i))))
      radio->setChecked(true);
    GetDlgItem(this, kOtherEdit)->setEnabled(false);
    m_fixedCurrent = current;
    return;
  }
}

void CCurrentPage::OnPreset(int index) {
  GetDlgItem(this, kOtherEdit)->setEnabled(false);
  m_fixedCurrent = currentlimits::kFixedPresets[static_cast<std::size_t>(index)];
}

void CCurrentPage::OnOtherCurrent() {
  QWidget* edit = GetDlgItem(this, kOtherEdit);
  edit->setEnabled(true);
  edit->setFocus();
  // Picks up text already in the box, which the textChanged connection would miss until the box is
  // edited.
  m_fixedCurrent = static_cast<float>(GetItemFloat(this, kOtherEdit));
}

void CCurrentPage::OnTest(float current, int readingEdit) {
  if (!runner().CanStartCommand(this)) return;
  if (!ConfirmFixing(this, current)) return;
  SendFixedCurrent(current);
  // The technician reads the meter while the device answers.
  SetItemFocus(this, readingEdit);
}

// A trim is two steps, each on its own reading of the meter: with the loop fixed at 4 mA
// the zero (45); with it fixed at 20 mA the gain (46), after which the loop is released.
void CCurrentPage::OnUpdateTrim() {
  if (!runner().CanStartCommand(this)) return;
  // Only an answered fix at exactly 4.0 or 20.0 mA makes a step possible; both are presets too, so
  // Send Fixed at those currents opens the trim just as the Test buttons do.
  const bool zero = fixedAt_ == currentlimits::kTestZero;
  const bool gain = fixedAt_ == currentlimits::kTestGain;
  if (!zero && !gain) {
    ShowMessage(this, QStringLiteral("HART"),
                LangTextOr("strTrimFixFirst",
                           "Fix the loop first: press %1 and read the meter for the 4 mA "
                           "trim, or %2 for the 20 mA trim.",
                           ButtonText(kTest4mA), ButtonText(kTest20mA)),
                MsgIcon::Information);
    return;
  }
  const int edit = zero ? kZeroReading : kGainReading;
  const std::optional<double> reading = ItemNumber(this, edit);
  // The reading must be a number within its point's band: 3.0 to 6.0 mA at 4 mA, 18.0 to 22.0 mA
  // at 20 mA; 2.9 is refused.
  if (!reading || !(zero ? TrimZeroAllowed(*reading) : TrimGainAllowed(*reading)))
    return CurrentError(this, edit);
  // A null title: the box carries the application's name. It says which point is
  // trimmed and to what reading.
  const QString question =
      LangTextOr("strTrimAsk",
                 "Trim the loop current at the %1 mA point? Your reference meter reads %2 mA; "
                 "this reading is sent to the device.",
                 FormatFloat(fixedAt_, 0), FormatFloat(*reading, 3));
  if (ShowMessage(this, QString(), question, MsgIcon::Question, MsgButtons::YesNo) !=
      MsgResult::Yes)
    return;
  const float measured = static_cast<float>(*reading);
  if (zero) {
    // Of the two handlers, the first forgets the fixed point, so another step needs the loop fixed
    // again; the second keeps fixedAt_ at 4 mA and marks the zero done.
    StartPageWrite(
        runner(), this, {0, hart::Request::TrimZero(measured)}, fixedDevice_,
        [this] {
          fixedAt_ = 0.0f;
          ShowTrimGuide();
        },
        [this] {
          // The next step is on the page, where it has room; the status pane says it short.
          zeroTrimmed_ = true;
          ShowTrimGuide();
          if (IMainView* view = runner().view())
            view->SetStatusText(
                0, LangTextOr("strTrimZeroShort", "4 mA trimmed. Next: 20 mA."));
        });
    return;
  }
  TrimGain(measured);
}

void CCurrentPage::TrimGain(float measured) {
  // The trim ends by leaving fixed-current mode.
  StartPageWrite(
      runner(), this,
      {0, hart::Request::TrimGain(measured), hart::Request::FixCurrent(currentlimits::kLeaveFixed)},
      fixedDevice_,
      [this] {
        fixedAt_ = 0.0f;
        ShowTrimGuide();
      },
      [this] {
        fixedAt_ = 0.0f;
        zeroTrimmed_ = false;
        ShowTrimGuide();
      });
}

void CCurrentPage::OnSendFixed() {
  if (!runner().CanStartCommand(this)) return;
  // A typed 21 mA is refused here; every preset lies within 3.7999 to 20.5001 mA and passes.
  if (!FixedCurrentAllowed(m_fixedCurrent)) return CurrentError(this, kOtherEdit);
  if (!ConfirmFixing(this, m_fixedCurrent)) return;
  SendFixedCurrent(m_fixedCurrent);
}

void CCurrentPage::OnExitFixed() {
  if (!runner().CanStartCommand(this)) return;
  // No confirmation and no range check: kLeaveFixed, 0 mA, lies outside the fixed-current band and
  // would fail FixedCurrentAllowed.
  SendFixedCurrent(currentlimits::kLeaveFixed);
}

void CCurrentPage::SendFixedCurrent(float current) {
  // Until the device answers, the loop is at no point a trim may use.
  fixedAt_ = 0.0f;
  StartPageBatch(runner(), this, batches::FixedCurrent(current), [this, current](std::uint8_t) {
    // Set only once the device has answered; after leaving fixed mode this is 0, so the page again
    // counts the loop as following the process.
    fixedAt_ = current;
    fixedDevice_.Took(record());
    if (current == currentlimits::kTestZero) zeroTrimmed_ = false;  // the 4 mA point again
    SelectPreset(current);
    ShowTrimGuide();
  });
}
