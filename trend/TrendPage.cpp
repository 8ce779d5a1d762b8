#include "TrendPage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <charconv>
#include <ctime>

#include "Batches.h"
#include "CommandRunner.h"
#include "CurveCtrl.h"
#include "DeviceAnswers.h"
#include "DeviceStatus.h"
#include "DialogItems.h"
#include "EditListCtrl.h"
#include "Encodings.h"
#include "FileDialog.h"
#include "Language.h"
#include "MessageBox.h"
#include "MeterCtrl.h"
#include "ui_TrendPage.h"

using namespace trend_page;

namespace {

enum TrendCommand {
  kCmdAll = 31000,
  kCmdPv = 31001,
  kCmdCurrent = 31002,
  kCmdPercent = 31003,
  kCmdList = 31004,
  kCmdOpen = 31005,
  kCmdSave = 31006,
};

constexpr int kListWidth = 160;
constexpr int kTickMs = 1000;

const QString kMilliamps = QStringLiteral("mA");
const QString kPercentSign = QStringLiteral("%");
const QString kExtension = QStringLiteral("tdd");

// "left, top, right, bottom" as the layout table gives them.
QRect Edges(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

QString FileFilter() {
  // One entry, in the language of the window: "Trend files (*.tdd)".
  return LangTextOr("strTddFilter", "Trend files") + QStringLiteral(" (*.") + kExtension +
         QStringLiteral(")");
}

// Every time zone's offset is a whole number of quarter hours and changes only at a
// quarter hour, so within a quarter hour of UTC the local time runs in step with it: one
// conversion serves the whole quarter, and a few weeks of quarters stay cached.
struct LocalQuarter {
  std::int64_t quarter = -1;
  int secondOfDay = 0;  // local time at the start of the quarter
};

// The sample list's clock: the local second of the day of a sample.
int SecondOfDay(std::uint32_t t) {
  static LocalQuarter cache[4096];
  const std::int64_t quarter = t / 900;
  LocalQuarter& q = cache[quarter & 4095];
  if (q.quarter != quarter) {
    const std::time_t at = static_cast<std::time_t>(quarter) * 900;
    std::tm local{};
    localtime_r(&at, &local);
    q = {quarter, local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec};
  }
  return q.secondOfDay + static_cast<int>(t % 900);
}

void TimeOfDay(std::uint32_t t, int& hour, int& min, int& sec) {
  const int s = SecondOfDay(t);
  hour = s / 3600;
  min = s / 60 % 60;
  sec = s % 60;
}

}  // namespace

QString FormatTimeOfDay(std::uint32_t secondsSince1970) {
  int h = 0, m = 0, s = 0;
  TimeOfDay(secondsSince1970, h, m, s);
  return QString::asprintf("%02d:%02d:%02d", h, m, s);
}

CTrendPage::CTrendPage(CWindowRunner& windowRunner, QWidget* parent)
    : CPage(windowRunner, 133, parent),
      m_recorder(windowRunner.runner(),
                 [&windowRunner](batches::Batch commands, hart::BatchHandlers handlers) {
                   return windowRunner.RunCommand(commands, std::move(handlers));
                 }) {
  Ui::TrendPage ui;
  ui.setupUi(this);
  AdoptTemplateIds(this);

  m_pvLow = -200.0;
  m_pvHigh = 1800.0;
  m_pvUnit = QString::fromStdString(DegreeCelsiusText());

  m_pvCurve = new CCurveCtrl(this);
  m_currentCurve = new CCurveCtrl(this);
  m_percentCurve = new CCurveCtrl(this);
  m_pvCurve->CreateInPlace(kPvCurve, this);
  m_currentCurve->CreateInPlace(kCurrentCurve, this);
  m_percentCurve->CreateInPlace(kPercentCurve, this);
  for (CCurveCtrl* c : {m_pvCurve, m_currentCurve, m_percentCurve})
    c->SetGradient(QColor(255, 255, 255), QColor(255, 125, 0));
  m_pvCurve->SetScale(m_pvLow, m_pvHigh, QStringLiteral("PV  值"), m_pvUnit,
                      LangText("strPVCurve"));
  m_currentCurve->SetScale(4.0, 20.0, QStringLiteral("电流值"), kMilliamps,
                           LangText("strCurrentCurve"));
  m_percentCurve->SetScale(0.0, 100.0, QStringLiteral("百分比"), kPercentSign,
                           LangText("strPercentCurve"));
  m_pvCurve->SetData(&m_history.pv, true);
  m_currentCurve->SetData(&m_history.current, true);
  m_percentCurve->SetData(&m_history.percent, true);

  m_meter = new CMeterCtrl(this);
  m_meter->CreateInPlace(kMeter, this);

  m_listShown = false;
  m_maximised = nullptr;

  const int radioIds[3] = {kRadioPv, kRadioCurrent, kRadioPercent};
  for (int i = 0; i < 3; ++i) {
    m_radios[i] = qobject_cast<QRadioButton*>(GetDlgItem(this, radioIds[i]));
    const int id = radioIds[i];
    connect(m_radios[i], &QRadioButton::clicked, this, [this, id] { OnMeterRadio(id); });
  }
  m_meter->SetMeterValue(0.0);
  m_meterMode = 2;
  m_radios[2]->setChecked(true);

  m_list = new CEditListCtrl(this);
  m_list->CreateInPlace(kSampleList, this);
  m_list->InsertColumns(LangText("strTime") + QStringLiteral(",60;") + LangText("strData") +
                        QStringLiteral(",60;") + LangText("strUnit") + QStringLiteral(",50"));
  QPalette colours = m_list->palette();
  colours.setColor(QPalette::Base, QColor(247, 247, 255));
  colours.setColor(QPalette::Text, QColor(0, 0, 255));
  m_list->setPalette(colours);
  m_list->hide();
  FitListColumns();

  m_recorder.SetClock(
      [] { return static_cast<std::uint32_t>(QDateTime::currentSecsSinceEpoch()); });
  m_recorder.SetPeriod([this] { return m_period; });
  trend::RecorderEvents events;
  events.answered = [this](const hart::BatchStep& s) {
    runner().NoteCommandOutcome(s.ok, s.command);
  };
  events.rangeRead = [this] { OnRangeRead(); };
  events.sampled = [this](trend::Series which) { OnSampled(which); };
  events.batchDone = [this] { OnBatchDone(); };
  events.failed = [this](const hart::BatchStep&) { runner().EndCommandFail(this); };
  m_recorder.SetEvents(std::move(events));
  LayoutControls();
}

CTrendPage::~CTrendPage() = default;

// ---- Toolbar ----------------------------------------------------------------------

void CTrendPage::OnToolbarCommand(int id) {
  switch (id) {
    case kCmdAll:
      return StartSampling(SamplingMode::All);
    case kCmdPv:
      return StartSampling(SamplingMode::Pv);
    case kCmdCurrent:
      return StartSampling(SamplingMode::Current);
    case kCmdPercent:
      return StartSampling(SamplingMode::Percent);
    case kCmdList:
      return ToggleSampleList();
    case kCmdOpen:
      if (runner().CanStartCommand(this) && MaySetRecordingAside()) OpenHistory();
      return;
    case kCmdSave:
      if (runner().CanStartCommand(this)) SaveHistory();
      return;
    default:
      return;
  }
}

bool CTrendPage::IsChecked(int id) const {
  return id == kCmdList && m_listShown;
}

// ---- Sampling ---------------------------------------------------------------------

void CTrendPage::StartSampling(SamplingMode mode) {
  if (!runner().CanStartCommand(this)) return;
  // Every start is a new recording; what it replaces is saved or given up first.
  if (!MaySetRecordingAside()) return;
  ClearRecording();
  switch (mode) {
    case SamplingMode::Pv:
      SetMaximised(m_pvCurve);
      break;
    case SamplingMode::Current:
      SetMaximised(m_currentCurve);
      break;
    case SamplingMode::Percent:
      SetMaximised(m_percentCurve);
      break;
    default:
      SetMaximised(nullptr);
      break;
  }
  m_recorder.Start(mode);
}

void CTrendPage::OnRangeRead() {
  m_pvLow = m_history.pvLow;
  m_pvHigh = m_history.pvHigh;
  m_pvUnit = m_history.pvUnit;
  FitListColumns();
  LayoutControls();
  m_pvCurve->SetRange(m_pvLow, m_pvHigh, m_pvUnit);
  if (m_meterMode == 0) {
    m_meter->SetMeterRange(m_pvLow, m_pvHigh, m_pvUnit, 3);
    m_meter->SetMeterValue(m_pvLow);
  }
}

void CTrendPage::OnSampled(trend::Series which) {
  TrendSeries* const series[3] = {&m_history.pv, &m_history.current, &m_history.percent};
  CCurveCtrl* const curves[3] = {m_pvCurve, m_currentCurve, m_percentCurve};
  const int i = static_cast<int>(which);
  const QString unit = i == 0   ? UnitLabel(record().pvUnitText)
                       : i == 1 ? kMilliamps
                                : kPercentSign;
  m_unsaved = true;
  if (m_listShown) {
    const TrendSample& sample = series[i]->back();
    if (!m_list->AddSampleRow(i, series[i]->size() - 1, unit))
      m_list->AddRow({FormatTimeOfDay(sample.time), FormatFloat(sample.value, 3), unit});
  }
  curves[i]->SetData(series[i], true);
}

void CTrendPage::OnBatchDone() {
  if (IMainView* view = runner().view()) view->ShowProgress(1);
  const DeviceRecord& r = record();
  // An alarm is what the device says: its own status, or a loop current in the failure
  // range (below 3.6 mA or above 21 mA) when this batch read it.
  const bool currentRead = m_recorder.mode() != SamplingMode::Pv;
  m_meter->SetMeterAlarm(
      (r.deviceStatus & (hart::kFieldDeviceMalfunction | hart::kPrimaryVariableOutOfLimits)) != 0 ||
      (currentRead && (r.loopCurrent < 3.6f || r.loopCurrent > 21.0f)));
  switch (m_recorder.mode()) {
    case SamplingMode::Pv:
      ValuePanel(0);
      break;
    case SamplingMode::Current:
    case SamplingMode::Percent:
      ValuePanel(1);
      break;
    case SamplingMode::All:
      m_meter->SetMeterValue(m_meterMode == 0   ? r.pv
                             : m_meterMode == 1 ? r.loopCurrent
                                                : r.percentOfRange);
      ValuePanel(0);
      ValuePanel(1);
      break;
    case SamplingMode::None:
      break;
  }
}

void CTrendPage::OnStopCommand() {
  m_recorder.Stop();
}

void CTrendPage::ValuePanel(int which) {
  if (m_valuePanel) m_valuePanel(which);
}


// ---- Meter ------------------------------------------------------------------------

void CTrendPage::OnMeterRadio(int id) {
  switch (id) {
    case kRadioPv:
      m_meterMode = 0;
      m_meter->SetMeterRange(m_pvLow, m_pvHigh, m_pvUnit, 3);
      if (m_pvHigh < 10.0) m_meter->SetLabelDecimals(1);
      m_meter->SetMeterValue(m_history.pv.empty() ? m_pvLow : m_history.pv.back().value);
      break;
    case kRadioCurrent:
      m_meterMode = 1;
      m_meter->SetMeterRange(4.0, 20.0, kMilliamps, 3);
      m_meter->SetLabelDecimals(1);
      m_meter->SetMeterValue(m_history.current.empty() ? 4.0 : m_history.current.back().value);
      break;
    case kRadioPercent:
      m_meterMode = 2;
      m_meter->SetMeterRange(0.0, 100.0, kPercentSign, 2);
      m_meter->SetMeterValue(m_history.percent.empty() ? 0.0 : m_history.percent.back().value);
      break;
    default:
      return;
  }
  if (m_radios[m_meterMode]) m_radios[m_meterMode]->setChecked(true);
}

// ---- Sample list and layout -------------------------------------------------------

void CTrendPage::ToggleSampleList() {
  m_listShown = !m_listShown;
  LayoutControls();
  SetMaximised(m_maximised);
  if (m_listShown) RefillSampleList();
}

void CTrendPage::RefillSampleList() {
  // Newest first, as a file read back lists them and as live samples arrive at the top:
  // the list reads the same way however it was filled.
  FillSampleList(true);
}

void CTrendPage::FillSampleList(bool newestTimeFirst) {
  // The list shows the series themselves: a row is a sample, its texts are made when it
  // is painted, so filling costs no time per row and needs no pauses for the window to
  // stay responsive. Rows come as RefillSampleList adds them: every sample of PV, current
  // and percent, oldest first, at the top, so the newest percent sample is the first row.
  const editlist::SampleSeries rows[3] = {{&m_history.pv, m_pvUnit},
                                          {&m_history.current, kMilliamps},
                                          {&m_history.percent, kPercentSign}};
  m_list->SetSampleRows(rows, &SecondOfDay);
  if (newestTimeFirst) m_list->SortByColumn(0, 0);
}

void CTrendPage::KeepListRows() {
  // The rows stay when the series are emptied or replaced: they take the samples along.
  TrendSeries* const series[3] = {&m_history.pv, &m_history.current, &m_history.percent};
  m_list->KeepSamples(series);
}

void CTrendPage::FitListColumns() {
  // Each column as wide as its heading and the widest text it shows (a time of day, a
  // value of the range, a unit), in the language's font, so neither is clipped; the list
  // widens to hold them.
  QHeaderView* header = m_list->header();
  const QFontMetrics cells(m_list->font());
  const QFontMetrics heads(header->font());
  constexpr int kPad = 14;
  const QStringList texts[3] = {
      {QStringLiteral("00:00:00"), QStringLiteral("23:59:59")},
      {FormatFloat(m_pvLow, 3), FormatFloat(m_pvHigh, 3), QStringLiteral("-100.000")},
      {m_pvUnit, kMilliamps, kPercentSign}};
  const int least[3] = {60, 60, 50};
  int total = 0;
  for (int i = 0; i < 3; ++i) {
    int width = std::max(least[i], heads.horizontalAdvance(
                                       m_list->model()->headerData(i, Qt::Horizontal).toString()) +
                                       kPad);
    for (const QString& t : texts[i]) width = std::max(width, cells.horizontalAdvance(t) + kPad);
    header->resizeSection(i, width);
    total += width;
  }
  m_listWidth = std::max(kListWidth, total + m_list->verticalScrollBar()->sizeHint().width() +
                                         2 * m_list->frameWidth());
}

void CTrendPage::LayoutControls() {
  if (!m_pvCurve) return;
  const int w = width();
  const int h = height();
  const int lw = m_listShown ? m_listWidth : 0;
  m_list->setGeometry(0, 0, lw, h);
  m_list->setVisible(m_listShown);

  const int cw = (w - lw - 3) / 2;
  const int ch = (h - 3) / 2;
  const int s = std::min(cw, ch);
  m_quadrant[0] = Edges(lw + 1, 1, lw + cw + 1, ch + 1);
  m_quadrant[1] = Edges(lw + cw + 2, 1, lw + 2 * cw + 2, ch + 1);
  m_quadrant[2] = Edges(lw + 1, ch + 2, lw + cw + 1, 2 * ch + 2);
  const int meterLeft = lw + cw + 2 + (cw - s) / 2 - lw / 5;
  const int meterTop = ch + 2 + (ch - s) / 2;
  m_quadrant[3] = Edges(meterLeft, meterTop, meterLeft + s, meterTop + s);

  if (m_maximised) {
    m_maximised->setGeometry(lw + 2, 0, w - lw - 2, h);
    return;
  }
  m_pvCurve->setGeometry(m_quadrant[0]);
  m_currentCurve->setGeometry(m_quadrant[1]);
  m_percentCurve->setGeometry(m_quadrant[2]);
  m_meter->setGeometry(m_quadrant[3]);
}

void CTrendPage::SetMaximised(CCurveCtrl* curve) {
  m_maximised = curve;
  CCurveCtrl* const curves[3] = {m_pvCurve, m_currentCurve, m_percentCurve};
  if (curve) {
    for (CCurveCtrl* c : curves) c->hide();
    m_meter->hide();
    for (QRadioButton* r : m_radios) r->hide();
    const int left = (m_listShown ? m_listWidth : 0) + 2;
    curve->setGeometry(left, 0, width() - left, height());
    curve->SetWide(true);
    curve->show();
    return;
  }
  for (int i = 0; i < 3; ++i) {
    curves[i]->setGeometry(m_quadrant[i]);
    curves[i]->SetWide(false);
    curves[i]->show();
  }
  m_meter->setGeometry(m_quadrant[3]);
  m_meter->show();
  for (QRadioButton* r : m_radios) r->show();
}

void CTrendPage::resizeEvent(QResizeEvent* event) {
  CPage::resizeEvent(event);
  LayoutControls();
}

void CTrendPage::ApplyTexts() {
  m_meter->SetReadoutTexts(LangTextOr("strMeterAlarm", "Alarm!"),
                           LangTextOr("strMeterUnder", "Under range"),
                           LangTextOr("strMeterOver", "Over range"));
  const char* const columns[3] = {"strTime", "strData", "strUnit"};
  for (int i = 0; i < 3; ++i) {
    const QString text = LangText("KxView4", columns[i]);
    if (!text.isEmpty()) m_list->SetColumnText(i, text);
  }
  FitListColumns();
  LayoutControls();
  const char* const titles[3] = {"strPVCurve", "strCurrentCurve", "strPercentCurve"};
  CCurveCtrl* const curves[3] = {m_pvCurve, m_currentCurve, m_percentCurve};
  for (int i = 0; i < 3; ++i) {
    const QString text = LangText("KxView4", titles[i]);
    if (!text.isEmpty()) curves[i]->SetTitle(text);
    curves[i]->viewport()->update();
  }
}

void CTrendPage::ClearRecording() {
  // The list's rows point into the series: they go first.
  m_list->DeleteAllRows();
  m_history.pv.clear();
  m_history.current.clear();
  m_history.percent.clear();
  m_unsaved = false;
  m_list->PublishRows();
  m_pvCurve->SetData(&m_history.pv, true);
  m_currentCurve->SetData(&m_history.current, true);
  m_percentCurve->SetData(&m_history.percent, true);
}

bool CTrendPage::MaySetRecordingAside() {
  if (!m_unsaved) return true;
  // Counted as a chart counts its points: one sample a period, whichever variables it
  // read; and named by the charts that show them.
  const TrendSeries* const series[3] = {&m_history.pv, &m_history.current, &m_history.percent};
  const char* const titles[3] = {"strPVCurve", "strCurrentCurve", "strPercentCurve"};
  std::size_t samples = 0;
  bool apart = false;  // a run stopped between two reads leaves the charts one apart
  for (const TrendSeries* s : series) {
    if (!s->empty() && samples && s->size() != samples) apart = true;
    samples = std::max(samples, s->size());
  }
  QStringList charts;
  for (int i = 0; i < 3; ++i) {
    if (series[i]->empty()) continue;
    charts << LangText("KxView4", titles[i]);
    // Then each chart says its own count.
    if (apart) charts.back() += QStringLiteral(" %1").arg(series[i]->size());
  }
  const QString question = LangTextOr(
      "strSaveSamplesOf",
      "The recording holds %1 samples (%2) that are not saved in a file. Save them first?",
      QString::number(samples), charts.join(LangTextOr("strListSeparator", ", ")));
  const MsgResult answer =
      ShowMessage(this, QString(), question, MsgIcon::Question, MsgButtons::SaveDiscardCancel);
  switch (answer) {
    case MsgResult::Save:
      return SaveHistory();
    case MsgResult::Discard:
      return true;
    default:
      return false;
  }
}

// ---- History files ----------------------------------------------------------------

void CTrendPage::OpenHistory() {
  FileDialogRequest request;
  request.owner = this;
  request.kind = FileDialogKind::Open;
  request.filter = FileFilter();
  const QString path = AskFilePath(request);
  if (path.isEmpty()) return;
  // What a failed read cannot reach stays as it was.
  TrendHistory read;
  read.pvLow = m_pvLow;
  read.pvHigh = m_pvHigh;
  read.pvUnit = m_pvUnit;
  switch (LoadHistoryFile(path, read)) {
    case HistoryFileResult::kCannotOpen:
      ShowMessage(this, QString(),
                  LangTextOr("strTddCannotOpen",
                             "%1: the file cannot be opened: check its name and that you may "
                             "read it.",
                             QDir::toNativeSeparators(path)),
                  MsgIcon::Warning);
      return;
    case HistoryFileResult::kFileError:
      TakeHistory(read);
      ReportFileError();
      return;
    case HistoryFileResult::kOk:
      TakeHistory(read);
      ShowReadHistory();
      return;
  }
}

void CTrendPage::TakeHistory(TrendHistory& read) {
  KeepListRows();
  m_pvLow = read.pvLow;
  m_pvHigh = read.pvHigh;
  m_pvUnit = read.pvUnit;
  m_history.pv.swap(read.pv);
  m_history.current.swap(read.current);
  m_history.percent.swap(read.percent);
  // What is shown now is in a file.
  m_unsaved = false;
}

void CTrendPage::ShowReadHistory() {
  FitListColumns();
  if (!m_listShown) {
    m_listShown = true;
    LayoutControls();
  }
  RefillSampleList();
  m_pvCurve->SetRange(m_pvLow, m_pvHigh, m_pvUnit);
  m_pvCurve->SetData(&m_history.pv, true);
  m_currentCurve->m_traceMarker = 77;
  m_currentCurve->SetData(&m_history.current, true);
  m_percentCurve->SetData(&m_history.percent, true);
  // Browse mode: the user scrolls through the history and clicks samples.
  for (CCurveCtrl* c : {m_pvCurve, m_currentCurve, m_percentCurve}) {
    c->SetFollow(false);
    c->viewport()->update();
  }
}

bool CTrendPage::SaveHistory() {
  FileDialogRequest request;
  request.owner = this;
  request.kind = FileDialogKind::Save;
  request.title = LangTextOr("strTddSaveTitle", "Save Trend File");
  request.filter = FileFilter();
  request.defaultName = QStringLiteral("Data1");
  request.defaultExtension = kExtension;
  request.confirmOverwrite = true;
  const QString path = AskFilePath(request);
  if (path.isEmpty()) return false;
  m_history.pvLow = m_pvLow;
  m_history.pvHigh = m_pvHigh;
  m_history.pvUnit = m_pvUnit;
  switch (SaveHistoryFile(path, m_history)) {
    case HistoryFileResult::kCannotOpen:
      ShowMessage(this, QString(),
                  LangTextOr("strTddCannotCreate",
                             "%1: the file cannot be created: check that the folder exists and "
                             "that you may write to it.",
                             QDir::toNativeSeparators(path)),
                  MsgIcon::Warning);
      return false;
    case HistoryFileResult::kFileError:
      ReportFileError();
      return false;
    case HistoryFileResult::kOk: {
      m_unsaved = false;
      // Saving is silent on the page: the status pane says where the samples went.
      const std::size_t samples =
          m_history.pv.size() + m_history.current.size() + m_history.percent.size();
      if (IMainView* view = runner().view())
        view->SetStatusText(0, LangTextOr("strTddSaved", "Saved %1 samples in %2.",
                                          QString::number(samples),
                                          QFileInfo(path).fileName()));
      return true;
    }
  }
  return false;
}

void CTrendPage::ReportFileError() {
  ShowMessage(this, QString(), LangText("strFileError"), MsgIcon::Warning);
}
