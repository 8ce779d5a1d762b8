#include "EditListStore.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QHash>
#include <algorithm>
#include <charconv>
#include <numeric>
#include <string>

namespace editlist {

namespace {
constexpr std::uint32_t kChunkChars = 1u << 20;  // 2 MiB chunks
bool IsDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}
}  // namespace

bool IsNumericText(QStringView s) {
  for (QChar c : s) {
    if (!IsDigit(c) && c != u'.' && c != u'-') return false;
  }
  return true;
}

bool IsDateText(QStringView s) {
  if (s.size() != 10) return false;
  for (int i = 0; i < 10; ++i) {
    const bool slash = i == 2 || i == 5;
    if (slash ? s[i] != u'/' : !IsDigit(s[i])) return false;
  }
  return true;
}

Kind KindOf(QStringView s) {
  if (IsNumericText(s)) return Kind::Numeric;
  if (IsDateText(s)) return Kind::Date;
  return Kind::Text;
}

double LeadingNumber(QStringView s) {
  // atof: skip white space, an optional sign, then the longest decimal number.
  qsizetype i = 0;
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  std::string buf;
  buf.reserve(32);
  for (; i < s.size() && buf.size() < 64; ++i) {
    const char16_t c = s[i].unicode();
    if (c >= 0x80) break;
    buf.push_back(char(c));
  }
  const char* b = buf.data();
  const char* e = b + buf.size();
  bool neg = false;
  if (b != e && (*b == '+' || *b == '-')) {
    neg = *b == '-';
    ++b;
  }
  if (b != e && (*b == '+' || *b == '-')) return 0.0;
  double v = 0.0;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return 0.0;
  return neg ? -v : v;
}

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
  return (y * 1000 + (m + 100)) * 1000 + (d + 100);
}

Store::Store() = default;
Store::~Store() = default;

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
  const Ref ref{std::uint32_t(chunks_.size() - 1), c.used};
  c.used += std::uint32_t(need);
  stored_ += need;
  return ref;
}

void Store::AddRowFront(std::span<const QStringView> texts) {
  records_.push_back(Append(texts));
  order_.push_front(std::uint32_t(records_.size() - 1));
}

const char16_t* Store::RecordPtr(std::uint32_t rec) const {
  const Ref r = records_[rec];
  return chunks_[r.chunk].data.get() + r.pos;
}

int Store::CellCount(int row) const {
  if (row < 0 || row >= rowCount()) return 0;
  return int(*RecordPtr(order_[std::size_t(row)]));
}

QStringView Store::Cell(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0) return {};
  const char16_t* p = RecordPtr(order_[std::size_t(row)]);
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

bool Store::SetCell(int row, int column, QStringView text) {
  if (row < 0 || row >= rowCount() || column < 0) return false;
  const std::uint32_t rec = order_[std::size_t(row)];
  const int n = std::max(CellCount(row), column + 1);
  std::vector<QString> copies;  // the old record may move when the arena grows
  copies.reserve(std::size_t(n));
  std::size_t oldLen = 1;
  for (int c = 0; c < n; ++c) {
    const QStringView cell = c == column ? text : Cell(row, c);
    copies.emplace_back(cell.toString());
    if (c < CellCount(row)) oldLen += std::size_t(Cell(row, c).size()) + 1;
  }
  std::vector<QStringView> views(copies.begin(), copies.end());
  records_[rec] = Append(views);
  wasted_ += oldLen;
  if (wasted_ > (1u << 22) && wasted_ * 2 > stored_) Compact();
  return true;
}

void Store::Compact() {
  std::vector<Chunk> old;
  old.swap(chunks_);
  std::vector<Ref> oldRecords = records_;
  stored_ = 0;
  wasted_ = 0;
  std::vector<QStringView> views;
  for (std::size_t rec = 0; rec < records_.size(); ++rec) {
    const char16_t* p = old[oldRecords[rec].chunk].data.get() + oldRecords[rec].pos;
    const int n = int(*p++);
    views.clear();
    for (int c = 0; c < n; ++c) {
      const char16_t* e = p;
      while (*e) ++e;
      views.emplace_back(p, e - p);
      p = e + 1;
    }
    records_[rec] = Append(views);
  }
}

void Store::Clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  records_.clear();
  records_.shrink_to_fit();
  order_.clear();
  order_.shrink_to_fit();
  wasted_ = 0;
  stored_ = 0;
}

std::vector<int> Store::Sort(int column, bool ascending) {
  const int n = rowCount();
  // Per row, computed once: the kind its text chooses and the keys of all three
  // comparisons (the kind is chosen by row A's text; B is converted the same way).
  struct Key {
    double number;
    std::int64_t date;
    std::int32_t rank;  // collation rank of the text
    Kind kind;
  };
  std::vector<Key> keys(static_cast<std::size_t>(n));
  // Only the conversions some row's kind calls for are made, for every row (the kind of
  // row A decides how B is read).
  bool anyNumeric = false, anyDate = false, anyText = false;
  for (int r = 0; r < n; ++r) {
    Key& k = keys[std::size_t(r)];
    k.kind = KindOf(Cell(r, column));
    k.number = 0;
    k.date = 0;
    k.rank = 0;
    anyNumeric = anyNumeric || k.kind == Kind::Numeric;
    anyDate = anyDate || k.kind == Kind::Date;
    anyText = anyText || k.kind == Kind::Text;
  }
  if (anyNumeric || anyDate) {
    for (int r = 0; r < n; ++r) {
      const QStringView t = Cell(r, column);
      Key& k = keys[std::size_t(r)];
      if (anyNumeric) k.number = LeadingNumber(t);
      if (anyDate) k.date = DateKey(t);
    }
  }
  if (anyText) {
    // Locale-aware, case-sensitive comparison: the collation is done once per distinct
    // text (sort keys), and rows then compare ranks.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    QHash<QStringView, std::int32_t> distinct;
    std::vector<QStringView> texts;
    std::vector<std::int32_t> ofRow(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
      const QStringView t = Cell(r, column);
      auto it = distinct.constFind(t);
      if (it == distinct.constEnd()) {
        it = distinct.insert(t, std::int32_t(texts.size()));
        texts.push_back(t);
      }
      ofRow[std::size_t(r)] = *it;
    }
    std::vector<QCollatorSortKey> sortKeys;
    sortKeys.reserve(texts.size());
    for (QStringView t : texts) sortKeys.push_back(collator.sortKey(t.toString()));
    std::vector<std::int32_t> idx(texts.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](std::int32_t a, std::int32_t b) {
      return sortKeys[std::size_t(a)].compare(sortKeys[std::size_t(b)]) < 0;
    });
    std::vector<std::int32_t> rank(texts.size());
    std::int32_t current = 0;
    for (std::size_t i = 0; i < idx.size(); ++i) {
      if (i > 0 && sortKeys[std::size_t(idx[i - 1])].compare(sortKeys[std::size_t(idx[i])]) != 0) {
        ++current;
      }
      rank[std::size_t(idx[i])] = current;
    }
    for (int r = 0; r < n; ++r)
      keys[std::size_t(r)].rank = rank[std::size_t(ofRow[std::size_t(r)])];
  }

  auto cmp = [&](const Key& a, const Key& b) -> int {
    switch (a.kind) {
      case Kind::Numeric:
        return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
      case Kind::Date:
        return a.date < b.date ? -1 : (a.date > b.date ? 1 : 0);
      case Kind::Text:
      default:
        return a.rank < b.rank ? -1 : (a.rank > b.rank ? 1 : 0);
    }
  };
  std::vector<int> perm(static_cast<std::size_t>(n));
  std::iota(perm.begin(), perm.end(), 0);
  // stable_sort stays within bounds even for a column whose mixed kinds make the
  // comparison inconsistent.
  std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
    const int c = cmp(keys[std::size_t(a)], keys[std::size_t(b)]);
    return ascending ? c < 0 : c > 0;
  });
  std::deque<std::uint32_t> newOrder;
  for (int oldRow : perm) newOrder.push_back(order_[std::size_t(oldRow)]);
  order_.swap(newOrder);
  return perm;
}

std::size_t Store::MemoryBytes() const {
  std::size_t bytes = records_.capacity() * sizeof(Ref) + order_.size() * sizeof(std::uint32_t) +
                      chunks_.capacity() * sizeof(Chunk);
  for (const Chunk& c : chunks_) bytes += std::size_t(c.size) * sizeof(char16_t);
  return bytes;
}

}  // namespace editlist
