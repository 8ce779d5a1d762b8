/*
 * Builds the HART tab for any device: group boxes of value labels and edit fields, each tagged
 * with a numeric item id, and buttons wired to handlers that run command batches through the
 * runner. Read first runs the online batch, then ReadRest runs the revision-dependent batch from
 * universal::ReadBatch; on success it keeps the device's long address in readFrom_ and fills every
 * field from record(). Writes are enabled only for that same address, each asks for confirmation,
 * and each reads everything back afterwards. A 200 ms timer shuts or opens the family pages as the
 * identified device changes, and rewords the page when the language file path changes.
 */
#include "UniversalPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "CommandRunner.h"
#include "DeviceAnswers.h"
#include "DeviceKind.h"
#include "DialogItems.h"
#include "Encodings.h"
#include "Language.h"
#include "MessageBox.h"
#include "UniversalView.h"

using namespace universal_page;

namespace {

// Section of the language file in which PageText looks up this page's keys.
constexpr const char* kSection = "Universal";

// The page's texts: language key and English.
struct Text {
  int id;
  const char* key;
  const char* english;
};
// Ids below 1800 are the Control enum's buttons; 1800 and up are group boxes and captions that
// exist only here. Make creates them without text, so ApplyTexts is what gives each one its words,
// and an id left out of this table stays blank.
constexpr Text kTexts[] = {
    {kRead, "btnRead", "Read"},
    {kWriteLongTag, "btnWriteLongTag", "Write long tag"},
    {kWriteRange, "btnWriteRange", "Write range"},
    {kWriteDamping, "btnWriteDamping", "Write damping"},
    {kReadAdditional, "btnReadMore", "Additional status"},
    {kClearChanged, "btnClearChanged", "Clear \"configuration changed\""},
    {kDeviceReset, "btnDeviceReset", "Device reset"},
    {1800, "grpDevice", "Device"},
    {1801, "grpValues", "Process values"},
    {1802, "grpRange", "Range and damping"},
    {1803, "grpTexts", "Identification"},
    {1804, "grpStatus", "Additional status"},
    {1810, "lblManufacturer", "Manufacturer"},
    {1811, "lblDeviceType", "Device type"},
    {1812, "lblRevision", "HART revision"},
    {1813, "lblDeviceId", "Device id"},
    {1814, "lblChanges", "Configuration changes"},
    {1815, "lblLongTag", "Long tag"},
    {1820, "lblPv", "PV"},
    {1821, "lblSv", "SV"},
    {1822, "lblTv", "TV"},
    {1823, "lblQv", "QV"},
    {1828, "lblCurrent", "Loop current"},
    {1829, "lblPercent", "Percent of range"},
    {1830, "lblUnit", "Unit"},
    {1831, "lblLower", "Lower range value"},
    {1832, "lblUpper", "Upper range value"},
    {1833, "lblDamping", "Damping (s)"},
    {1850, "lblTag", "Tag"},
    {1851, "lblDescriptor", "Descriptor"},
    {1852, "lblDate", "Date"},
    {1853, "lblMessage", "Message"},
    {1854, "lblFinalAssembly", "Final assembly number"},
};

// A key that is missing from the language file gives an empty text, which falls back to the
// English given beside it.
QString PageText(const char* key, const char* english) {
  const QString t = LangText(kSection, key);
  return t.isEmpty() ? QString::fromUtf8(english) : t;
}

// Returns std::string so it can be passed as the lookup that universal::Variable and
// hart::AdditionalStatusLines take.
std::string Lookup(const char* key, const char* english) {
  return LangTextOr(key, english).toStdString();
}

// The parent owns the widget the Qt way; the id is what GetDlgItem, SetText and ApplyTexts find it
// by later.
template <class W>
W* Make(QWidget* parent, int id) {
  auto* w = new W(parent);
  SetItemId(w, id);
  return w;
}

// A display field: selectable so a value can be copied, and with a minimum width so its column
// does not collapse while it is still empty.
QLabel* Value(QWidget* parent, int id) {
  auto* l = Make<QLabel>(parent, id);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setMinimumWidth(60);
  return l;
}

// A label and its field in a row of the grid.
void Row(QGridLayout* g, int row, int labelId, QWidget* field, int column = 0) {
  // The caption gets the field's parent, so it lives in the same group box; the field must already
  // have a parent. With column 2 the pair takes columns 2 and 3, the second pair on a row.
  g->addWidget(Make<QLabel>(field->parentWidget(), labelId), row, column);
  g->addWidget(field, row, column + 1);
}

// An id that is not found, or whose widget is neither a label nor a line edit, is passed over
// without a word; this lets Show fill display labels and edit fields with the same call.
void SetText(QWidget* page, int id, const std::string& text) {
  if (auto* w = GetDlgItem(page, id)) {
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(QString::fromStdString(text));
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(QString::fromStdString(text));
  }
}

// Fixed decimals, e.g. Number(12.5, 3) gives "12.500" and Number(2, 2) gives "2.00".
std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

bool ParseNumber(const QString& text, float& out) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) return false;
  out = static_cast<float>(v);
  return true;
}

}  // namespace

// The outer grid holds the device box across both columns, the values and range boxes side by side
// below it, then the identification and status boxes across.
CUniversalPage::CUniversalPage(CWindowRunner& runner, QTabWidget* tabs,
                               std::vector<QWidget*> familyPages)
    : CPage(runner, 170, tabs), tabs_(tabs), familyPages_(std::move(familyPages)) {
  auto* outer = new QGridLayout(this);
  outer->setContentsMargins(6, 2, 6, 2);
  outer->setVerticalSpacing(0);
  auto grid = [](QGroupBox* box) {
    auto* g = new QGridLayout(box);
    g->setContentsMargins(8, 2, 8, 2);
    g->setVerticalSpacing(0);
    return g;
  };

  // Who the device is, across the page: two pairs a row.
  auto* device = Make<QGroupBox>(this, 1800);
  QGridLayout* g = grid(device);
  Row(g, 0, 1810, Value(device, kManufacturer));
  Row(g, 0, 1811, Value(device, kDeviceType), 2);
  Row(g, 1, 1812, Value(device, kRevision));
  Row(g, 1, 1813, Value(device, kDeviceId), 2);
  Row(g, 2, 1814, Value(device, kChanges));
  auto* longTag = Make<QLineEdit>(device, kLongTag);
  // A long tag of more than 32 characters cannot be typed.
  longTag->setMaxLength(32);
  g->addWidget(Make<QLabel>(device, 1815), 3, 0);
  // The edit spans columns 1 and 2, so its Write button sits in column 3 of the same row.
  g->addWidget(longTag, 3, 1, 1, 2);
  g->addWidget(Make<QPushButton>(device, kWriteLongTag), 3, 3);
  // Only the field columns stretch; the captions keep their natural width.
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  outer->addWidget(device, 0, 0, 1, 2);

  auto* values = Make<QGroupBox>(this, 1801);
  g = grid(values);
  // Captions 1820..1823 and fields kPv..kPv+3 for PV, SV, TV and QV, with each variable's status
  // label in column 2 beside it.
  for (int i = 0; i < 4; ++i) {
    Row(g, i, 1820 + i, Value(values, kPv + i));
    g->addWidget(Value(values, kPvStatus + i), i, 2);
  }
  Row(g, 4, 1828, Value(values, kCurrent));
  Row(g, 5, 1829, Value(values, kPercent));
  g->setColumnStretch(1, 1);
  // Six value fields are widened: i 0..3 gives kPv..kPv+3, and i 4 and 5 give kCurrent+0 and
  // kCurrent+1, that is kCurrent and kPercent (1728, 1729), which relies on kPercent following
  // kCurrent.
  for (int i = 0; i < 6; ++i)
    GetDlgItem(values, i < 4 ? kPv + i : kCurrent + i - 4)->setMinimumWidth(84);
  outer->addWidget(values, 1, 0);

  auto* range = Make<QGroupBox>(this, 1802);
  g = grid(range);
  Row(g, 0, 1830, Value(range, kUnit));
  Row(g, 1, 1831, Make<QLineEdit>(range, kLower));
  Row(g, 2, 1832, Make<QLineEdit>(range, kUpper));
  Row(g, 3, 1833, Make<QLineEdit>(range, kDamping));
  g->addWidget(Make<QPushButton>(range, kWriteRange), 4, 0);
  g->addWidget(Make<QPushButton>(range, kWriteDamping), 4, 1);
  outer->addWidget(range, 1, 1);

  auto* texts = Make<QGroupBox>(this, 1803);
  g = grid(texts);
  Row(g, 0, 1850, Value(texts, kTag));
  Row(g, 0, 1852, Value(texts, kDate), 2);
  Row(g, 1, 1851, Value(texts, kDescriptor));
  Row(g, 1, 1854, Value(texts, kFinalAssembly), 2);
  g->addWidget(Make<QLabel>(texts, 1853), 2, 0);
  g->addWidget(Value(texts, kMessage), 2, 1, 1, 3);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  outer->addWidget(texts, 2, 0, 1, 2);

  auto* status = Make<QGroupBox>(this, 1804);
  g = grid(status);
  auto* more = Make<QPlainTextEdit>(status, kAdditional);
  more->setReadOnly(true);
  // Keeps the additional status box to a few lines so the page stays compact.
  more->setMaximumHeight(46);
  g->addWidget(more, 0, 0, 1, 4);
  g->addWidget(Make<QPushButton>(status, kRead), 1, 0);
  g->addWidget(Make<QPushButton>(status, kReadAdditional), 1, 1);
  g->addWidget(Make<QPushButton>(status, kClearChanged), 1, 2);
  g->addWidget(Make<QPushButton>(status, kDeviceReset), 1, 3);
  outer->addWidget(status, 3, 0, 1, 2);

  // Buttons are looked up by id, so each one must have been made above before it can be connected.
  auto button = [this](int id) { return qobject_cast<QPushButton*>(GetDlgItem(this, id)); };
  connect(button(kRead), &QPushButton::clicked, this, &CUniversalPage::OnRead);
  connect(button(kWriteRange), &QPushButton::clicked, this, &CUniversalPage::OnWriteRange);
  connect(button(kWriteDamping), &QPushButton::clicked, this, &CUniversalPage::OnWriteDamping);
  connect(button(kWriteLongTag), &QPushButton::clicked, this, &CUniversalPage::OnWriteLongTag);
  connect(button(kReadAdditional), &QPushButton::clicked, this, &CUniversalPage::OnReadAdditional);
  connect(button(kClearChanged), &QPushButton::clicked, this, &CUniversalPage::OnClearChanged);
  connect(button(kDeviceReset), &QPushButton::clicked, this, &CUniversalPage::OnDeviceReset);

  // A reason line on each family page, shown while the page is shut.
  for (QWidget* page : familyPages_) {
    // One reason label per family page, parented to that page so it lies over it; reasons_ keeps
    // the same order as familyPages_, which UpdateFamilyPages indexes both by.
    auto* reason = Make<QLabel>(page, kFamilyReason);
    reason->setStyleSheet(
        QStringLiteral("background:#fff3c4;color:#5a4500;padding:2px 6px;"
                       "border:1px solid #d9b84a;"));
    reason->setWordWrap(true);
    // A first place along the top of the page; UpdateFamilyPages places and sizes it again each
    // time it is shown.
    reason->setGeometry(4, 2, page->width() - 8, 22);
    reason->hide();
    reasons_.push_back(reason);
  }

  // The title given here is only a placeholder; ApplyTexts replaces it with the worded one, found
  // through indexOf.
  tabs_->addTab(this, QStringLiteral("HART"));
  // No read has happened yet, so every write control starts disabled.
  EnableWrites();
  ApplyTexts();
  // The device may change with any batch of any page: the family pages follow it,
  // and the page follows a change of language.
  watch_ = new QTimer(this);
  watch_->setInterval(200);
  connect(watch_, &QTimer::timeout, this, [this] {
    UpdateFamilyPages();
    // The path is compared with the one ApplyTexts last used, so the page is reworded only when
    // the language actually changes.
    if (g_langFilePath != language_) ApplyTexts();
  });
  watch_->start();
}

void CUniversalPage::ApplyTexts() {
  // Stored first, so the timer sees the same path and does not apply the texts again.
  language_ = g_langFilePath;
  for (const Text& t : kTexts) {
    QWidget* w = GetDlgItem(this, t.id);
    // Each id belongs to one widget type, so at most one of these three casts finds its widget.
    if (auto* b = qobject_cast<QPushButton*>(w)) b->setText(PageText(t.key, t.english));
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(PageText(t.key, t.english));
    if (auto* box = qobject_cast<QGroupBox*>(w)) box->setTitle(PageText(t.key, t.english));
  }
  const int index = tabs_->indexOf(this);
  // Skipped while the page is not one of the tabs.
  if (index >= 0) tabs_->setTabText(index, PageText("tabUniversal", "Universal"));
  // The reason shown on the family pages is worded in the language too.
  UpdateFamilyPages();
  // What was read is worded again in the language now chosen; typed values stay.
  if (haveRead_ && record().longAddress == readFrom_) ShowWorded();
}

void CUniversalPage::UpdateFamilyPages() {
  const DeviceRecord& r = record();
  // Until a device has answered command 0 the pages stay as they were made.
  const bool shut = r.identified && !hart::IsFamilyDevice(r);
  // Built on every call, so the text always names the device the record describes now.
  const QString why = LangTextOr("strFamilyPageOff",
                                 "Only for this tool's own transmitters, not for %1: use the "
                                 "Universal tab.",
                                 QString::fromStdString(hart::DeviceSummary(r, LangLookup)));
  // reasons_[i] is the label made for familyPages_[i] in the constructor.
  for (std::size_t i = 0; i < familyPages_.size(); ++i) {
    QWidget* page = familyPages_[i];
    QLabel* reason = reasons_[i];
    // The page itself is shut, not its controls one by one: opened again, each control
    // keeps the state its page gave it (Write off until a Read, the second sensor's
    // fields off for a single sensor).
    page->setEnabled(!shut);
    if (shut) {
      reason->setText(why);
      // In the place of the page's "Read first" line, beside its Read, where it covers
      // none of the fields; along the top of a page without one. Wrapped as it needs.
      QRect where(4, 2, page->width() - 8, 0);
      if (const QLabel* note = UnreadNoteOf(page))
        where = QRect(note->x(), note->y() - 4, note->width(), 0);
      where.setHeight(std::max(22, reason->heightForWidth(where.width())));
      reason->setGeometry(where);
      // Above the page's own children, so no control covers it.
      reason->raise();
    }
    reason->setVisible(shut);
    const int index = tabs_->indexOf(page);
    // The tooltip repeats the reason while the page is shut and is cleared once it opens.
    if (index >= 0) tabs_->setTabToolTip(index, shut ? why : QString());
  }
}

// All three must hold: a read finished, the record is identified, and its 5-byte long address is
// the one that read came from. Once another device answers command 0, writes stay off until that
// device has been read.
bool CUniversalPage::ReadMatchesDevice() const {
  return haveRead_ && record().identified && record().longAddress == readFrom_;
}

void CUniversalPage::EnableWrites() {
  // Nothing is written that this page has not read from this very device.
  const bool ok = ReadMatchesDevice();
  // The long tag exists only from revision 6 on: a revision 5 device that has been read gets the
  // range, damping and flag writes, but not the long tag.
  const bool hart6 = ok && record().universalRevision >= 6;
  for (int id : {kWriteRange, kWriteDamping, kClearChanged, kDeviceReset, kLower, kUpper, kDamping})
    if (QWidget* w = GetDlgItem(this, id)) w->setEnabled(ok);
  for (int id : {kWriteLongTag, kLongTag})
    if (QWidget* w = GetDlgItem(this, id)) w->setEnabled(hart6);
}

void CUniversalPage::OnRead() {
  // Nothing starts while the runner refuses a new command for this page.
  if (!runner().CanStartCommand(this)) return;
  // Command 0 first: what else to read depends on the device's revision and status.
  StartPageBatch(runner(), this, batches::kOnline,
                 [this](std::uint8_t) { QTimer::singleShot(0, this, &CUniversalPage::ReadRest); });
}

void CUniversalPage::ReadRest() {
  // The runner keeps its own copy of the commands.
  const std::vector<std::uint8_t> batch = universal::ReadBatch(record());
  hart::BatchHandlers handlers;
  // Each command's outcome is noted and the batch always goes on to the next command.
  handlers.step = [this](const hart::BatchStep& s) {
    runner().NoteCommandOutcome(s.ok, s.command);
    return hart::kGoOn;
  };
  // A failed read leaves readFrom_ and haveRead_ as they were, so the fields and the write state
  // stay as before.
  handlers.failed = [this](const hart::BatchStep&) { runner().EndCommandFail(this); };
  handlers.done = [this](const hart::BatchStep&) {
    // Set before Show, so the EnableWrites call at its end already sees the match and enables the
    // writes.
    readFrom_ = record().longAddress;
    haveRead_ = true;
    Show();
    // Commands 3 and 2 read the PV, the loop current and the percent of range.
    if (IMainView* view = runner().view()) view->ShowValuesRead();
    runner().EndCommandOk();
  };
  // Pointer and size only; the comment above says the runner copies them, so the local vector may
  // go once this returns.
  runner().RunCommand(batch.data(), batch.size(), std::move(handlers));
}

void CUniversalPage::Show() {
  const DeviceRecord& r = record();
  SetText(this, kManufacturer, universal::ManufacturerLine(r));
  char text[32];
  // Four hex digits, e.g. 4660 gives "0x1234".
  std::snprintf(text, sizeof text, "0x%04X", r.expandedDeviceType);
  SetText(this, kDeviceType, text);
  SetText(this, kRevision, std::to_string(r.universalRevision));
  // Only the low 24 bits, as six hex digits: 0x12ABCDEF gives "ABCDEF".
  std::snprintf(text, sizeof text, "%06X", r.deviceId & 0xFFFFFFu);
  SetText(this, kDeviceId, text);
  // The counter and the long tag exist only from revision 6 on; older devices show "-" and an
  // empty long tag.
  SetText(this, kChanges, r.universalRevision >= 6 ? std::to_string(r.configChangeCounter) : "-");
  SetText(this, kLongTag, r.universalRevision >= 6 ? r.longTag : std::string());
  // The edit fields are overwritten with what the device holds, so anything typed before the read
  // is replaced.
  SetText(this, kLower, Number(r.lowerRangeValue, 3));
  SetText(this, kUpper, Number(r.upperRangeValue, 3));
  SetText(this, kDamping, Number(r.damping, 2));
  SetText(this, kTag, r.tag);
  SetText(this, kDescriptor, r.descriptor);
  // Year, month and day as "YYYY-MM-DD".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", r.dateYear, r.dateMonth, r.dateDay);
  SetText(this, kDate, text);
  SetText(this, kMessage, r.message);
  SetText(this, kFinalAssembly, r.finalAssemblyText);
  // The worded fields come last, then EnableWrites, which now sees the read that has just ended.
  ShowWorded();
  EnableWrites();
}

void CUniversalPage::ShowWorded() {
  const DeviceRecord& r = record();
  for (int i = 0; i < 4; ++i) {
    const universal::VariableView v = universal::Variable(r, i, Lookup);
    // A variable the device does not have (index at or past dynamicCount) shows "-".
    SetText(this, kPv + i, v.value.empty() ? "-" : v.value);
    // Empty unless command 9 answered for this variable's slot.
    SetText(this, kPvStatus + i, v.status);
  }
  const std::string notAvailable = Lookup("strNotAvailable", "not available");
  SetText(this, kCurrent, ValueText(r.loopCurrent, 3, "mA", notAvailable));
  SetText(this, kPercent, ValueText(r.percentOfRange, 2, "%", notAvailable));
  // The unit of the range fields, through the same CelsiusInLanguage conversion the range question
  // uses.
  SetText(this, kUnit, CelsiusInLanguage(r.pvUnitText));
  ShowAdditional();
}

void CUniversalPage::ShowAdditional() {
  const DeviceRecord& r = record();
  auto* box = qobject_cast<QPlainTextEdit*>(GetDlgItem(this, kAdditional));
  // With no box, or no additional status read yet, the box keeps whatever it showed before.
  if (!box || r.additionalStatusLength == 0) return;
  const auto lines = hart::AdditionalStatusLines(r, Lookup);
  QStringList shown;
  for (const auto& l : lines) shown << QString::fromStdString(l);
  // Status bytes were read but gave no lines: the box then says so instead of staying empty.
  box->setPlainText(shown.isEmpty()
                        ? LangTextOr("strNoMoreStatus", "The device reports no additional status.")
                        : shown.join(QStringLiteral("\n")));
}

bool CUniversalPage::Confirm(const QString& what) {
  // No title; true only when the user answers Yes.
  return ShowMessage(this, QString(), what, MsgIcon::Question, MsgButtons::YesNo) ==
         MsgResult::Yes;
}

void CUniversalPage::Write(const batches::Requests& commands) {
  if (!runner().CanStartCommand(this)) return;
  StartPageBatch(runner(), this, commands, [this](std::uint8_t) {
    // Read back what the device now holds.
    QTimer::singleShot(0, this, &CUniversalPage::OnRead);
  });
}

void CUniversalPage::OnWriteRange() {
  // Checked again here because EnableWrites runs only on a read: the button can still be enabled
  // after another device has answered.
  if (!ReadMatchesDevice()) return;
  const DeviceRecord& r = record();
  float lower = 0, upper = 0;
  // Both texts must parse and must differ; a lower value above the upper is accepted, e.g. 100 and
  // 0 are written as given.
  if (!ParseNumber(GetItemText(GetDlgItem(this, kLower)), lower) ||
      !ParseNumber(GetItemText(GetDlgItem(this, kUpper)), upper) || lower == upper) {
    ShowMessage(this, QString(), LangTextOr("strBadRange", "Give two different numbers."),
                MsgIcon::Warning);
    return;
  }
  const QString what = LangTextOr(
      "strAskRange", "Write the range %1 to the device?",
      QString::fromStdString(Number(lower, 3) + " .. " + Number(upper, 3) + " " +
                             CelsiusInLanguage(r.pvUnitText)));
  if (!Confirm(what)) return;
  // The unit is the one the record holds; RangeWrite takes the upper value before the lower.
  Write(batches::RangeWrite(r.pvUnitText, upper, lower));
}

void CUniversalPage::OnWriteDamping() {
  if (!ReadMatchesDevice()) return;
  float damping = 0;
  // Zero is accepted and -1 is refused; text that does not parse is refused too.
  if (!ParseNumber(GetItemText(GetDlgItem(this, kDamping)), damping) || damping < 0) {
    ShowMessage(this, QString(), LangTextOr("strBadDamping", "Give the damping in seconds."),
                MsgIcon::Warning);
    return;
  }
  if (!Confirm(LangTextOr("strAskDamping", "Write the damping %1 s to the device?",
                          QString::fromStdString(Number(damping, 2)))))
    return;
  Write(batches::DampingWrite(damping));
}

void CUniversalPage::OnWriteLongTag() {
  // The same revision rule as EnableWrites, checked again since the device may have changed after
  // the read.
  if (!ReadMatchesDevice() || record().universalRevision < 6) return;
  // May be empty; the question then shows empty quotes.
  const QString tag = GetItemText(GetDlgItem(this, kLongTag));
  if (!Confirm(LangTextOr("strAskLongTag", "Write the long tag \"%1\" to the device?", tag)))
    return;
  // Sent as UTF-8 bytes, the edit's 32-character limit notwithstanding.
  Write(batches::LongTagWrite(tag.toStdString()));
}

void CUniversalPage::OnReadAdditional() {
  if (!runner().CanStartCommand(this)) return;
  // No read-match check: this only reads, commands 0 and 48, and then rewrites the status box.
  StartPageBatch(runner(), this, {0, 48}, [this](std::uint8_t) { ShowAdditional(); });
}

void CUniversalPage::OnClearChanged() {
  if (!ReadMatchesDevice()) return;
  if (!Confirm(LangTextOr("strClearChanged", "Clear the device's \"configuration changed\" flag?")))
    return;
  // Command 0 ahead of the write, as in every batch this page runs.
  Write({0, 38});
}

void CUniversalPage::OnDeviceReset() {
  if (!ReadMatchesDevice()) return;
  if (!Confirm(LangTextOr("strAskReset", "Reset the device? It starts again as after power-up.")))
    return;
  Write({0, 42});
}
