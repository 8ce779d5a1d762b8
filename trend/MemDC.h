// CMemDC: stands in for a paint target during one paint. Drawing goes into an
// off-screen image of the given rectangle, which is copied to the target in one operation
// when the CMemDC is destroyed. A printer target is drawn on directly.
#pragma once

#include <QColor>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRect>
#include <optional>

class CMemDC {
 public:
  // `buffer` is reused between paints to avoid an allocation per paint; it is resized to
  // the rectangle when needed.
  CMemDC(QPainter* target, const QRect& rect, QImage& buffer, const QColor& background)
      : target_(target), rect_(rect), buffer_(buffer) {
    offScreen_ = !(target->device() && target->device()->devType() == QInternal::Printer);
    if (offScreen_) {
      if (buffer_.size() != rect.size() || buffer_.format() != QImage::Format_RGB32) {
        buffer_ = QImage(rect.size(), QImage::Format_RGB32);
      }
      own_.emplace(&buffer_);
      own_->translate(-rect.topLeft());
      painter_ = &*own_;
    } else {
      painter_ = target;
    }
    painter_->fillRect(rect, background);
  }
  ~CMemDC() {
    if (offScreen_) {
      own_->end();
      target_->drawImage(rect_.topLeft(), buffer_);
    }
  }
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  QPainter& painter() { return *painter_; }
  bool offScreen() const { return offScreen_; }

 private:
  QPainter* target_;
  QRect rect_;
  QImage& buffer_;
  std::optional<QPainter> own_;
  QPainter* painter_ = nullptr;
  bool offScreen_ = true;
};
