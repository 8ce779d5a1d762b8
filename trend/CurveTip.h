// CCurveTip: the balloon that shows a clicked sample's value, time and position.
// A frameless top-level tool window that never takes the focus; its shape is the balloon.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

struct BalloonShape {
  QRegion outline;  // rounded box (0,0)-(w,h) with 12 x 10 corners, plus the pointer
  QSize size;       // window size: w by h + 25
  int w = 0;
  int h = 0;
  QSize textSize;  // tw, th
};

class CCurveTip : public QWidget {
  Q_OBJECT
 public:
  CCurveTip();

  // Shows `text` with the pointer's end at `anchor` (screen coordinates), or at the mouse
  // pointer when none is given. Nothing happens while the tip is visible.
  void Show(const QString& text, std::optional<QPoint> anchor = std::nullopt);
  void Hide();

  BalloonShape BalloonRegion(const QString& text) const;
  static BalloonShape BalloonRegionFor(const QSize& textSize);
  // The outline's border bands: `outer` is the 1-pixel outermost band (window-text colour),
  // `inner` the next two pixels (scroll-bar colour).
  static void BorderBands(const QRegion& outline, QRegion* outer, QRegion* inner);

  const QString& text() const { return m_text; }
  QPoint anchor() const { return m_anchor; }
  int hideDelay() const { return m_hideDelay; }
  const QFont& tipFont() const { return m_font; }
  bool timerActive() const { return m_timer.isActive(); }

  // The system colours used: window background, scroll bar, window text.
  QColor windowColour() const;
  QColor scrollBarColour() const;
  QColor windowTextColour() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString m_text;
  QPoint m_anchor{0, 0};
  int m_hideDelay = 3000;
  QFont m_font;
  QTimer m_timer;  // timer 1
};
