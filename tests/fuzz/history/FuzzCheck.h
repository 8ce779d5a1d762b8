// What the fuzz targets require of a history once it has been read: the same bits after
// writing it out and reading it back. A failed check aborts, which the fuzzer reports
// with the input that caused it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "HistoryFile.h"

#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

inline bool SameSeries(const TrendSeries& a, const TrendSeries& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a[i].value) != std::bit_cast<std::uint64_t>(b[i].value) ||
        a[i].time != b[i].time) {
      return false;
    }
  }
  return true;
}

// Range, unit and every sample bit for bit.
inline bool SameHistory(const TrendHistory& a, const TrendHistory& b) {
  return std::bit_cast<std::uint64_t>(a.pvLow) == std::bit_cast<std::uint64_t>(b.pvLow) &&
         std::bit_cast<std::uint64_t>(a.pvHigh) == std::bit_cast<std::uint64_t>(b.pvHigh) &&
         a.pvUnit == b.pvUnit && SameSeries(a.pv, b.pv) && SameSeries(a.current, b.current) &&
         SameSeries(a.percent, b.percent);
}

#include <QIODevice>

// Bytes that arrive as through a pipe: sequential, in pieces of `piece` bytes, with no
// more announced as available than the piece that has arrived.
class PipeDevice : public QIODevice {
 public:
  PipeDevice(QByteArray bytes, qint64 piece)
      : bytes_(std::move(bytes)), piece_(piece < 1 ? 1 : piece) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return std::min(piece_, Left()); }
  bool atEnd() const override { return Left() == 0; }

 protected:
  qint64 readData(char* data, qint64 max) override {
    const qint64 n = std::min({max, piece_, Left()});
    std::copy_n(bytes_.constData() + at_, n, data);
    at_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  qint64 Left() const { return bytes_.size() - at_; }
  QByteArray bytes_;
  qint64 piece_;
  qint64 at_ = 0;
};
