// The trend page (dialog 133): records the primary variable, loop current and percent
// of range at the chosen period and shows them on three curves, a meter and the sample
// list; saves the recording to a trend history file and reads one back for browsing.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "EventLoop.h"
#include "HistoryFile.h"
#include "PageBase.h"
#include "Recorder.h"
#include "TrendSample.h"

class CCurveCtrl;
class CEditListCtrl;
class CMeterCtrl;
class QRadioButton;

// Local time of day as "%02d:%02d:%02d".
QString FormatTimeOfDay(std::uint32_t secondsSince1970);

// Controls of the page that code and tests reach by identifier.
namespace trend_page {
enum Control : int {
  kPvCurve = 1074,
  kCurrentCurve = 1075,
  kPercentCurve = 1076,
  kMeter = 1077,
  kRadioPv = 1078,
  kRadioCurrent = 1079,
  kRadioPercent = 1080,
  kSampleList = 1081,
};
}  // namespace trend_page

class CTrendPage : public CPage {
  Q_OBJECT
 public:
  using SamplingMode = trend::SamplingMode;
  // Where the page stands with its sampling run.
  using SamplingState = trend::SamplingState;

  CTrendPage(CWindowRunner& runner, QWidget* parent);
  ~CTrendPage() override;

  // Seconds between two sampling batches; set by the main window's period box.
  int m_period = 2;

  // The trend commands of the toolbar (31000 to 31006).
  void OnToolbarCommand(int id);
  // Whether toolbar command 31004 (the sample list) shows as pressed.
  bool IsChecked(int id) const;

  void StartSampling(SamplingMode mode);
  // Stop in the main window (also before every tab change): the run ends here, so no
  // timer of it can start a batch into whatever runs next.
  void OnStopCommand();
  void OnMeterRadio(int id);
  void ToggleSampleList();
  void RefillSampleList();
  void LayoutControls();
  void SetMaximised(CCurveCtrl* curve);
  void ApplyTexts() override;
  void OpenHistory();
  // True when the recording went into a file.
  bool SaveHistory();

  // Samples were recorded that no file holds yet.
  bool HasUnsavedSamples() const { return m_unsaved; }
  // Before anything replaces or ends the recording: when it holds unsaved samples the
  // user chooses to save them, to discard them or to cancel. True to go ahead.
  bool MaySetRecordingAside();

  // The value panel refresh of the main window (0 the PV, 1 current and percent).
  void SetValuePanelSink(std::function<void(int)> sink) { m_valuePanel = std::move(sink); }
  // The clock that stamps samples (seconds since 1970); the workstation's by default.
  void SetClock(std::function<std::uint32_t()> clock) { m_recorder.SetClock(std::move(clock)); }

  // State, for the main window and tests.
  const TrendSeries& pvSeries() const { return m_history.pv; }
  const TrendSeries& currentSeries() const { return m_history.current; }
  const TrendSeries& percentSeries() const { return m_history.percent; }
  CCurveCtrl* pvCurve() const { return m_pvCurve; }
  CCurveCtrl* currentCurve() const { return m_currentCurve; }
  CCurveCtrl* percentCurve() const { return m_percentCurve; }
  CMeterCtrl* meter() const { return m_meter; }
  CEditListCtrl* sampleList() const { return m_list; }
  int listWidth() const { return m_listWidth; }
  CCurveCtrl* maximised() const { return m_maximised; }
  bool listShown() const { return m_listShown; }
  SamplingMode mode() const { return m_recorder.mode(); }
  SamplingState state() const { return m_recorder.state(); }
  bool timerRunning() const { return m_recorder.timerRunning(); }
  int meterMode() const { return m_meterMode; }
  double pvLow() const { return m_pvLow; }
  double pvHigh() const { return m_pvHigh; }
  const QString& pvUnit() const { return m_pvUnit; }
  // The quadrant of the PV curve, current curve, percent curve and meter.
  const QRect& quadrant(int i) const { return m_quadrant[i]; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The recording's news: a PV range read, a sample taken, a batch through.
  void OnRangeRead();
  void OnSampled(trend::Series which);
  void OnBatchDone();
  // Lists every sample: as RefillSampleList, or ordered by time of day, newest first.
  void FillSampleList(bool newestTimeFirst);
  void KeepListRows();
  void FitListColumns();
  void ShowReadHistory();
  void TakeHistory(TrendHistory& read);
  void ReportFileError();
  // A new recording: series, curves and list start empty.
  void ClearRecording();
  void ValuePanel(int which);

  CCurveCtrl* m_pvCurve = nullptr;
  CCurveCtrl* m_currentCurve = nullptr;
  CCurveCtrl* m_percentCurve = nullptr;
  CMeterCtrl* m_meter = nullptr;
  CEditListCtrl* m_list = nullptr;
  int m_listWidth = 160;  // the sample list's width: its columns' and the scroll bar's
  QRadioButton* m_radios[3] = {};

  // The sampling rules and the three series (pvSeries, currentSeries, percentSeries)
  // with the range and unit as the history file holds them; m_pvLow, m_pvHigh and
  // m_pvUnit are copied in to save.
  trend::CRecorder m_recorder;
  TrendHistory& m_history = m_recorder.history();
  bool m_listShown = false;
  bool m_unsaved = false;
  CCurveCtrl* m_maximised = nullptr;
  double m_pvLow = -200.0;
  double m_pvHigh = 1800.0;
  QString m_pvUnit;
  int m_meterMode = 2;
  QRect m_quadrant[4];

  std::function<void(int)> m_valuePanel;
};
