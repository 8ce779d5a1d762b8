#include "HistoryCsv.h"

#include <QStringDecoder>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace {

const char kRangeTag[] = "pv_range";
const char kColumns[] = "series,time,value,unit";
const char kPv[] = "pv";
const char kCurrent[] = "current";
const char kPercent[] = "percent";
const char kCurrentUnit[] = "mA";
const char kPercentUnit[] = "%";

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::uint64_t kDefaultNan = 0x7FF8000000000000ull;
const char kNanPrefix[] = "nan(0x";

// ---- numbers ----------------------------------------------------------------------------

// The shortest text that reads back as the same double; a NaN with a payload or a sign
// as its bit pattern. Returns the end of the text written at `out` (40 bytes suffice).
char* PutNumber(char* out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if (std::isnan(value) && bits != kDefaultNan) {
    out = std::copy_n(kNanPrefix, sizeof kNanPrefix - 1, out);
    for (int shift = 60; shift >= 0; shift -= 4) *out++ = "0123456789abcdef"[(bits >> shift) & 15];
    *out++ = ')';
    return out;
  }
  return std::to_chars(out, out + 40, value).ptr;
}

bool ParseNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  if (text.starts_with(kNanPrefix)) {
    if (text.size() < sizeof kNanPrefix + 1 || text.back() != ')') return false;
    const std::string_view hex = text.substr(sizeof kNanPrefix - 1, text.size() - sizeof kNanPrefix);
    std::uint64_t bits = 0;
    if (hex.size() > 16) return false;
    const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    if (r.ec != std::errc() || r.ptr != hex.data() + hex.size()) return false;
    value = std::bit_cast<double>(bits);
    return std::isnan(value);
  }
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// ---- dates ------------------------------------------------------------------------------

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

void Two(char* out, unsigned v) {
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDTHH:MM:SSZ" of the samples in turn: the date is worked out only when the
// day changes, the time of day only when the second does.
class TimeText {
 public:
  static constexpr std::size_t kSize = 20;
  const char* Of(std::uint32_t t) {
    if (valid_ && t == last_) return text_;
    const std::uint32_t day = t / 86400;
    if (!valid_ || day != day_) {
      std::int64_t y;
      unsigned m, d;
      CivilFromDays(day, y, m, d);
      Two(text_, static_cast<unsigned>(y / 100));
      Two(text_ + 2, static_cast<unsigned>(y % 100));
      text_[4] = '-';
      Two(text_ + 5, m);
      text_[7] = '-';
      Two(text_ + 8, d);
      text_[10] = 'T';
      text_[13] = ':';
      text_[16] = ':';
      text_[19] = 'Z';
      day_ = day;
    }
    const unsigned rest = t % 86400;
    Two(text_ + 11, rest / 3600);
    Two(text_ + 14, rest / 60 % 60);
    Two(text_ + 17, rest % 60);
    last_ = t;
    valid_ = true;
    return text_;
  }

 private:
  char text_[kSize] = {};
  std::uint32_t last_ = 0;
  std::uint32_t day_ = 0;
  bool valid_ = false;
};

// ---- writing ----------------------------------------------------------------------------

// A field as a spreadsheet reads it: quoted when it holds a separator or a quote.
std::string Field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

class Out {
 public:
  Out(const CsvSink& sink, std::size_t expected)
      : sink_(sink), size_(std::min(expected, kBufferSize)), buffer_(new char[size_]) {}
  // Room for `n` more bytes at Cursor(); false when the sink refused a piece.
  bool Reserve(std::size_t n) {
    return size_ - used_ >= n || Flush();
  }
  char* Cursor() { return buffer_.get() + used_; }
  std::size_t size() const { return size_; }
  void Advance(char* to) { used_ = static_cast<std::size_t>(to - buffer_.get()); }
  bool Put(std::string_view text) {
    while (!text.empty()) {
      if (!Reserve(1)) return false;
      const std::size_t n = std::min(text.size(), size_ - used_);
      std::memcpy(Cursor(), text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
    return true;
  }
  bool Flush() {
    if (used_ > 0 && ok_) ok_ = sink_(buffer_.get(), used_);
    used_ = 0;
    return ok_;
  }

 private:
  CsvSink sink_;
  std::size_t size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// Rows of one series: name, ",", time, ",", number, "," unit, "\n".
class SeriesRows {
 public:
  SeriesRows(std::string_view name, std::string_view unit)
      : name_(name), tail_("," + Field(unit) + "\n") {}
  bool Put(Out& out, const TrendSample* samples, std::size_t count) {
    const std::size_t most = name_.size() + 2 + TimeText::kSize + 40 + tail_.size();
    for (const TrendSample* s = samples; s != samples + count; ++s) {
      if (most <= out.size()) {
        if (!out.Reserve(most)) return false;
        char* p = std::copy(name_.begin(), name_.end(), out.Cursor());
        *p++ = ',';
        p = std::copy_n(time_.Of(s->time), TimeText::kSize, p);
        *p++ = ',';
        p = PutNumber(p, s->value);
        p = std::copy(tail_.begin(), tail_.end(), p);
        out.Advance(p);
      } else {  // a unit of a megabyte: the row in pieces
        char number[40];
        const std::string_view value(number,
                                     static_cast<std::size_t>(PutNumber(number, s->value) - number));
        if (!out.Put(name_) || !out.Put(",") || !out.Put({time_.Of(s->time), TimeText::kSize}) ||
            !out.Put(",") || !out.Put(value) || !out.Put(tail_)) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  std::string name_;
  std::string tail_;
  TimeText time_;
};

// ---- reading ----------------------------------------------------------------------------

bool IsValidUtf8(std::string_view bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !utf8.hasError();
}

// A unit as a spreadsheet may have saved it: UTF-8 when it is valid UTF-8, otherwise GBK,
// as the language files are read. False when it is neither.
bool DecodeUnit(std::string_view bytes, QString& text) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (IsValidUtf8(bytes)) {
    text = QString::fromUtf8(view);
    return true;
  }
  QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
  text = gbk.decode(view);
  return gbk.isValid() && !gbk.hasError();
}

std::string Utf8(const QString& text) {
  return text.toStdString();
}

// The fields of one record; quoted ones without doubled quotes are views into the
// record, the others are unquoted into scratch strings kept between records.
class Fields {
 public:
  bool Split(std::string_view record) {
    count_ = 0;
    std::size_t i = 0;
    for (;;) {
      if (count_ == kMax) return false;
      std::string_view& field = views_[count_];
      if (i < record.size() && record[i] == '"') {
        const std::size_t open = ++i;
        bool doubled = false;
        for (;;) {
          const std::size_t q = record.find('"', i);
          if (q == std::string_view::npos) return false;  // no closing quote
          if (q + 1 < record.size() && record[q + 1] == '"') {
            doubled = true;
            i = q + 2;
            continue;
          }
          i = q + 1;
          break;
        }
        field = record.substr(open, i - 1 - open);
        if (doubled) {
          std::string& s = scratch_[count_];
          s.clear();
          for (std::size_t k = 0; k < field.size(); ++k) {
            s += field[k];
            if (field[k] == '"') ++k;
          }
          field = s;
        }
        if (i < record.size() && record[i] != ',') return false;
      } else {
        const std::size_t comma = record.find(',', i);
        const std::size_t end = comma == std::string_view::npos ? record.size() : comma;
        field = record.substr(i, end - i);
        i = end;
      }
      ++count_;
      if (i >= record.size()) return true;
      ++i;  // the comma
    }
  }
  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t i) const { return views_[i]; }

 private:
  static constexpr std::size_t kMax = 8;
  std::string_view views_[kMax];
  std::string scratch_[kMax];
  std::size_t count_ = 0;
};

}  // namespace

// ---- the reader -------------------------------------------------------------------------

struct HistoryCsvReader::State {
  explicit State(TrendHistory& h) : history(h) {}

  TrendHistory& history;
  std::string error;
  bool failed = false;
  bool haveRange = false;
  bool haveColumns = false;
  std::string pvUnitBytes;  // the PV unit as the range line spells it
  std::string pvUnitText;   // and as UTF-8, for messages
  std::string pending;      // text not yet a whole record
  std::size_t scanned = 0;  // bytes of `pending` searched for the record's end
  bool quoted = false;      // an odd number of quotes in pending[0, scanned)
  bool firstLineScanned = false;
  bool startSeen = false;  // whether the text begins with a byte order mark is settled
  bool quoteSeen = false;  // the record so far holds a quote (and so may span lines)
  long lineNumber = 0;      // lines before the current record
  Fields fields;
  // The date part of the last time read, and its day count.
  char lastDate[10] = {};
  std::int64_t lastDays = -1;

  bool Fail(long line, const std::string& why) {
    error = "line " + std::to_string(line) + ": " + why;
    failed = true;
    return false;
  }

  // Takes every whole record out of `pending`.
  bool Records(bool atEnd) {
    std::size_t start = 0;
    const char* base = pending.data();
    // The first quote at or after `quoteFrom` is at `quoteAt` (pending.size(): none), so
    // a file without quotes is searched for them once, not once a line.
    std::size_t quoteFrom = 0;
    std::size_t quoteAt = std::string::npos;
    const auto nextQuote = [&](std::size_t from) {
      if (quoteAt == std::string::npos || from < quoteFrom || from > quoteAt) {
        const void* q = std::memchr(base + from, '"', pending.size() - from);
        quoteAt = q ? static_cast<std::size_t>(static_cast<const char*>(q) - base) : pending.size();
      }
      quoteFrom = from;
      return quoteAt;
    };
    while (!failed) {
      // A record ends at a line feed outside quotes; a remark ('#' but not the range
      // line) at its first line feed, whatever quotes it holds.
      std::size_t pos = start + scanned;
      std::size_t end = std::string::npos;
      while (pos < pending.size()) {
        const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', pending.size() - pos));
        const std::size_t stop = nl ? static_cast<std::size_t>(nl - base) : pending.size();
        for (std::size_t q = nextQuote(pos); q < stop; q = nextQuote(q + 1)) {
          quoted = !quoted;
          quoteSeen = true;
        }
        pos = stop;
        if (!nl) break;
        if (!firstLineScanned) {
          firstLineScanned = true;
          if (IsRemark(std::string_view(base + start, stop - start))) quoted = false;
        }
        if (!quoted) {
          end = stop;
          break;
        }
        ++pos;
      }
      if (end == std::string::npos) {
        if (!atEnd || start == pending.size()) {
          scanned = pending.size() - start;
          break;
        }
        end = pending.size();  // the last record, without a line feed
      }
      std::string_view record(base + start, end - start);
      const long firstLine = lineNumber + 1;
      // Only a quoted field carries line feeds inside a record.
      lineNumber += 1;
      if (quoteSeen) lineNumber += static_cast<long>(std::count(record.begin(), record.end(), '\n'));
      if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
      start = end + 1;
      scanned = 0;
      quoted = false;
      quoteSeen = false;
      firstLineScanned = false;
      if (!Record(record, firstLine)) break;
      if (start >= pending.size()) {
        start = pending.size();
        break;
      }
    }
    pending.erase(0, std::min(start, pending.size()));
    return !failed;
  }

  static bool IsRemark(std::string_view line) {
    if (line.empty() || line[0] != '#') return false;
    line.remove_prefix(1);
    if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
    return !line.starts_with(kRangeTag);
  }

  bool Record(std::string_view line, long at) {
    if (line.empty()) return true;
    if (line[0] == '#') {
      std::string_view rest = line.substr(1);
      if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
      if (!rest.starts_with(kRangeTag)) return true;  // a remark
      if (haveRange) return Fail(at, "a second PV range");
      if (!fields.Split(rest) || fields.size() != 4 || fields[0] != kRangeTag)
        return Fail(at, "the PV range is not \"# pv_range,LOW,HIGH,UNIT\"");
      if (!ParseNumber(fields[1], history.pvLow) || !ParseNumber(fields[2], history.pvHigh))
        return Fail(at, "the PV range is not a pair of numbers");
      pvUnitBytes = fields[3];
      if (!DecodeUnit(pvUnitBytes, history.pvUnit))
        return Fail(at, "the PV unit is neither UTF-8 nor GBK text");
      pvUnitText = Utf8(history.pvUnit);
      if (!HistoryTextKeeps(history.pvUnit))
        return Fail(at, "the PV unit \"" + pvUnitText + "\" has characters a trend file cannot hold");
      haveRange = true;
      return true;
    }
    if (!haveColumns) {
      if (line != kColumns) return Fail(at, std::string("expected the column names \"") + kColumns + "\"");
      haveColumns = true;
      return true;
    }
    if (!haveRange) return Fail(at, "no \"# pv_range\" line before the samples");
    if (!fields.Split(line) || fields.size() != 4)
      return Fail(at, "a sample has four fields: series, time, value, unit");
    TrendSeries* series = nullptr;
    std::string_view unit;
    const std::string_view name = fields[0];
    if (name == kPv) {
      series = &history.pv;
      unit = pvUnitBytes;
    } else if (name == kCurrent) {
      series = &history.current;
      unit = kCurrentUnit;
    } else if (name == kPercent) {
      series = &history.percent;
      unit = kPercentUnit;
    } else {
      return Fail(at, "unknown series \"" + std::string(name) + "\" (pv, current or percent)");
    }
    TrendSample sample;
    if (!Time(fields[1], sample.time))
      return Fail(at, "the time \"" + std::string(fields[1]) +
                          "\" is not YYYY-MM-DDTHH:MM:SSZ in 1970..2106");
    if (!ParseNumber(fields[2], sample.value))
      return Fail(at, "the value \"" + std::string(fields[2]) + "\" is not a number");
    if (fields[3] != unit && !SameUnit(series, fields[3])) {
      QString text;
      const std::string shown = DecodeUnit(fields[3], text) ? Utf8(text) : "(neither UTF-8 nor GBK)";
      return Fail(at, "the unit of a " + std::string(name) + " sample is \"" +
                          (series == &history.pv ? pvUnitText : std::string(unit)) + "\", not \"" +
                          shown + "\"");
    }
    series->push_back(sample);
    return true;
  }

  // A PV unit spelt in the other encoding of the same text.
  bool SameUnit(const TrendSeries* series, std::string_view bytes) const {
    if (series != &history.pv) return false;
    QString text;
    return DecodeUnit(bytes, text) && text == history.pvUnit;
  }

  // ParseIsoUtcTime, with the date's day count kept from the row before.
  bool Time(std::string_view text, std::uint32_t& seconds) {
    if (text.size() == 20 && lastDays >= 0 && std::memcmp(text.data(), lastDate, 10) == 0 &&
        text[10] == 'T' && text[13] == ':' && text[16] == ':' && text[19] == 'Z') {
      unsigned v[3];
      for (int k = 0; k < 3; ++k) {
        const char a = text[11 + 3 * k], b = text[12 + 3 * k];
        if (a < '0' || a > '9' || b < '0' || b > '9') return false;
        v[k] = static_cast<unsigned>((a - '0') * 10 + (b - '0'));
      }
      if (v[0] > 23 || v[1] > 59 || v[2] > 59) return false;
      const std::int64_t total = lastDays * 86400 + v[0] * 3600 + v[1] * 60 + v[2];
      if (total > 0xFFFFFFFFLL) return false;
      seconds = static_cast<std::uint32_t>(total);
      return true;
    }
    if (!ParseIsoUtcTime(text, seconds)) return false;
    std::memcpy(lastDate, text.data(), 10);
    lastDays = seconds / 86400;
    return true;
  }
};

HistoryCsvReader::HistoryCsvReader(TrendHistory& into) : s_(new State(into)) {
  into = TrendHistory{};
}

HistoryCsvReader::~HistoryCsvReader() = default;

void HistoryCsvReader::Reserve(std::size_t rows) {
  try {
    for (TrendSeries* s : {&s_->history.pv, &s_->history.current, &s_->history.percent})
      s->reserve(rows);
  } catch (const std::exception&) {
    // More than the address space allows: the series grow as they go.
  }
}

bool HistoryCsvReader::Feed(const char* data, std::size_t size) {
  if (s_->failed) return false;
  s_->pending.append(data, size);
  // Spreadsheets save UTF-8 with a byte order mark ahead of the text: not part of it.
  if (!s_->startSeen) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    const std::string_view head(s_->pending.data(), std::min(s_->pending.size(), kBom.size()));
    if (head.size() < kBom.size() && kBom.starts_with(head)) return true;  // more to come
    if (head == kBom) s_->pending.erase(0, kBom.size());
    s_->startSeen = true;
  }
  return s_->Records(false);
}

bool HistoryCsvReader::Finish() {
  if (s_->failed) return false;
  s_->startSeen = true;
  if (!s_->Records(true)) return false;
  const long last = s_->lineNumber;
  if (!s_->haveRange) return s_->Fail(last, "no \"# pv_range\" line");
  if (!s_->haveColumns) return s_->Fail(last, std::string("no column names \"") + kColumns + "\"");
  return true;
}

const std::string& HistoryCsvReader::error() const {
  return s_->error;
}

bool HistoryFromCsv(std::string_view text, TrendHistory& history, std::string& error) {
  HistoryCsvReader reader(history);
  // In pieces, as a file arrives: the pieces must not change what is read.
  bool ok = true;
  for (std::size_t at = 0; ok && at < text.size(); at += kBufferSize)
    ok = reader.Feed(text.data() + at, std::min(kBufferSize, text.size() - at));
  ok = ok && reader.Finish();
  error = reader.error();
  return ok;
}

// ---- times and the writer ---------------------------------------------------------------

std::string IsoUtcTime(std::uint32_t seconds) {
  TimeText t;
  return std::string(t.Of(seconds), TimeText::kSize);
}

bool ParseIsoUtcTime(std::string_view text, std::uint32_t& seconds) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  auto digits = [&text](std::size_t at, std::size_t n, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned y, mo, d, h, mi, s;
  if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) ||
      !digits(14, 2, mi) || !digits(17, 2, s)) {
    return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
  // The day must exist in its month: a round trip through the day count tells.
  const std::int64_t days = DaysFromCivil(y, mo, d);
  std::int64_t y2;
  unsigned m2, d2;
  CivilFromDays(days, y2, m2, d2);
  if (y2 != static_cast<std::int64_t>(y) || m2 != mo || d2 != d) return false;
  const std::int64_t total = days * 86400 + h * 3600 + mi * 60 + s;
  if (total < 0 || total > 0xFFFFFFFFLL) return false;
  seconds = static_cast<std::uint32_t>(total);
  return true;
}

struct HistoryCsvWriter::State {
  State(const CsvSink& sink, std::size_t expected) : out(sink, expected) {}
  Out out;
  std::unique_ptr<SeriesRows> rows[3];
  int next = 0;  // series not to come before this one
  bool ok = true;
};

HistoryCsvWriter::HistoryCsvWriter(const CsvSink& sink, std::size_t expected)
    : s_(new State(sink, expected)) {}
HistoryCsvWriter::~HistoryCsvWriter() = default;

bool HistoryCsvWriter::Begin(double pvLow, double pvHigh, const QString& pvUnit) {
  const std::string unit = Utf8(pvUnit);
  s_->rows[0] = std::make_unique<SeriesRows>(kPv, unit);
  s_->rows[1] = std::make_unique<SeriesRows>(kCurrent, kCurrentUnit);
  s_->rows[2] = std::make_unique<SeriesRows>(kPercent, kPercentUnit);
  char range[100];
  char* p = std::copy_n("# pv_range,", 11, range);
  p = PutNumber(p, pvLow);
  *p++ = ',';
  p = PutNumber(p, pvHigh);
  *p++ = ',';
  Out& out = s_->out;
  return s_->ok = out.Put({range, static_cast<std::size_t>(p - range)}) && out.Put(Field(unit)) &&
                  out.Put("\n") && out.Put(kColumns) && out.Put("\n");
}

bool HistoryCsvWriter::Samples(int which, const TrendSample* samples, std::size_t count) {
  if (!s_->ok || which < s_->next || which > 2 || !s_->rows[which]) return s_->ok = false;
  s_->next = which;
  return s_->ok = s_->rows[which]->Put(s_->out, samples, count);
}

bool HistoryCsvWriter::Finish() {
  return s_->ok = s_->ok && s_->out.Flush();
}

bool WriteHistoryCsv(const TrendHistory& h, const CsvSink& sink) {
  // A row is about 50 bytes besides its unit; the buffer need not be larger than the text.
  const std::size_t rows = h.pv.size() + h.current.size() + h.percent.size();
  const std::size_t unit = static_cast<std::size_t>(h.pvUnit.size()) * 3 + 3;
  HistoryCsvWriter w(sink, 200 + 2 * unit + rows * (64 + unit));
  return w.Begin(h.pvLow, h.pvHigh, h.pvUnit) && w.Samples(0, h.pv.data(), h.pv.size()) &&
         w.Samples(1, h.current.data(), h.current.size()) &&
         w.Samples(2, h.percent.data(), h.percent.size()) && w.Finish();
}

std::string HistoryToCsv(const TrendHistory& history) {
  std::string text;
  WriteHistoryCsv(history, [&text](const char* data, std::size_t size) {
    text.append(data, size);
    return true;
  });
  return text;
}
