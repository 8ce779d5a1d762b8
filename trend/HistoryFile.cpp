#include "HistoryFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringConverter>
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "LargeBuffer.h"
#include "OutFile.h"

namespace {

const char kCurve[] = "Curve";
const char kPvCurve[] = "PV Curve";
const char kCurrentCurve[] = "Current Curve";
const char kPercentCurve[] = "Percent Curve";

constexpr int kRecordSize = 12;
// Records moved per read or write call: a million samples cost about a hundred calls,
// and the buffer stays at one megabyte.
constexpr qint64 kRecordsPerChunk = 1 << 16;

const QString kLatinCelsius = QStringLiteral("°C");
const QByteArray kLatinCelsiusBytes("\xB0\x43", 2);
// What GBK makes of B0 43 when it reads it as one double-byte character.
const QChar kLatinCelsiusAsGbk(0x7648);

char* PutLe(char* p, std::uint64_t v, int bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, static_cast<std::size_t>(bytes));
    return p + bytes;
  }
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<char>((v >> (8 * i)) & 0xFF);
  return p;
}

std::uint64_t GetLe(const char* p, int bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, static_cast<std::size_t>(bytes));
    return v;
  }
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

double GetDouble(const char* p) {
  return std::bit_cast<double>(GetLe(p, 8));
}

// Fields gathered in one large buffer and handed to the device a megabyte at a time.
class Writer {
 public:
  // `expected`: the bytes to come, when fewer than a buffer's worth.
  Writer(QIODevice& out, std::size_t expected)
      : out_(out), size_(std::min(expected, kSize)), buffer_(new char[size_]) {}

  bool Le(std::uint64_t v, int bytes) {
    if (!Room(bytes)) return false;
    used_ = static_cast<std::size_t>(PutLe(buffer_.get() + used_, v, bytes) - buffer_.get());
    return true;
  }
  bool Double(double d) { return Le(std::bit_cast<std::uint64_t>(d), 8); }
  bool Bytes(const char* p, std::size_t n) {
    while (n > 0) {
      if (!Room(1)) return false;
      const std::size_t step = std::min(n, size_ - used_);
      std::memcpy(buffer_.get() + used_, p, step);
      used_ += step;
      p += step;
      n -= step;
    }
    return true;
  }
  bool Text(const QByteArray& text) {
    const auto length = static_cast<std::uint64_t>(text.size());
    bool ok;
    if (length < 255) {
      ok = Le(length, 1);
    } else if (length < 0xFFFE) {
      ok = Le(0xFF, 1) && Le(length, 2);
    } else {
      ok = Le(0xFF, 1) && Le(0xFFFF, 2) && Le(length, 4);
    }
    return ok && Bytes(text.constData(), static_cast<std::size_t>(text.size()));
  }
  // The count, then the samples newest first: the series walked backwards.
  bool Series(const TrendSeries& series) {
    if (!Le(static_cast<std::uint32_t>(series.size()), 4)) return false;
    for (std::size_t i = series.size(); i-- > 0;) {
      if (!Room(kRecordSize)) return false;
      char* p = buffer_.get() + used_;
      p = PutLe(p, std::bit_cast<std::uint64_t>(series[i].value), 8);
      PutLe(p, series[i].time, 4);
      used_ += kRecordSize;
    }
    return true;
  }
  bool Flush() {
    if (used_ == 0) return ok_;
    ok_ = ok_ && out_.write(buffer_.get(), static_cast<qint64>(used_)) == static_cast<qint64>(used_);
    used_ = 0;
    return ok_;
  }

 private:
  static constexpr std::size_t kSize = std::size_t(kRecordsPerChunk) * kRecordSize;
  bool Room(std::size_t n) { return size_ - used_ >= n || Flush(); }

  QIODevice& out_;
  std::size_t size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// Reads fields off the stream and fails for good at the first short read.
class Reader {
 public:
  explicit Reader(QIODevice& in) : in_(in) {}

  bool Bytes(char* out, qint64 n) {
    if (!ok_) return false;
    if (n > 0 && ReadFully(out, n) != n) ok_ = false;
    return ok_;
  }
  // A pipe hands over what has arrived so far: read on until `n` bytes or the end.
  qint64 ReadFully(char* out, qint64 n) {
    qint64 got = 0;
    while (got < n) {
      const qint64 r = in_.read(out + got, n - got);
      if (r < 0) return got > 0 ? got : -1;
      if (r == 0) {
        if (!in_.isSequential() || in_.atEnd() || !in_.waitForReadyRead(-1)) break;
        continue;
      }
      got += r;
    }
    return got;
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
  // A length is taken only in the shortest form that holds it, the form the writer
  // uses: a longer one would not be written back as it was read.
  bool Text(QByteArray& text) {
    std::uint64_t length = 0;
    if (!U8(length)) return false;
    if (length == 0xFF) {
      if (!U16(length)) return false;
      if (length == 0xFFFE) return Fail();  // a wide-character text: not ours
      if (length == 0xFFFF) {
        if (!U32(length)) return false;
        if (length < 0xFFFE) return Fail();
      } else if (length < 0xFF) {
        return Fail();
      }
    }
    if (!in_.isSequential()) {
      if (static_cast<qint64>(length) > Remaining()) return Fail();
      text.resize(static_cast<qsizetype>(length));
      return Bytes(text.data(), static_cast<qint64>(length));
    }
    // A pipe does not tell how much is still to come: the text grows with what arrives,
    // so a length beyond the end fails at the end without a large allocation first.
    text.clear();
    while (static_cast<std::uint64_t>(text.size()) < length) {
      const qint64 n = static_cast<qint64>(
          std::min<std::uint64_t>(length - static_cast<std::uint64_t>(text.size()), 1 << 16));
      const qsizetype at = text.size();
      text.resize(at + static_cast<qsizetype>(n));
      if (!Bytes(text.data() + at, n)) return false;
    }
    return true;
  }
  // Reads the count and its records into `series`, oldest first. The count is unsigned;
  // one beyond what the rest of the stream holds reads the records that are there (the
  // newest ones) and fails. The series is sized once, for the records that can be there.
  bool Series(TrendSeries& series) {
    std::uint64_t count = 0;
    if (!U32(count)) return false;
    if (count == 0) return true;
    if (!in_.isSequential()) {
      const auto fits = static_cast<std::uint64_t>(std::max<qint64>(0, Remaining() / kRecordSize));
      return SeriesFromTheEnd(series, count, static_cast<std::size_t>(std::min(count, fits)));
    }
    // A pipe: the records as they arrive (newest first), turned round at the end. How
    // many are still to come is not known, so the series grows only with what came.
    std::uint64_t got = 0;
    while (got < count) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - got, kRecordsPerChunk));
      if (chunk_.size() < n * kRecordSize) chunk_.resize(n * kRecordSize);
      const qint64 bytes = ReadFully(chunk_.data(), static_cast<qint64>(n * kRecordSize));
      const std::size_t records = bytes < 0 ? 0 : static_cast<std::size_t>(bytes) / kRecordSize;
      for (std::size_t i = 0; i < records; ++i) {
        const char* p = chunk_.data() + i * kRecordSize;
        series.push_back({GetDouble(p), static_cast<std::uint32_t>(GetLe(p + 8, 4))});
      }
      got += records;
      if (records != n) break;
    }
    std::reverse(series.begin(), series.end());
    if (got < count) ok_ = false;
    return ok_;
  }
  // A file can be read from the end of the block backwards: the oldest record comes
  // first and every sample is appended where it belongs, with no pass to set them up.
  bool SeriesFromTheEnd(TrendSeries& series, std::uint64_t count, std::size_t wanted) {
    const qint64 first = in_.pos();
    largebuf::Reserve(series, wanted);
    std::size_t left = wanted;
    while (left > 0) {
      const std::size_t n = std::min<std::size_t>(left, kRecordsPerChunk);
      left -= n;
      if (chunk_.size() < n * kRecordSize) chunk_.resize(n * kRecordSize);
      const qint64 bytes = static_cast<qint64>(n * kRecordSize);
      if (!in_.seek(first + static_cast<qint64>(left * kRecordSize)) ||
          in_.read(chunk_.data(), bytes) != bytes) {
        return Fail();
      }
      for (std::size_t i = n; i-- > 0;) {
        const char* p = chunk_.data() + i * kRecordSize;
        series.push_back({GetDouble(p), static_cast<std::uint32_t>(GetLe(p + 8, 4))});
      }
    }
    if (!in_.seek(first + static_cast<qint64>(wanted * kRecordSize))) return Fail();
    if (wanted < count) ok_ = false;
    return ok_;
  }
  // Passes over the count and records of a series, leaving the count and the offset of
  // its first record.
  bool SkipSeries(std::uint32_t& count, qint64& first) {
    std::uint64_t raw = 0;
    if (!U32(raw)) return false;
    count = static_cast<std::uint32_t>(raw);
    first = in_.pos();
    const qint64 bytes = static_cast<qint64>(count) * kRecordSize;
    if (bytes > Remaining() || !in_.seek(first + bytes)) return Fail();
    return true;
  }
  // Nothing may follow the last series.
  bool AtEnd() {
    char extra;
    if (ok_ && in_.read(&extra, 1) != 0) ok_ = false;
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
  // Of a file or buffer; a pipe is never asked.
  qint64 Remaining() const { return in_.size() - in_.pos(); }

  QIODevice& in_;
  std::vector<char> chunk_;
  bool ok_ = true;
};

// A temporary file of an earlier save of `path` that was killed between writing it in
// full and renaming it over the file: "NAME.tdd" plus a dot and six random letters, as
// the save makes them. A user's own copy ("NAME.tdd.backup", "NAME.tdd.Backup") is not
// taken for one (the random letters mix cases after the first), nor is one a live save
// of another process may still be writing (younger than a minute), nor any file that is
// not a trend history.
bool IsOrphanOf(const QFileInfo& candidate, const QString& fileName) {
  const QString name = candidate.fileName();
  if (name.size() != fileName.size() + 7 || !name.startsWith(fileName) ||
      name[fileName.size()] != u'.') {
    return false;
  }
  bool upperAfterFirst = false;
  bool lower = false;
  for (qsizetype i = fileName.size() + 1; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    const bool isUpper = c >= u'A' && c <= u'Z';
    const bool isLower = c >= u'a' && c <= u'z';
    if (!isUpper && !isLower) return false;
    upperAfterFirst = upperAfterFirst || (isUpper && i > fileName.size() + 1);
    lower = lower || isLower;
  }
  if (!upperAfterFirst || !lower) return false;
  if (!candidate.isFile() || candidate.isSymLink()) return false;
  if (candidate.lastModified().secsTo(QDateTime::currentDateTime()) < 60) return false;
  QFile file(candidate.filePath());
  if (!file.open(QIODevice::ReadOnly)) return false;
  return file.read(6) == QByteArray("\x05" "Curve", 6);
}

void RemoveOrphans(const QString& path) {
  const QFileInfo target(path);
  const QString fileName = target.fileName();
  const QStringList names = target.dir().entryList(
      {fileName + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const QFileInfo candidate(target.dir().filePath(name));
    if (IsOrphanOf(candidate, fileName)) QFile::remove(candidate.filePath());
  }
}

}  // namespace

QByteArray HistoryTextBytes(const QString& text) {
  // Opening the code page's converter costs more than converting a unit: one per thread.
  thread_local QStringEncoder gbk("GBK", QStringEncoder::Flag::Stateless);
  QByteArray out;
  const QStringList parts = text.split(kLatinCelsius);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(kLatinCelsiusBytes);
    out.append(gbk.encode(parts[i]));
  }
  return out;
}

QString HistoryTextFromBytes(const QByteArray& bytes) {
  thread_local QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
  QString text = gbk.decode(bytes);
  text.replace(kLatinCelsiusAsGbk, kLatinCelsius);
  return text;
}

bool HistoryTextKeeps(const QString& text) {
  return HistoryTextFromBytes(HistoryTextBytes(text)) == text;
}

namespace {

// The unit only when it is text the file writes back byte for byte: a lone lead byte or
// a byte GBK does not use would come back as another text, or as nothing.
bool UnitOfBytes(const QByteArray& bytes, QString& unit) {
  QString text = HistoryTextFromBytes(bytes);
  if (HistoryTextBytes(text) != bytes) return false;
  unit = std::move(text);
  return true;
}

}  // namespace

bool WriteHistory(QIODevice& out, const TrendHistory& h) {
  const std::size_t records = h.pv.size() + h.current.size() + h.percent.size();
  Writer w(out, 128 + static_cast<std::size_t>(h.pvUnit.size()) * 4 + records * kRecordSize);
  return w.Text(kCurve) && w.Le(1, 4) && w.Text(kPvCurve) && w.Double(h.pvLow) &&
         w.Double(h.pvHigh) && w.Text(HistoryTextBytes(h.pvUnit)) && w.Series(h.pv) &&
         w.Text(kCurrentCurve) && w.Series(h.current) && w.Text(kPercentCurve) &&
         w.Series(h.percent) && w.Flush();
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
  if (!UnitOfBytes(text, h.pvUnit)) {
    h.pvUnit.clear();
    return false;
  }
  if (!r.Series(h.pv)) return false;
  if (!r.Text(text) || text != kCurrentCurve || !r.Series(h.current)) return false;
  if (!r.Text(text) || text != kPercentCurve || !r.Series(h.percent)) return false;
  return r.AtEnd();
}

bool ReadHistoryLayout(QIODevice& in, HistoryLayout& layout) {
  if (in.isSequential()) return false;
  Reader r(in);
  QByteArray text;
  std::uint64_t ignored = 0;
  if (!r.Text(text) || text != kCurve) return false;
  if (!r.U32(ignored) || !r.Text(text) || text != kPvCurve) return false;
  if (!r.Double(layout.pvLow) || !r.Double(layout.pvHigh) || !r.Text(text)) return false;
  if (!UnitOfBytes(text, layout.pvUnit)) return false;
  if (!r.SkipSeries(layout.counts[0], layout.records[0])) return false;
  if (!r.Text(text) || text != kCurrentCurve || !r.SkipSeries(layout.counts[1], layout.records[1]))
    return false;
  if (!r.Text(text) || text != kPercentCurve || !r.SkipSeries(layout.counts[2], layout.records[2]))
    return false;
  return r.AtEnd();
}

bool ForEachSampleChunk(QIODevice& in, const HistoryLayout& layout, int which,
                        const std::function<bool(const TrendSample*, std::size_t)>& take) {
  // The file lists the newest first: the block is read from its end backwards.
  const auto most = static_cast<std::size_t>(
      std::min<std::uint64_t>(layout.counts[which], kRecordsPerChunk));
  std::unique_ptr<char[]> bytes(new char[most * kRecordSize]);
  std::vector<TrendSample> samples(most);
  std::uint64_t left = layout.counts[which];
  while (left > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kRecordsPerChunk));
    left -= n;
    const qint64 size = static_cast<qint64>(n) * kRecordSize;
    if (!in.seek(layout.records[which] + static_cast<qint64>(left) * kRecordSize) ||
        in.read(bytes.get(), size) != size) {
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const char* p = bytes.get() + i * kRecordSize;
      samples[n - 1 - i] = {GetDouble(p), static_cast<std::uint32_t>(GetLe(p + 8, 4))};
    }
    if (!take(samples.data(), n)) return false;
  }
  return true;
}

HistoryFileResult SaveHistoryFile(const QString& path, const TrendHistory& history,
                                  QString* error) {
  outfile::COutFile file(path);
  if (!file.Open()) {
    if (error) *error = file.error();
    return HistoryFileResult::kCannotOpen;
  }
  QFile& out = file.device();
  // A write the disk cut short can leave the buffer without an error (the last flush
  // writes part of it): only a temporary file of the full length may replace the old one.
  const bool whole =
      WriteHistory(out, history) && out.flush() && (file.inPlace() || out.size() == out.pos());
  if (!whole) {
    if (error) *error = out.errorString();
    file.Cancel();
    return HistoryFileResult::kFileError;
  }
  if (!file.Commit()) {
    if (error) *error = file.error();
    return HistoryFileResult::kFileError;
  }
  if (!file.inPlace()) RemoveOrphans(path);
  return HistoryFileResult::kOk;
}

HistoryFileResult LoadHistoryFile(const QString& path, TrendHistory& history) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return HistoryFileResult::kCannotOpen;
  return ReadHistory(file, history) ? HistoryFileResult::kOk : HistoryFileResult::kFileError;
}
