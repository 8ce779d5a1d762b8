/*
 * Builds the sensor set-up page from its generated form and keeps its controls consistent: radio
 * and list handlers enable the dual-sensor controls, pick a wiring and propose an output range for
 * a chosen type. The page opens empty with Update off. A read batch whose last answer is command
 * 146 fills every control from the device record through ShowReadConfiguration, keeps the exact
 * values of shown numbers in shown_ and marks origin_. Update checks the number fields, merges
 * Form() into a copy of that record, validates, asks, writes, and then empties the page again.
 */
#include "SensorPage.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "CommandRunner.h"
#include "DialogItems.h"
#include "Encodings.h"
#include "LanguageUi.h"
#include "MessageBox.h"
#include "ui_SensorPage.h"

using namespace sensor_page;

namespace {

// The section of the language file that holds this page's labels and list items.
constexpr const char* kSection = "KxView2";
// A position in this array is a work-mode number: the constructor passes the position to
// OnWorkMode, and ShowReadConfiguration checks kModeRadios[m_workMode].
constexpr int kModeRadios[] = {kModeBackup, kModeAverage, kModeDifference, kModeIndependent};

QString Celsius() {
  return QString::fromStdString(DegreeCelsiusText());
}

// Null when the identifier is missing or is not a button; SetChecked then does nothing and
// IsChecked answers false.
QAbstractButton* Radio(QWidget* page, int id) {
  return qobject_cast<QAbstractButton*>(GetDlgItem(page, id));
}

void SetChecked(QWidget* page, int id, bool checked) {
  if (QAbstractButton* b = Radio(page, id)) b->setChecked(checked);
}

bool IsChecked(QWidget* page, int id) {
  QAbstractButton* b = Radio(page, id);
  return b && b->isChecked();
}

void Enable(QWidget* page, int id, bool enabled) {
  if (QWidget* w = GetDlgItem(page, id)) w->setEnabled(enabled);
}

// Radios of one group; the groups share a parent, so Qt's own exclusivity would
// join them.
void Group(QWidget* owner, std::initializer_list<QAbstractButton*> buttons) {
  auto* group = new QButtonGroup(owner);
  for (QAbstractButton* b : buttons) {
    // QButtonGroup is exclusive by default, so each group keeps exactly one radio of its own
    // checked.
    b->setAutoExclusive(false);
    group->addButton(b);
  }
}

// A list of the page fills its items from the language file, even empty texts. Each
// item carries its key, so the choice shown before a change of language (read from the
// device or made by the user) is shown again in the new words: a Write afterwards sends
// what the technician saw, not an empty choice.
void FillList(QComboBox* list, std::initializer_list<const char*> keys, bool sorted) {
  // The key is stored as item data, so the choice is found again by key, not by position; sorting
  // in a new language may put it elsewhere.
  const QVariant chosen = list->currentData();
  list->clear();
  for (const char* key : keys) list->addItem(LangText(kSection, key), QString::fromLatin1(key));
  if (sorted) list->model()->sort(0);
  // With no earlier choice, or a key that is no longer listed (findData gives -1), the list shows
  // no choice.
  list->setCurrentIndex(chosen.isValid() ? list->findData(chosen) : -1);
}

// The popup is as wide as its longest item, whatever the width of the box.
void FitPopup(QComboBox* list) {
  // sizeHintForColumn gives the width of the widest item; 24 pixels are added to it.
  list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
}

}  // namespace

CSensorPage::CSensorPage(CWindowRunner& runner, QWidget* parent) : CPage(runner, 131, parent) {
  Ui::SensorPage ui;
  ui.setupUi(this);
  AdoptTemplateIds(this);
  KeepReturnOffButtons(this);
  // The form's widgets are named after the identifiers in sensor_page, e.g. c1165 is kSensor1Type
  // and c1032 is kOutputSensor.
  sensor1_ = ui.c1165;
  sensor2_ = ui.c1186;
  wire1_ = ui.c1167;
  wire2_ = ui.c1188;
  outputSensor_ = ui.c1032;
  unit_ = ui.c1030;
  displayMode_ = ui.c1223;
  decimals_ = ui.c1024;
  alarm_ = ui.c1027;

  // Four groups: sensor count, work mode, and for each offset its unit (output unit or microamps).
  Group(this, {ui.c1140, ui.c1141});
  Group(this, {ui.c1142, ui.c1143, ui.c1144, ui.c1145});
  Group(this, {ui.c1152, ui.c1153});
  Group(this, {ui.c1154, ui.c1155});

  // OnSensorCount gets 0 for a single sensor and 1 for two; Enabling treats any non-zero value as
  // dual.
  connect(ui.c1140, &QRadioButton::clicked, this, [this] { OnSensorCount(0); });
  connect(ui.c1141, &QRadioButton::clicked, this, [this] { OnSensorCount(1); });
  for (int mode = 0; mode < 4; ++mode) {
    connect(Radio(this, kModeRadios[mode]), &QAbstractButton::clicked, this,
            [this, mode] { OnWorkMode(mode); });
  }
  // The offset label takes the unit text as it is at the click; a later change of unit does not
  // relabel it.
  connect(ui.c1152, &QRadioButton::clicked, this,
          [this] { SetOffsetUnit(kOffset1Unit, unit_->currentText()); });
  connect(ui.c1154, &QRadioButton::clicked, this,
          [this] { SetOffsetUnit(kOffset2Unit, unit_->currentText()); });
  connect(ui.c1153, &QRadioButton::clicked, this,
          [this] { SetOffsetUnit(kOffset1Unit, QStringLiteral("uA")); });
  connect(ui.c1155, &QRadioButton::clicked, this,
          [this] { SetOffsetUnit(kOffset2Unit, QStringLiteral("uA")); });
  // activated fires only on a choice made by the user, not on setCurrentIndex, so a read that sets
  // these lists proposes no range.
  connect(sensor1_, &QComboBox::activated, this, &CSensorPage::OnSensor1Chosen);
  connect(sensor2_, &QComboBox::activated, this, &CSensorPage::OnSensor2Chosen);
  connect(outputSensor_, &QComboBox::activated, this, &CSensorPage::OnOutputSensorChosen);
  connect(ui.c1049, &QPushButton::clicked, this, &CSensorPage::OnRead);
  connect(ui.c1168, &QPushButton::clicked, this, &CSensorPage::OnUpdate);

  // Initialisation.
  table_.Build();
  // Single sensor and backup mode are set first, so Enabling below disables the dual-only
  // controls.
  ui.c1140->setChecked(true);
  OnSensorCount(0);
  m_workMode = kBackup;
  ui.c1142->setChecked(true);
  // Both sensor lists get the same names in the same order, so a position means the same type in
  // either list.
  for (std::string_view name : SensorListOrder) {
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    sensor1_->addItem(text);
    sensor2_->addItem(text);
  }
  FitPopup(sensor1_);
  FitPopup(sensor2_);
  sensor1_->setCurrentIndex(0);
  wire1_->setCurrentIndex(kDefaultWire);
  // Called by hand because setCurrentIndex does not emit activated; in backup mode it picks sensor
  // 1's wiring and proposes its range.
  OnSensor1Chosen();
  sensor2_->setCurrentIndex(0);
  wire2_->setCurrentIndex(kDefaultWire);
  ui.c1002->setText(QStringLiteral("0"));
  ui.c1003->setText(QStringLiteral("0"));
  ui.c1153->setChecked(true);
  ui.c1155->setChecked(true);
  // A list from the template shows no choice until one is made or read.
  alarm_->setCurrentIndex(-1);
  Enabling();
  // ApplyTexts runs before unreadNote_ exists, which is why it checks the pointer.
  ApplyTexts();
  RefillUnitList();
  unit_->setEditText(Celsius());
  // What the page would write before a read are its own defaults, not the device's.
  unreadNote_ = AddUnreadNote(this, kUnreadNote, QRect(10, 340, 352, 24));
  // Whatever defaults were set above are cleared here, so the page opens blank with Update off.
  ShowUnread();
}

void CSensorPage::ShowUnread() {
  origin_.Forget();
  // Without recorded values, Number parses every field's text again.
  shown_.clear();
  for (QComboBox* list :
       {sensor1_, sensor2_, wire1_, wire2_, outputSensor_, displayMode_, decimals_, alarm_})
    list->setCurrentIndex(-1);
  for (int id : {kOffset1, kOffset2, kZero, kSpan, kDamping}) SetItemText(GetDlgItem(this, id), {});
  unit_->setEditText({});
  GetDlgItem(this, kUpdate)->setEnabled(false);
  ShowUnreadNote(unreadNote_, true);
}

void CSensorPage::ApplyTexts() {
  static const struct {
    int id;
    const char* key;
  } kTexts[] = {
      {1102, "IDC_STA1"},
      {1103, "IDC_STA2"},
      {1105, "IDC_STA3"},
      {1106, "IDC_STA4"},
      {1107, "IDC_STA5"},
      {1108, "IDC_STA6"},
      {1109, "IDC_STA7"},
      {1110, "IDC_STA8"},
      {1104, "IDC_STA9"},
      {1111, "IDC_STA10"},
      {1112, "IDC_STA11"},
      {1113, "IDC_STA12"},
      {1029, "IDC_STA13"},
      {1033, "IDC_STA14"},
      {1114, "IDC_STA15"},
      {1115, "IDC_STA16"},
      {1116, "IDC_STA17"},
      {1140, "IDC_RAO_SINGLESENSE"},
      {1141, "IDC_RAO_DOUBLESENSE"},
      {1142, "IDC_RAO_MODE1"},
      {1143, "IDC_RAO_MODE2"},
      {1144, "IDC_RAO_MODE3"},
      {1145, "IDC_RAO_MODE4"},
      {1049, "IDC_cmdRead2"},
      {1168, "IDC_cmdWrite2"},
  };
  // Each static text or button gets the text stored under its key.
  for (const auto& t : kTexts) SetItemLangText(this, t.id, t.key, kSection);
  // The wiring lists are chosen by position (2, 3, 4 wires): only their words change.
  static const char* const kWires[] = {"IDC_cboWire2", "IDC_cboWire3", "IDC_cboWire4"};
  for (QComboBox* list : {wire1_, wire2_})
    for (int i = 0; i < list->count() && i < 3; ++i)
      if (const QString text = LangText(kSection, kWires[i]); !text.isEmpty())
        list->setItemText(i, text);
  FillList(outputSensor_, {"IDC_cboOutSense1", "IDC_cboOutSense2"}, true);
  FillList(displayMode_, {"IDC_cboDisMode1", "IDC_cboDisMode2", "IDC_cboDisMode3"}, false);
  FillList(decimals_, {"IDC_cboDisReo0", "IDC_cboDisReo1", "IDC_cboDisReo2", "IDC_cboDisReo3"},
           false);
  // The note stays shown until a read has filled the page.
  if (unreadNote_) ShowUnreadNote(unreadNote_, !origin_.read());
}

void CSensorPage::RefillUnitList() {
  const QString shown = unit_->currentText();
  unit_->clear();
  unit_->addItems({Celsius(), QStringLiteral("K"), QStringLiteral("F")});
  // The text shown before the refill is passed through SwapCelsius and set back, so the chosen
  // unit outlasts the refill.
  unit_->setEditText(SwapCelsius(shown));
}

// A read value of 12.3456 shown with 3 decimals reads "12.346"; while the field still reads
// "12.346", Number returns 12.3456. If the user types "12.35", the text no longer matches and
// ItemNumber parses it instead.
std::optional<double> CSensorPage::Number(int id) const {
  // GetDlgItem takes a non-const widget, though nothing here changes the page.
  QWidget* page = const_cast<CSensorPage*>(this);
  const auto shown = shown_.find(id);
  if (shown != shown_.end() && GetItemText(GetDlgItem(page, id)) == shown->second.text)
    return shown->second.value;
  return ItemNumber(page, id);
}

void CSensorPage::ShowNumber(int id, double value, int decimals) {
  SetItemFloat(this, id, value, decimals);
  // The text is stored as the field actually shows it after formatting, so the comparison in
  // Number matches it exactly.
  shown_[id] = {GetItemText(GetDlgItem(this, id)), value};
}

// Lists with no choice give -1 and fields with no number give 0; an Update checks the numbers
// before it calls this.
SensorForm CSensorPage::Form() const {
  SensorForm f;
  QWidget* page = const_cast<CSensorPage*>(this);
  f.doubleSensor = m_doubleSensor;
  f.workMode = m_workMode;
  f.sensor1Name = sensor1_->currentText().toStdString();
  f.sensor2Name = sensor2_->currentText().toStdString();
  f.wire1 = wire1_->currentIndex();
  f.wire2 = wire2_->currentIndex();
  f.outputSensor = outputSensor_->currentIndex();
  f.offset1 = Number(kOffset1).value_or(0);
  f.offset2 = Number(kOffset2).value_or(0);
  f.offset1InMicroamps = IsChecked(page, kOffset1InMicroamps);
  f.offset2InMicroamps = IsChecked(page, kOffset2InMicroamps);
  f.zero = Number(kZero).value_or(0);
  f.span = Number(kSpan).value_or(0);
  f.unitText = unit_->currentText().toStdString();
  f.damping = Number(kDamping).value_or(0);
  f.displayMode = displayMode_->currentIndex();
  f.decimals = decimals_->currentIndex();
  f.alarm = alarm_->currentIndex();
  return f;
}

void CSensorPage::SetOffsetUnit(int labelId, const QString& text) {
  SetItemText(GetDlgItem(this, labelId), text);
}

void CSensorPage::OnSensorCount(int doubleSensor) {
  m_doubleSensor = doubleSensor;
  Enabling();
}

void CSensorPage::OnWorkMode(int mode) {
  m_workMode = mode;
  // In independent mode the output starts on sensor 1, position 0.
  if (mode == kIndependent) outputSensor_->setCurrentIndex(0);
  Enabling();
}

void CSensorPage::Enabling() {
  const bool dual = m_doubleSensor != 0;
  for (int id : kModeRadios) Enable(this, id, dual);
  sensor2_->setEnabled(dual);
  wire2_->setEnabled(dual);
  Enable(this, kOffset2, dual);
  // The output sensor is chosen only with two sensors in independent mode; in every other case the
  // output follows sensor 1.
  outputSensor_->setEnabled(dual && m_workMode == kIndependent);
}

// Used after a read: a wiring the type allows is kept as read; otherwise the list is disabled and
// emptied.
void CSensorPage::ApplyWireRule(QComboBox* typeList, QComboBox* wireList) {
  if (WireCountSelectable(typeList->currentIndex())) {
    wireList->setEnabled(true);
  } else {
    wireList->setEnabled(false);
    wireList->setCurrentIndex(-1);
  }
}

void CSensorPage::ChooseWireForType(QComboBox* typeList, QComboBox* wireList) {
  // Used on a user's choice: the type dictates the wiring, and a negative answer disables the list
  // and leaves it with no choice.
  const int wire = WireChoiceForType(typeList->currentIndex());
  wireList->setEnabled(wire >= 0);
  wireList->setCurrentIndex(wire);
}

void CSensorPage::RefuseUnsupportedType(QComboBox* typeList) {
  // Each refusal shows the box and moves to the fallback position, and the check is repeated on
  // the type found there.
  while (SensorTypeRefused(typeList->currentIndex())) {
    ShowMessage(this, QStringLiteral("HART"), LangText("R10KErr"), MsgIcon::Error);
    typeList->setCurrentIndex(kFallbackTypePosition);
  }
}

void CSensorPage::ProposeOutputRange(const QString& typeName) {
  const auto proposal = ProposeRange(table_, typeName.toStdString());
  // A type with no proposal leaves zero, span and unit as they were.
  if (!proposal) return;
  // The bounds are cut to whole numbers toward zero, e.g. -50.7 shows as "-50". The text is set
  // without ShowNumber, so Number parses it.
  SetItemText(GetDlgItem(this, kZero), QString::number(static_cast<int>(proposal->lower)));
  SetItemText(GetDlgItem(this, kSpan), QString::number(static_cast<int>(proposal->upper)));
  unit_->setEditText(QString::fromStdString(proposal->unit));
}

void CSensorPage::OnSensor1Chosen() {
  RefuseUnsupportedType(sensor1_);
  ChooseWireForType(sensor1_, wire1_);
  // Outside independent mode, sensor 1 drives the output range. In independent mode it does so
  // only while the output sensor is position 0.
  if (m_workMode != kIndependent)
    ProposeOutputRange(sensor1_->currentText());
  else if (outputSensor_->currentIndex() == 0)
    OnOutputSensorChosen();
}

void CSensorPage::OnSensor2Chosen() {
  RefuseUnsupportedType(sensor2_);
  ChooseWireForType(sensor2_, wire2_);
  if (m_workMode == kIndependent && outputSensor_->currentIndex() == 1) OnOutputSensorChosen();
}

void CSensorPage::OnOutputSensorChosen() {
  // Any position above 0 selects sensor 2.
  ProposeOutputRange(outputSensor_->currentIndex() > 0 ? sensor2_->currentText()
                                                       : sensor1_->currentText());
}

void CSensorPage::OnRead() {
  // If no command may start now, the click does nothing.
  if (!runner().CanStartCommand(this)) return;
  RunBatch(batches::kSensorRead);
}

void CSensorPage::OnUpdate() {
  if (!runner().CanStartCommand(this)) return;
  // Every number in full, or it is refused: "10abc" is not 10.
  // The box names the field: the focus alone is easily missed.
  static const struct {
    int id;
    const char* label;
    const char* english;
  } kNumbers[] = {{kZero, "strCfg_lower_range", "Zero (4 mA)"},
                  {kSpan, "strCfg_upper_range", "Span (20 mA)"},
                  {kOffset1, "strCfg_sensor1_offset", "Sensor 1 offset"},
                  {kOffset2, "strCfg_sensor2_offset", "Sensor 2 offset"}};
  // Fields are checked in this order; the first that is not a number is named in a box, gets the
  // focus, and stops the Update.
  for (const auto& [id, label, english] : kNumbers) {
    if (Number(id)) continue;
    ShowMessage(this, QStringLiteral("HART"),
                LangTextOr("strFieldNamed", "%1: %2", LangTextOr(label, english),
                           LangTextOr("strNumberErr",
                                      "Enter a number here, and nothing else (e.g. -12.5).")),
                MsgIcon::Error);
    SetItemFocus(this, id);
    return;
  }
  const SensorForm form = Form();
  // The set-up to write: the device's as read, changed as the page shows it.
  DeviceRecord r = record();
  CollectSensorUpdate(form, table_, r);
  // Checks run in two stages: the set-up before CompleteSensorUpdate, the offsets after it. A
  // non-null refusal is a language key shown as the error.
  if (const char* refusal = ValidateSensorUpdate(r, form.doubleSensor, form.workMode)) {
    ShowMessage(this, QStringLiteral("HART"), LangText(refusal), MsgIcon::Error);
    return;
  }
  CompleteSensorUpdate(form, r);
  if (const char* refusal = ValidateSensorOffsets(r, table_)) {
    ShowMessage(this, QStringLiteral("HART"), LangText(refusal), MsgIcon::Error);
    return;
  }
  // The device takes a new sensor set-up only by restarting (command 42 ends the batch),
  // and the loop current moves while it does.
  const QString question =
      LangTextOr("strSensorWriteAsk",
                 "Write this set-up into the device? The device then restarts to take it: its loop "
                 "current moves while it starts again, so put the control loop in manual first.");
  // Any answer but Yes cancels without writing.
  if (ShowMessage(this, QStringLiteral("HART"), question, MsgIcon::Question, MsgButtons::YesNo) !=
      MsgResult::Yes)
    return;
  // After the write the page is emptied, so Update stays off until the next read.
  StartPageWrite(runner(), this, SensorUpdateRequests(r), origin_, [this] { ShowUnread(); });
}

void CSensorPage::RunBatch(batches::Batch commands) {
  StartPageBatch(runner(), this, commands, [this](std::uint8_t command) {
    // Only a batch whose last answered command is 146 fills the page; any other batch changes
    // nothing here.
    if (command == 146) ShowReadConfiguration();
  });
}

void CSensorPage::ShowReadConfiguration() {
  // The current controls seed f, and the free function overwrites it from the device record.
  SensorForm f = Form();
  ::ShowReadConfiguration(record(), table_, f);
  auto select = [](QComboBox* list, const std::string& name) {
    // An empty name, or one not in the list, leaves no choice shown.
    list->setCurrentIndex(name.empty() ? -1 : list->findText(QString::fromStdString(name)));
  };
  auto number = [this](int id, double value, int decimals) { ShowNumber(id, value, decimals); };

  m_doubleSensor = f.doubleSensor;
  // Count and enabling are set before the lists are filled, so dual-only controls are on when they
  // get their values.
  Enabling();
  number(kOffset1, f.offset1, 3);
  number(kOffset2, f.offset2, 3);
  wire1_->setCurrentIndex(f.wire1);
  wire2_->setCurrentIndex(f.wire2);
  select(sensor1_, f.sensor1Name);
  if (m_doubleSensor) {
    SetChecked(this, kDoubleSensor, true);
    select(sensor2_, f.sensor2Name);
    m_workMode = f.workMode;
    // The radio is picked by the read work mode as a position in kModeRadios.
    SetChecked(this, kModeRadios[m_workMode], true);
    if (m_workMode == kIndependent) {
      outputSensor_->setEnabled(true);
      outputSensor_->setCurrentIndex(f.outputSensor);
    } else {
      outputSensor_->setEnabled(false);
    }
    // ApplyWireRule rather than ChooseWireForType, so the wiring read from the device is kept
    // where the type allows it.
    ApplyWireRule(sensor1_, wire1_);
    ApplyWireRule(sensor2_, wire2_);
  } else {
    SetChecked(this, kSingleSensor, true);
    ApplyWireRule(sensor1_, wire1_);
  }
  unit_->setEditText(QString::fromStdString(f.unitText));
  number(kZero, f.zero, 3);
  number(kSpan, f.span, 3);
  number(kDamping, f.damping, 1);
  displayMode_->setCurrentIndex(f.displayMode);
  decimals_->setCurrentIndex(f.decimals);
  alarm_->setCurrentIndex(f.alarm);
  // Read offsets are shown in the output unit, so both labels take the unit set from the record
  // above.
  SetChecked(this, kOffset1InPv, true);
  SetChecked(this, kOffset2InPv, true);
  SetOffsetUnit(kOffset1Unit, unit_->currentText());
  SetOffsetUnit(kOffset2Unit, unit_->currentText());
  // From here Update is on and the note is hidden until the next ShowUnread.
  origin_.Took(record());
  GetDlgItem(this, kUpdate)->setEnabled(true);
  ShowUnreadNote(unreadNote_, false);
}
