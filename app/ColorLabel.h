// A static text with its own text colour, background colour and font, for the value
// panel's read-outs.
#pragma once

#include <QColor>
#include <QLabel>

class CColorLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CColorLabel(QWidget* parent = nullptr);

  // Background from now on, repainted at once.
  void SetBackColor(const QColor& colour);
  // Text colour, taken at the next repaint.
  void SetForeColor(const QColor& colour);
  // A font of `tenthsOfPoint` / 10 points of `face` (a serif face where it is missing).
  void SetPointFont(int tenthsOfPoint, const QString& face);

  QColor foreColor() const { return fore_; }
  QColor backColor() const { return back_; }
  bool hasBackground() const { return hasBack_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fore_{0, 0, 255};
  QColor back_{255, 255, 255};
  bool hasBack_ = false;  // hollow until a background colour is set
};
