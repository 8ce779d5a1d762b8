/*
 * Stores the rows of an editable list as 32-bit entries, kept bottom row first so that a new top
 * row is an append. The top three bits of an entry name a slot: 0 to 2 are the owner's series, 3
 * to 5 are samples taken over by KeepSamples, and 7 is a text record. The low 29 bits are an
 * index. Text records are copied into a chunked char16_t arena, while Text formats the cells of
 * sample rows on demand. Edited cells sit in a hash keyed by entry and column, so they stay with
 * their row when Sort reorders rows_ and are rekeyed when KeepSamples moves rows to another slot.
 * SetSamples clears everything, so it must come before AddSampleFront and KeepSamples.
 */
#include "EditListStore.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <algorithm>
#include <charconv>
#include <numeric>
#include <string>
#include <utility>

#include "LargeBuffer.h"

namespace editlist {

namespace {
// The size is counted in char16_t units; a record larger than this gets a chunk of exactly its own
// size.
constexpr std::uint32_t kChunkChars = 1u << 20;  // 2 MiB chunks
bool IsDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}
}  // namespace

// Accepts any mix of digits, dots and minus signs, such as "1-2" or "..", and also the empty text;
// LeadingNumber then decides the value.
bool IsNumericText(QStringView s) {
  for (QChar c : s) {
    if (!IsDigit(c) && c != u'.' && c != u'-') return false;
  }
  return true;
}

// Only the shape is checked, so "99/99/0000" passes as a date.
bool IsDateText(QStringView s) {
  if (s.size() != 10) return false;
  for (int i = 0; i < 10; ++i) {
    const bool slash = i == 2 || i == 5;
    if (slash ? s[i] != u'/' : !IsDigit(s[i])) return false;
  }
  return true;
}

// Numeric is tested first, and an empty text is Numeric. A date text contains slashes, so it can
// never also be numeric.
Kind KindOf(QStringView s) {
  if (IsNumericText(s)) return Kind::Numeric;
  if (IsDateText(s)) return Kind::Date;
  return Kind::Text;
}

// Copies at most 64 characters into a char buffer, stopping at the first non-ASCII one. The sign
// is taken off by hand, and a second sign yields 0. Example: " -12.5kg" skips the space, notes the
// minus, parses 12.5 and returns -12.5.
double LeadingNumber(QStringView s) {
  // atof: skip white space, an optional sign, then the longest decimal number.
  qsizetype i = 0;
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  char buf[64];
  std::size_t used = 0;
  for (; i < s.size() && used < sizeof buf; ++i) {
    const char16_t c = s[i].unicode();
    if (c >= 0x80) break;
    buf[used++] = char(c);
  }
  const char* b = buf;
  const char* e = b + used;
  bool neg = false;
  if (b != e && (*b == '+' || *b == '-')) {
    neg = *b == '-';
    ++b;
  }
  // A sign right after the first one, as in "+-3" or "--3", gives 0.
  if (b != e && (*b == '+' || *b == '-')) return 0.0;
  double v = 0.0;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return 0.0;
  return neg ? -v : v;
}

// Only plain spaces are skipped before the optional sign, then decimal digits are read up to the
// first other character. "3/" gives 3, and a start past the end gives 0.
int LeadingInt(QStringView s, int from, int len) {
  if (from >= s.size()) return 0;
  QStringView part = s.mid(from, std::min<qsizetype>(len, s.size() - from));
  qsizetype i = 0;
  while (i < part.size() && part[i] == u' ') ++i;
  bool neg = false;
  if (i < part.size() && (part[i] == u'-' || part[i] == u'+')) neg = part[i++] == u'-';
  int v = 0;
  for (; i < part.size() && IsDigit(part[i]); ++i) v = v * 10 + (part[i].unicode() - u'0');
  return neg ? -v : v;
}

std::int64_t DateKey(QStringView s) {
  // characters 7 to 10 (year), then 4 and 5 (month), then 1 and 2 (day)
  const std::int64_t y = LeadingInt(s, 6, 4), m = LeadingInt(s, 3, 2), d = LeadingInt(s, 0, 2);
  // Adding 100 to month and day keeps each one at three digits, so the key orders by year, then
  // month, then day. Example: "03/11/2024" gives (2024 * 1000 + 111) * 1000 + 103 = 2024111103.
  return (y * 1000 + (m + 100)) * 1000 + (d + 100);
}

namespace {

// Writes the last two decimal digits of a non-negative v, so 7 becomes "07".
void PutTwo(char16_t* out, int v) {
  out[0] = char16_t(u'0' + v / 10 % 10);
  out[1] = char16_t(u'0' + v % 10);
}

}  // namespace

Store::Store() = default;
Store::~Store() = default;

// A record is one char16_t holding the number of texts, then each text followed by a 0 terminator;
// texts "ab" and "c" need 1 + 3 + 2 = 6 characters. The record goes into the last chunk when it
// fits, else into a new chunk, and space left in earlier chunks is not reused. Returns the chunk
// number and the offset of the count.
Store::Ref Store::Append(std::span<const QStringView> texts) {
  std::size_t need = 1;
  for (QStringView t : texts) need += std::size_t(t.size()) + 1;
  if (chunks_.empty() || chunks_.back().size - chunks_.back().used < need) {
    Chunk c;
    c.size = std::uint32_t(std::max<std::size_t>(kChunkChars, need));
    c.data.reset(new char16_t[c.size]);
    chunks_.push_back(std::move(c));
  }
  Chunk& c = chunks_.back();
  char16_t* p = c.data.get() + c.used;
  *p++ = char16_t(texts.size());
  for (QStringView t : texts) {
    std::copy_n(reinterpret_cast<const char16_t*>(t.utf16()), t.size(), p);
    p += t.size();
    *p++ = 0;
  }
  // The offset is taken before used advances, so the Ref points at the record's count.
  const Ref ref{std::uint32_t(chunks_.size() - 1), c.used};
  c.used += std::uint32_t(need);
  return ref;
}

// rows_ is bottom row first, so appending makes the new record row 0. Its entry is slot 7 with the
// record's number.
void Store::AddRowFront(std::span<const QStringView> texts) {
  records_.push_back(Append(texts));
  rows_.push_back((kTextSlot << kIndexBits) | std::uint32_t(records_.size() - 1));
}

// Clear runs first, so text rows, kept samples and edits are all dropped. Only the first three
// series are used, each limited to kIndexMask + 1 samples. Series 0 is pushed first, in index
// order, so the last sample of the last shown series ends up as row 0.
void Store::SetSamples(std::span<const SampleSeries> series, SecondOfDayFn secondOfDay) {
  Clear();
  secondOfDay_ = secondOfDay;
  std::size_t total = 0;
  for (std::size_t k = 0; k < series.size() && k < 3; ++k) {
    slots_[k].series = series[k].series;
    slots_[k].unit = series[k].unit;
    slots_[k].unitKind = KindOf(series[k].unit);
    if (series[k].series) total += std::min<std::size_t>(series[k].series->size(), kIndexMask + 1);
  }
  // total counts exactly the entries pushed below, so rows_ grows only once.
  largebuf::Reserve(rows_, total);
  for (std::uint32_t k = 0; k < 3; ++k) {
    if (!slots_[k].series) continue;
    const std::size_t n = std::min<std::size_t>(slots_[k].series->size(), kIndexMask + 1);
    for (std::size_t i = 0; i < n; ++i) rows_.push_back((k << kIndexBits) | std::uint32_t(i));
  }
}

// index is not checked against the series' length; Text and TimeOf give empty text and time 0 for
// an index past the end.
bool Store::AddSampleFront(int which, std::size_t index, QStringView unit) {
  if (which < 0 || which > 2 || !slots_[which].series || index > kIndexMask ||
      slots_[which].unit != unit) {
    return false;
  }
  rows_.push_back((std::uint32_t(which) << kIndexBits) | std::uint32_t(index));
  return true;
}

// Handles each k whose slot shows exactly series[k], in one of three ways. The first time, its
// samples are swapped into kept_[k]. Later, with the same unit and room within 29 bits of index,
// they are appended after the samples already kept, with base as their offset. Otherwise each of
// its rows becomes a text record of its three cells. The rows of slot k are then rewritten to slot
// 3 + k or 7, and their edits follow them to the new keys.
void Store::KeepSamples(std::span<TrendSeries* const> series) {
  for (std::uint32_t k = 0; k < 3 && k < series.size(); ++k) {
    Slot& slot = slots_[k];
    if (!slot.series || slot.series != series[k] || series[k]->empty()) continue;
    Slot& kept = slots_[3 + k];
    std::uint32_t base = 0;
    bool asText = false;
    if (kept_[k].empty()) {
      kept_[k].swap(*series[k]);  // the samples move over; nothing is copied
      kept.unit = slot.unit;
      kept.unitKind = slot.unitKind;
    } else if (kept.unit == slot.unit && kept_[k].size() + series[k]->size() <= kIndexMask + 1) {
      base = std::uint32_t(kept_[k].size());
      kept_[k].insert(kept_[k].end(), series[k]->begin(), series[k]->end());
    } else {
      asText = true;  // a unit of its own: these rows become texts
    }
    kept.series = &kept_[k];
    // New keys are gathered apart and merged after the loop, so edits_ is only erased from while
    // the rows are walked.
    QHash<std::uint64_t, QString> edits;
    for (std::uint32_t& e : rows_) {
      if (SlotOf(e) != k) continue;
      const std::uint32_t old = e;
      if (asText) {
        // Text still reads the samples through slot k here, because series[k] keeps them until it
        // is cleared after the loop.
        char16_t time[kTextBuffer], value[kTextBuffer];
        const QStringView texts[3] = {Text(e, 0, time), Text(e, 1, value), slot.unit};
        records_.push_back(Append(texts));
        e = (kTextSlot << kIndexBits) | std::uint32_t(records_.size() - 1);
      } else {
        // Example: with 100 samples already kept, sample 5 of slot 1 becomes index 105 of slot 4.
        e = ((3 + k) << kIndexBits) | (IndexOf(e) + base);
      }
      // Only the edits of columns 0 to 2 are looked up under the old entry.
      for (int c = 0; c < 3 && !edits_.isEmpty(); ++c) {
        auto it = edits_.find(std::uint64_t(old) << 8 | unsigned(c));
        if (it == edits_.end()) continue;
        edits.insert(std::uint64_t(e) << 8 | unsigned(c), *it);
        edits_.erase(it);
      }
    }
    edits_.insert(edits);
    // The samples now live in the text records, so the series is emptied.
    if (asText) series[k]->clear();
  }
}

// Text rows fall on slot 7, whose series is null, so they read as time 0.
std::uint32_t Store::TimeOf(std::uint32_t entry) const {
  const Slot& slot = slots_[SlotOf(entry)];
  const std::uint32_t i = IndexOf(entry);
  if (!slot.series || i >= slot.series->size()) return 0;
  return (*slot.series)[i].time;
}

int Store::SecondOfDay(std::uint32_t entry) const {
  const Slot& slot = slots_[SlotOf(entry)];
  const std::uint32_t i = IndexOf(entry);
  if (!slot.series || i >= slot.series->size() || !secondOfDay_) return 0;
  return secondOfDay_((*slot.series)[i].time);
}

// Walks past one 0 terminator per skipped column: for record 2,'a','b',0,'c',0, column 1 yields
// "c". A column at or past the stored count gives empty text.
QStringView Store::RecordCell(std::uint32_t record, int column) const {
  if (record >= records_.size() || column < 0) return {};
  const Ref r = records_[record];
  const char16_t* p = chunks_[r.chunk].data.get() + r.pos;
  const int n = int(*p++);
  if (column >= n) return {};
  for (int c = 0; c < column; ++c) {
    while (*p) ++p;
    ++p;
  }
  const char16_t* e = p;
  while (*e) ++e;
  return QStringView(p, e - p);
}

// Column 0 writes "HH:MM:SS" from secondOfDay_, or "00:00:00" without it. Column 1 writes the
// value with three decimals, so 12.5 gives "12.500", or empty text when it needs more than
// kTextBuffer characters. Column 2 is a view of the slot's unit string. The result may point into
// buffer, so it must be used before buffer is written again.
QStringView Store::Text(std::uint32_t entry, int column, char16_t* buffer) const {
  const std::uint32_t slotNumber = SlotOf(entry);
  if (slotNumber == kTextSlot) return RecordCell(IndexOf(entry), column);
  const Slot& slot = slots_[slotNumber];
  const std::uint32_t i = IndexOf(entry);
  if (!slot.series || i >= slot.series->size()) return {};
  const TrendSample& s = (*slot.series)[i];
  switch (column) {
    case 0: {
      const int sec = secondOfDay_ ? secondOfDay_(s.time) : 0;
      PutTwo(buffer, sec / 3600);
      buffer[2] = u':';
      PutTwo(buffer + 3, sec / 60 % 60);
      buffer[5] = u':';
      PutTwo(buffer + 6, sec % 60);
      return QStringView(buffer, 8);
    }
    case 1: {
      char digits[kTextBuffer];
      const auto r = std::to_chars(digits, digits + sizeof digits, s.value,
                                   std::chars_format::fixed, 3);
      const int n = r.ec == std::errc() ? int(r.ptr - digits) : 0;
      for (int k = 0; k < n; ++k) buffer[k] = char16_t(digits[k]);
      return QStringView(buffer, n);
    }
    case 2:
      return slot.unit;
    default:
      return {};
  }
}

// Sample rows always have three cells; a text row has the count stored at the head of its record.
int Store::CellCount(int row) const {
  if (row < 0 || row >= rowCount()) return 0;
  const std::uint32_t e = EntryOf(row);
  if (SlotOf(e) != kTextSlot) return 3;
  const Ref r = records_[IndexOf(e)];
  return int(chunks_[r.chunk].data[r.pos]);
}

// An edited text wins over the stored or formatted one.
QString Store::Cell(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0) return {};
  const std::uint32_t e = EntryOf(row);
  if (!edits_.isEmpty()) {
    auto it = edits_.constFind(std::uint64_t(e) << 8 | unsigned(column & 0xFF));
    if (it != edits_.constEnd()) return *it;
  }
  char16_t buffer[kTextBuffer];
  return Text(e, column, buffer).toString();
}

// The column must fit the key's low 8 bits. The key holds the row's entry rather than its
// position, so the edit stays with the row through Sort.
bool Store::SetCell(int row, int column, QStringView text) {
  if (row < 0 || row >= rowCount() || column < 0 || column > 0xFF) return false;
  edits_.insert(std::uint64_t(EntryOf(row)) << 8 | unsigned(column), text.toString());
  return true;
}

// shrink_to_fit, squeeze and swapping with empty series give the memory back, not just the sizes;
// secondOfDay_ is left as it was.
void Store::Clear() {
  rows_.clear();
  rows_.shrink_to_fit();
  for (Slot& s : slots_) s = Slot{};
  for (TrendSeries& k : kept_) TrendSeries().swap(k);
  chunks_.clear();
  chunks_.shrink_to_fit();
  records_.clear();
  records_.shrink_to_fit();
  edits_.clear();
  edits_.squeeze();
}

// Every row a sample and no edited time: the rows go in the order of their samples'
// times, date and time together, so that the newest sample of a recording of several days
// comes first and a 23:59 of one day never sits beside the 23:59 of another. A stable
// radix sort on the 32-bit time, in two passes of 16 bits, keeps rows of the same second
// in their order without making a single text.
bool Store::SortByTime(int column, bool ascending, std::vector<std::uint32_t>& out,
                       bool entries) const {
  // Applies only to column 0 with a time function set, no edited cell in column 0 and no text row.
  // Otherwise it returns false and the caller compares texts.
  if (column != 0 || !secondOfDay_) return false;
  for (auto it = edits_.constBegin(); it != edits_.constEnd(); ++it)
    if ((it.key() & 0xFF) == 0) return false;
  for (std::uint32_t e : rows_)
    if (SlotOf(e) == kTextSlot) return false;
  const std::size_t n = rows_.size();
  // The key of every row: row r of the list is rows_[n - 1 - r].
  largebuf::Scratch<std::uint32_t> key(n);
  for (std::size_t r = 0; r < n; ++r) {
    // The key is the full 32-bit time, not the shown second of day, so days never mix. ~t reverses
    // the order for descending while the sort itself stays ascending and stable.
    const std::uint32_t t = TimeOf(rows_[n - 1 - r]);
    key[r] = ascending ? t : ~t;
  }
  largebuf::Scratch<std::uint32_t> first(n);
  largebuf::Scratch<std::uint32_t> second(n);
  std::uint32_t* a = first.data();
  std::uint32_t* b = second.data();
  for (std::size_t r = 0; r < n; ++r) a[r] = std::uint32_t(r);
  // One counter per 16-bit digit value, giving 65536 buckets.
  std::vector<std::uint32_t> start(1u << 16);
  // Least significant digit first: after the high pass, rows are ordered by the whole time, and
  // ties keep the order of the low pass and hence the original order.
  for (int shift : {0, 16}) {
    std::fill(start.begin(), start.end(), 0u);
    for (std::size_t i = 0; i < n; ++i) ++start[(key[a[i]] >> shift) & 0xFFFF];
    // Turns counts into starting positions: counts 2, 0, 3 become starts 0, 2, 2.
    std::uint32_t at = 0;
    for (std::uint32_t& s : start) {
      const std::uint32_t count = s;
      s = at;
      at += count;
    }
    for (std::size_t i = 0; i < n; ++i) b[start[(key[a[i]] >> shift) & 0xFFFF]++] = a[i];
    // After the two passes, the swaps leave the sorted rows in a.
    std::swap(a, b);
  }
  largebuf::Reserve(out, n);
  out.resize(n);
  if (entries) {
    // Bottom row first, as the rows are kept.
    for (std::size_t r = 0; r < n; ++r) out[n - 1 - r] = rows_[n - 1 - a[r]];
  } else {
    // These are list row indices: new row r came from old row a[r].
    for (std::size_t r = 0; r < n; ++r) out[r] = a[r];
  }
  return true;
}

// Without moved, the time sort writes entries straight into rows_. With moved, both paths yield
// order, mapping new list row to old list row, which is then turned into entries.
void Store::Sort(int column, bool ascending, std::vector<int>* moved) {
  const std::size_t n = rows_.size();
  std::vector<std::uint32_t> order;  // new row -> old row
  if (!moved && SortByTime(column, ascending, order, true)) {
    rows_.swap(order);  // sorted entries straight away
    return;
  }
  if (!SortByTime(column, ascending, order, false)) {
    char16_t buffer[kTextBuffer];
    // Reads list row r through rows_ bottom first, preferring an edited text. A formatted sample
    // text lives in the shared buffer, so each result is used before the next call.
    auto text = [&](std::size_t row) -> QStringView {
      const std::uint32_t e = rows_[n - 1 - row];
      if (!edits_.isEmpty()) {
        auto it = edits_.constFind(std::uint64_t(e) << 8 | unsigned(column & 0xFF));
        if (it != edits_.constEnd()) return *it;
      }
      return Text(e, column, buffer);
    };
    // The kind each row's text chooses; only row A's kind decides how A and B compare.
    std::vector<Kind> kinds(n);
    // Notes which kinds occur; with at most one kind the column is uniform.
    bool any[3] = {false, false, false};
    for (std::size_t r = 0; r < n; ++r) {
      kinds[r] = KindOf(text(r));
      any[int(kinds[r])] = true;
    }
    const bool uniform = int(any[0]) + int(any[1]) + int(any[2]) <= 1;
    // The keys some row's kind calls for, for every row.
    std::vector<double> numbers(any[int(Kind::Numeric)] ? n : 0);
    std::vector<std::int64_t> dates(any[int(Kind::Date)] ? n : 0);
    std::vector<std::int32_t> ranks(any[int(Kind::Text)] ? n : 0);
    // With only text rows this loop does not run.
    for (std::size_t r = 0; r < n && (!numbers.empty() || !dates.empty()); ++r) {
      const QStringView t = text(r);
      if (!numbers.empty()) numbers[r] = LeadingNumber(t);
      if (!dates.empty()) dates[r] = DateKey(t);
    }
    if (!ranks.empty()) {
      // Locale-aware, case-sensitive comparison, made once per distinct text.
      QHash<QString, std::int32_t> distinct;
      std::vector<QString> texts;
      for (std::size_t r = 0; r < n; ++r) {
        const QString t = text(r).toString();
        auto it = distinct.constFind(t);
        if (it == distinct.constEnd()) {
          it = distinct.insert(t, std::int32_t(texts.size()));
          texts.push_back(t);
        }
        ranks[r] = *it;
      }
      QCollator collator;
      collator.setCaseSensitivity(Qt::CaseSensitive);
      std::vector<QCollatorSortKey> sortKeys;
      sortKeys.reserve(texts.size());
      for (const QString& t : texts) sortKeys.push_back(collator.sortKey(t));
      std::vector<std::int32_t> idx(texts.size());
      std::iota(idx.begin(), idx.end(), 0);
      // Sorting the distinct texts by sort key and numbering them densely, with equal keys sharing
      // a rank, lets rows compare by integer: "b", "a", "b" get ranks 1, 0, 1.
      std::stable_sort(idx.begin(), idx.end(), [&](std::int32_t a, std::int32_t b) {
        return sortKeys[std::size_t(a)].compare(sortKeys[std::size_t(b)]) < 0;
      });
      std::vector<std::int32_t> rank(texts.size());
      std::int32_t current = 0;
      for (std::size_t i = 0; i < idx.size(); ++i) {
        if (i > 0 && sortKeys[std::size_t(idx[i - 1])].compare(sortKeys[std::size_t(idx[i])]) != 0)
          ++current;
        rank[std::size_t(idx[i])] = current;
      }
      for (std::int32_t& r : ranks) r = rank[std::size_t(r)];
    }
    // Only a's kind picks the key, so a numeric row compared with a text row uses both rows'
    // numbers.
    auto cmp = [&](std::uint32_t a, std::uint32_t b) -> int {
      switch (kinds[a]) {
        case Kind::Numeric:
          return numbers[a] < numbers[b] ? -1 : (numbers[a] > numbers[b] ? 1 : 0);
        case Kind::Date:
          return dates[a] < dates[b] ? -1 : (dates[a] > dates[b] ? 1 : 0);
        case Kind::Text:
        default:
          return ranks[a] < ranks[b] ? -1 : (ranks[a] > ranks[b] ? 1 : 0);
      }
    };
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
    // stable_sort stays within bounds even for a column whose mixed kinds make the
    // comparison inconsistent.
    if (uniform && !numbers.empty()) {
      if (ascending)
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return numbers[a] < numbers[b]; });
      else
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return numbers[a] > numbers[b]; });
    } else {
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = cmp(a, b);
        return ascending ? c < 0 : c > 0;
      });
    }
  }
  std::vector<std::uint32_t> sorted;
  largebuf::Reserve(sorted, n);
  sorted.resize(n);
  // Converts the order to entries: new row r takes the entry of old row order[r], stored at n - 1
  // - r to keep the bottom row first.
  for (std::size_t r = 0; r < n; ++r) sorted[n - 1 - r] = rows_[n - 1 - order[r]];
  rows_.swap(sorted);
  if (moved) moved->assign(order.begin(), order.end());
}

// Gives an estimate: the vectors' capacities, whole chunk sizes however full they are, the kept
// samples' capacity, and each edit as 64 bytes plus two per character.
std::size_t Store::MemoryBytes() const {
  std::size_t bytes = rows_.capacity() * sizeof(std::uint32_t) + records_.capacity() * sizeof(Ref) +
                      chunks_.capacity() * sizeof(Chunk);
  for (const Chunk& c : chunks_) bytes += std::size_t(c.size) * sizeof(char16_t);
  for (const TrendSeries& k : kept_) bytes += k.capacity() * sizeof(TrendSample);
  for (auto it = edits_.constBegin(); it != edits_.constEnd(); ++it)
    bytes += 64 + std::size_t(it.value().size()) * 2;
  return bytes;
}

}  // namespace editlist
