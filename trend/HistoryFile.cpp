#include "HistoryFile.h"

#include <QFile>
#include <QIODevice>
#include <QSaveFile>
#include <QStringConverter>
#include <algorithm>
#include <cstring>

namespace {

const char kCurve[] = "Curve";
const char kPvCurve[] = "PV Curve";
const char kCurrentCurve[] = "Current Curve";
const char kPercentCurve[] = "Percent Curve";

constexpr int kRecordSize = 12;
// Records moved per read or write call: large enough that a million samples cost a
// few hundred calls, small enough to stay a modest buffer.
constexpr qint64 kRecordsPerChunk = 8192;

const QString kLatinCelsius = QStringLiteral("°C");
const QByteArray kLatinCelsiusBytes("\xB0\x43", 2);
// What GBK makes of B0 43 when it reads it as one double-byte character.
const QChar kLatinCelsiusAsGbk(0x7648);

void PutLe(QByteArray& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t GetLe(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

void PutDouble(QByteArray& out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  PutLe(out, bits, 8);
}

double GetDouble(const char* p) {
  const std::uint64_t bits = GetLe(p, 8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void PutText(QByteArray& out, const QByteArray& text) {
  const auto length = static_cast<std::uint64_t>(text.size());
  if (length < 255) {
    PutLe(out, length, 1);
  } else if (length < 0xFFFE) {
    out.append('\xFF');
    PutLe(out, length, 2);
  } else {
    out.append('\xFF');
    PutLe(out, 0xFFFF, 2);
    PutLe(out, length, 4);
  }
  out.append(text);
}

void PutRecords(QByteArray& out, const TrendSeries& series, qint64 first, qint64 count) {
  // Newest first on disk: walk the series backwards.
  for (qint64 i = first; i < first + count; ++i) {
    const TrendSample& s = series[series.size() - 1 - static_cast<std::size_t>(i)];
    PutDouble(out, s.value);
    PutLe(out, s.time, 4);
  }
}

bool WriteAll(QIODevice& out, const QByteArray& bytes) {
  return out.write(bytes) == bytes.size();
}

bool WriteSeries(QIODevice& out, const char* name, const TrendSeries* series) {
  QByteArray head;
  if (name) PutText(head, QByteArray(name));
  const auto count = static_cast<qint64>(series->size());
  PutLe(head, static_cast<std::uint32_t>(count), 4);
  if (!WriteAll(out, head)) return false;
  QByteArray chunk;
  chunk.reserve(static_cast<qsizetype>(std::min(count, kRecordsPerChunk) * kRecordSize));
  for (qint64 first = 0; first < count; first += kRecordsPerChunk) {
    chunk.clear();
    PutRecords(chunk, *series, first, std::min(kRecordsPerChunk, count - first));
    if (!WriteAll(out, chunk)) return false;
  }
  return true;
}

// Reads fields off the stream and fails for good at the first short read.
class Reader {
 public:
  explicit Reader(QIODevice& in) : in_(in) {}

  bool Bytes(char* out, qint64 n) {
    if (!ok_) return false;
    if (n > 0 && in_.read(out, n) != n) ok_ = false;
    return ok_;
  }
  bool U8(std::uint64_t& v) { return Le(v, 1); }
  bool U16(std::uint64_t& v) { return Le(v, 2); }
  bool U32(std::uint64_t& v) { return Le(v, 4); }
  bool Double(double& d) {
    char b[8];
    if (!Bytes(b, 8)) return false;
    d = GetDouble(b);
    return true;
  }
  bool Text(QByteArray& text) {
    std::uint64_t length = 0;
    if (!U8(length)) return false;
    if (length == 0xFF) {
      if (!U16(length)) return false;
      if (length == 0xFFFE) return Fail();  // a wide-character text: not ours
      if (length == 0xFFFF && !U32(length)) return false;
    }
    if (static_cast<qint64>(length) > Remaining()) return Fail();
    text.resize(static_cast<qsizetype>(length));
    return Bytes(text.data(), static_cast<qint64>(length));
  }
  // Reads `count` records into `series`, oldest first. A count beyond what the rest of
  // the stream holds reads what is there and then fails.
  bool Series(TrendSeries& series) {
    std::uint64_t raw = 0;
    if (!U32(raw)) return false;
    const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    if (count <= 0) return true;
    const qint64 fits = Remaining() / kRecordSize;
    const qint64 wanted = std::min<qint64>(count, fits);
    series.reserve(static_cast<std::size_t>(wanted));
    QByteArray chunk;
    qint64 left = count;
    while (left > 0 && ok_) {
      const qint64 n = std::min(left, kRecordsPerChunk);
      chunk.resize(static_cast<qsizetype>(n * kRecordSize));
      const qint64 got = in_.read(chunk.data(), chunk.size());
      const qint64 records = got < 0 ? 0 : got / kRecordSize;
      for (qint64 i = 0; i < records; ++i) {
        const char* p = chunk.constData() + i * kRecordSize;
        series.push_back({GetDouble(p), static_cast<std::uint32_t>(GetLe(p + 8, 4))});
      }
      if (got != chunk.size()) ok_ = false;
      left -= n;
    }
    // The file lists the newest first; the series keeps recording order.
    std::reverse(series.begin(), series.end());
    return ok_;
  }
  bool Fail() { return ok_ = false; }

 private:
  bool Le(std::uint64_t& v, int n) {
    char b[4];
    if (!Bytes(b, n)) return false;
    v = GetLe(b, n);
    return true;
  }
  qint64 Remaining() const {
    if (in_.isSequential()) return in_.bytesAvailable();
    return in_.size() - in_.pos();
  }

  QIODevice& in_;
  bool ok_ = true;
};

}  // namespace

QByteArray HistoryTextBytes(const QString& text) {
  QStringEncoder gbk("GBK");
  QByteArray out;
  const QStringList parts = text.split(kLatinCelsius);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(kLatinCelsiusBytes);
    out.append(gbk.encode(parts[i]));
  }
  return out;
}

QString HistoryTextFromBytes(const QByteArray& bytes) {
  QStringDecoder gbk("GBK");
  QString text = gbk.decode(bytes);
  text.replace(kLatinCelsiusAsGbk, kLatinCelsius);
  return text;
}

bool WriteHistory(QIODevice& out, const TrendHistory& h) {
  QByteArray head;
  PutText(head, kCurve);
  PutLe(head, 1, 4);
  PutText(head, kPvCurve);
  PutDouble(head, h.pvLow);
  PutDouble(head, h.pvHigh);
  PutText(head, HistoryTextBytes(h.pvUnit));
  return WriteAll(out, head) && WriteSeries(out, nullptr, &h.pv) &&
         WriteSeries(out, kCurrentCurve, &h.current) && WriteSeries(out, kPercentCurve, &h.percent);
}

bool ReadHistory(QIODevice& in, TrendHistory& h) {
  h.pv.clear();
  h.current.clear();
  h.percent.clear();
  Reader r(in);
  QByteArray text;
  std::uint64_t ignored = 0;
  if (!r.Text(text) || text != kCurve) return false;
  if (!r.U32(ignored) || !r.Text(text) || text != kPvCurve) return false;
  double low = 0;
  double high = 0;
  if (!r.Double(low) || !r.Double(high) || !r.Text(text)) return false;
  h.pvLow = low;
  h.pvHigh = high;
  h.pvUnit = HistoryTextFromBytes(text);
  if (!r.Series(h.pv)) return false;
  if (!r.Text(text) || text != kCurrentCurve || !r.Series(h.current)) return false;
  if (!r.Text(text) || text != kPercentCurve || !r.Series(h.percent)) return false;
  return true;
}

HistoryFileResult SaveHistoryFile(const QString& path, const TrendHistory& history) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return HistoryFileResult::kCannotOpen;
  // A write the disk cut short can leave the buffer without an error (the last flush
  // writes part of it): only a temporary file of the full length may replace the old one.
  if (!WriteHistory(file, history) || !file.flush() || file.size() != file.pos()) {
    file.cancelWriting();
    return HistoryFileResult::kFileError;
  }
  return file.commit() ? HistoryFileResult::kOk : HistoryFileResult::kFileError;
}

HistoryFileResult LoadHistoryFile(const QString& path, TrendHistory& history) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return HistoryFileResult::kCannotOpen;
  return ReadHistory(file, history) ? HistoryFileResult::kOk : HistoryFileResult::kFileError;
}
