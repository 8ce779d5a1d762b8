// Row storage and sorting of CEditListCtrl, without any widget.
//
// A row is one 32-bit entry: either a sample of one of the owner's three series (the
// series and the sample's index), whose texts are made when the row is shown, or a
// record of copied texts in a chunked arena (rows added with texts). The entries are
// kept bottom row first, so that adding a row at the top is an append. An edited cell
// is kept beside the rows, keyed by the row's entry, so it moves with its row.
#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "TrendSample.h"

namespace editlist {

// The kind of comparison a text chooses (Row comparison, steps 1 to 3).
enum class Kind : std::uint8_t { Numeric, Date, Text };

// Every character a digit, "." or "-"; the empty text counts as numeric.
bool IsNumericText(QStringView s);
// Exactly 10 characters: digit, digit, "/", digit, digit, "/", four digits.
bool IsDateText(QStringView s);
Kind KindOf(QStringView s);
// The standard conversion (atof): the leading number, 0 when there is none.
double LeadingNumber(QStringView s);
// atoi of characters [from, from + len) (missing characters count as absent).
int LeadingInt(QStringView s, int from, int len);
// Year, month, day of a day/month/year text as one comparable key.
std::int64_t DateKey(QStringView s);

// Local second of the day (0..86399) of a time in seconds since 1970.
using SecondOfDayFn = int (*)(std::uint32_t);

// The three columns of a sample row: "HH:MM:SS" of the local time, the value with three
// decimals, the unit of its series.
struct SampleSeries {
  const TrendSeries* series = nullptr;
  QString unit;
};

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int rowCount() const { return int(rows_.size()); }
  // Adds a row at position 0 holding copies of `texts`. O(1) amortised.
  void AddRowFront(std::span<const QStringView> texts);

  // Shows samples of `series` (three of them, at most 2^29 samples each) with local times
  // from `secondOfDay`; replaces every row. The rows are those of adding, oldest first, every
  // sample of the first, then the second, then the third series at the top.
  void SetSamples(std::span<const SampleSeries> series, SecondOfDayFn secondOfDay);
  // Adds sample `index` of series `which` at the top; false (nothing added) when that series
  // is not shown or its unit is no longer `unit`.
  bool AddSampleFront(int which, std::size_t index, QStringView unit);
  // The series are about to be emptied or replaced: rows showing them take over their
  // samples (moved, not copied) and show them from here on.
  void KeepSamples(std::span<TrendSeries* const> series);

  // The text of a cell (empty for a cell the row does not have).
  QString Cell(int row, int column) const;
  int CellCount(int row) const;
  // Keeps `text` as the cell's text; false for a row out of range.
  bool SetCell(int row, int column, QStringView text);
  void Clear();

  // Sorts the rows by the texts of `column` (stable); rows that are all samples sort by
  // their time column in the order of the samples' date and time. With `moved`, gives the
  // old row of every new row (newRow -> oldRow).
  void Sort(int column, bool ascending, std::vector<int>* moved = nullptr);

  // Bytes held for the rows (entries, text arena, edited cells, kept samples).
  std::size_t MemoryBytes() const;

 private:
  static constexpr int kIndexBits = 29;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kTextSlot = 7;
  struct Ref {
    std::uint32_t chunk;
    std::uint32_t pos;
  };
  struct Chunk {
    std::unique_ptr<char16_t[]> data;
    std::uint32_t size = 0;
    std::uint32_t used = 0;
  };
  // Slots 0..2: the owner's series; 3..5: samples kept from them; 7: text records.
  struct Slot {
    const TrendSeries* series = nullptr;
    QString unit;
    Kind unitKind = Kind::Text;
  };

  static std::uint32_t SlotOf(std::uint32_t entry) { return entry >> kIndexBits; }
  static std::uint32_t IndexOf(std::uint32_t entry) { return entry & kIndexMask; }
  std::uint32_t EntryOf(int row) const { return rows_[rows_.size() - 1 - std::size_t(row)]; }
  // The text of a cell without an allocation: sample texts are written into `buffer`
  // (at least kTextBuffer characters).
  static constexpr int kTextBuffer = 400;
  QStringView Text(std::uint32_t entry, int column, char16_t* buffer) const;
  QStringView RecordCell(std::uint32_t record, int column) const;
  int SecondOfDay(std::uint32_t entry) const;
  Ref Append(std::span<const QStringView> texts);
  std::uint32_t TimeOf(std::uint32_t entry) const;
  // The order of a sort by the time column when every row is a sample, by date and time:
  // `out` gets the old row of every new row, or with `entries` the sorted entries.
  bool SortByTime(int column, bool ascending, std::vector<std::uint32_t>& out, bool entries) const;

  std::vector<std::uint32_t> rows_;  // bottom row first
  Slot slots_[8];
  TrendSeries kept_[3];
  SecondOfDayFn secondOfDay_ = nullptr;
  std::vector<Chunk> chunks_;
  std::vector<Ref> records_;  // text record number -> place in the arena
  QHash<std::uint64_t, QString> edits_;  // (entry << 8 | column) -> edited text
};

}  // namespace editlist
