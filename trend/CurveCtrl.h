// CCurveCtrl: one series of TrendSample drawn as a line over a gradient and a
// grid, followed live (follow mode) or browsed with scrolling, zooming and data tips.
//
// The state and its arithmetic live in CurveView (testable without painting); this class
// adds the window: painting in small steps (background, grid, curve, texts, marker), the mouse
// gestures, the scroll bars and the tip.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QString>
#include <optional>

#include "CurveTip.h"
#include "CurveView.h"

class CCurveCtrl : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit CCurveCtrl(QWidget* parent = nullptr);
  ~CCurveCtrl() override;

  // Operations for the owner.
  bool CreateInPlace(int id, QWidget* parent);
  void SetGradient(const QColor& top, const QColor& bottom);
  void SetScale(double low, double high, const QString& valueLabel,
                std::optional<QString> unit = std::nullopt,
                std::optional<QString> title = std::nullopt);
  void SetRange(double low, double high, const QString& unit);
  // The title alone (a change of language), shown at the next repaint.
  void SetTitle(const QString& title) { m_title = title; }
  void SetData(const TrendSeries* series, bool follow);
  void SetWide(bool on);
  // m_follow: the owner may set it directly.
  void SetFollow(bool on) { m_v.follow = on; }
  bool follow() const { return m_v.follow; }

  // m_traceMarker: 77 enables the debug trace; the owner sets it directly.
  int m_traceMarker = 0;

  // State, for the owner and tests.
  const CurveView& view() const { return m_v; }
  CurveView& view() { return m_v; }
  const QString& title() const { return m_title; }
  const QString& unit() const { return m_unit; }
  const QString& valueLabel() const { return m_valueLabel; }
  QColor bgTop() const { return m_bgTop; }
  QColor bgBottom() const { return m_bgBottom; }
  bool dragging() const { return m_dragging; }
  QPoint dragStart() const { return m_dragStart; }
  QPoint dragEnd() const { return m_dragEnd; }
  CCurveTip& tip() { return m_tip; }

  // Colours of the grid.
  static QColor MainGridColour() { return QColor(150, 150, 0); }
  static QColor FineGridColour() { return QColor(155, 155, 155); }
  static QColor CentreLineColour() { return QColor(255, 255, 0); }
  static QColor MarkerLineColour() { return QColor(255, 0, 0); }
  static QColor MarkerDotColour() { return QColor(0, 255, 0); }
  QColor lineColour() const { return m_lineColour; }
  QColor labelColour() const { return m_labelColour; }

  // Fonts of the texts: title 20/400, unit and labels 12/400, bottom texts 16/900.
  static QFont TitleFont();
  static QFont LabelFont();
  static QFont BottomFont();
  // The row colours of the background gradient (one per pixel row).
  static std::vector<QRgb> GradientRows(QColor top, QColor bottom, int height);
  // The texts at the bottom: sample number and sample value (empty when not shown).
  QString SampleNumberText() const;
  QString SampleValueText() const;
  // The tip text for sample i (ShowSampleTip step 4).
  QString TipText(int i) const;

  // Paint steps 3 to 5 into an image of the client size (what paintEvent shows).
  void Render(QImage& target);
  // The debug trace line, when enabled (m_unit "mA" and m_traceMarker 77).
  void DebugTrace() const;
  // Refreshes both scroll bars from the state (UpdateScrollBars).
  void UpdateScrollBars();
  // A scroll request as from the bars.
  void OnHScroll(ScrollRequest r, int thumb = 0);
  void OnVScroll(ScrollRequest r, int thumb = 0);
  void ShowSampleTip(QPoint p);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void scrollContentsBy(int, int) override {}

 private:
  void DrawBackground(QPainter& p);
  void DrawGrid(QPainter& p);
  void DrawCurve(QPainter& p);
  void DrawTexts(QPainter& p);
  void DrawMarker(QPainter& p);
  void RefreshClientSize();
  void ApplyDegreeUnit();
  QPoint Confine(QPoint p);
  void InvertRubberBand(QPoint a, QPoint b);
  void OnBarAction(bool horizontal, int action);
  void OnBarReleased(bool horizontal);

  CurveView m_v;
  QColor m_bgTop{0, 0, 255};
  QColor m_bgBottom{255, 0, 0};
  QColor m_lineColour{0, 0, 255};
  QColor m_labelColour{0, 0, 125};
  QColor m_titleColour{0, 0, 125};
  QString m_title, m_unit, m_valueLabel;
  bool m_dragging = false;
  QPoint m_dragStart, m_dragEnd;
  CCurveTip m_tip;
  QImage m_frame;  // the last picture shown (the off-screen bitmap)
};
