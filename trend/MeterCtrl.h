// CMeterCtrl: an analog 270° dial with a cached static layer.
#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QRegion>
#include <array>

#include "MeterLayout.h"

class CMeterCtrl : public QFrame {
  Q_OBJECT
 public:
  explicit CMeterCtrl(QWidget* parent = nullptr);

  // Operations for the owner, the trend page.
  void SetMeterRange(double min, double max, const QString& unit, int valueDecimals);
  void SetMeterValue(double value);
  void SetLabelDecimals(int decimals);
  // The device reports an alarm (a malfunction, its PV out of limits, a loop current in
  // the failure range): "Alarm!" above the readout. A value merely off the scale is not
  // one; the readout then says which end it passed.
  void SetMeterAlarm(bool alarm);
  // The words above the readout, in the language of the window.
  void SetReadoutTexts(const QString& alarm, const QString& under, const QString& over);
  // What stands above the readout now (empty: nothing).
  QString readoutNote() const;
  // Puts the meter in place of the dialog control with that identifier (the trend page's frame).
  bool CreateInPlace(int id, QWidget* parent);

  // State, for the owner and for tests.
  double value() const { return m_value; }
  double min() const { return m_min; }
  double max() const { return m_max; }
  const QString& unitText() const { return m_unitText; }
  int valueDecimals() const { return m_valueDecimals; }
  int labelDecimals() const { return m_labelDecimals; }
  meter::Params params() const;
  // Geometry of the static layer as last built (valid after the first paint).
  const meter::Layout& layout() const { return m_layout; }
  bool hasStaticLayer() const { return !m_bk.isNull(); }
  // How often the static layer was drawn since construction.
  int staticLayerBuilds() const { return m_staticBuilds; }

  // The whole paint (Painting steps 1 to 7) into `target`, which must be of the client size.
  void RenderTo(QImage& target);

  // Colours that stay at their initial values.
  static constexpr int kZoneCount = 5;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PaintInto(QPainter& p);
  void DiscardStaticLayer();
  void BuildStaticLayer();
  // Static layer steps.
  void ReadSysColours();
  void DrawFace(QPainter& p);
  void DrawRim(QPainter& p);
  void DrawYellowArc(QPainter& p);
  void DrawZones(QPainter& p);
  void DrawTicks(QPainter& p);
  void DrawLabels(QPainter& p);
  // Moving parts.
  void DrawNeedle(QPainter& p);
  void DrawHub(QPainter& p);
  void DrawReadout(QPainter& p);

  enum SysColour { kWindow, kBtnHighlight, kBtnShadow, kBtnFace, kBtnText };

  int m_showZones = 1;
  std::array<QColor, kZoneCount> m_zoneColour;
  QString m_unitText = QStringLiteral("%");
  int m_valueDecimals = 2;
  QColor m_needleColour{0, 0, 255};
  int m_labelDecimals = 0;
  double m_value = 50.0;
  double m_max = 100.0;
  double m_min = 0.0;
  int m_startAngle = 225;
  int m_endAngle = 315;
  int m_majorTicks = 10;
  int m_minorTicks = 5;
  QRect m_clientRect;
  QRegion m_scaleRgn;
  QImage m_bk;  // m_bkDC / m_bkBitmap: the cached static layer
  std::array<QColor, 5> m_sysColours;
  QColor m_overColour{255, 0, 0};
  QColor m_underColour{255, 0, 0};
  QColor m_normalColour{0, 0, 255};
  bool m_alarm = false;
  QString m_alarmText = QStringLiteral("Alarm!");
  QString m_underText = QStringLiteral("Under range");
  QString m_overText = QStringLiteral("Over range");
  meter::Layout m_layout;  // m_radius, m_centre, m_tickPoints, m_valueRect, m_radius20 ...
  QImage m_memBuffer;      // CMemDC's off-screen image, reused
  int m_staticBuilds = 0;
};
