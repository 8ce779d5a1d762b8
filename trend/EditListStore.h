// Row storage and sorting of CEditListCtrl, without any widget.
//
// Every row keeps a private copy of its cell texts: one record of zero-terminated UTF-16
// texts in a chunked arena (no allocation per row). The order of the rows as shown is a
// deque of record numbers, so adding a row at the top is O(1).
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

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

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int rowCount() const { return int(order_.size()); }
  // Adds a row at position 0 holding copies of `texts`. O(1) amortised.
  void AddRowFront(std::span<const QStringView> texts);
  // The stored copy of a cell (an empty view for a cell the row does not have).
  QStringView Cell(int row, int column) const;
  int CellCount(int row) const;
  // Replaces the stored copy; false for a row out of range.
  bool SetCell(int row, int column, QStringView text);
  void Clear();

  // Sorts the rows by the texts of `column` (stable). Returns the old row of every new
  // row (newRow -> oldRow).
  std::vector<int> Sort(int column, bool ascending);

  // Bytes held for the rows (arena, record table, order).
  std::size_t MemoryBytes() const;

 private:
  struct Ref {
    std::uint32_t chunk;
    std::uint32_t pos;
  };
  const char16_t* RecordPtr(std::uint32_t rec) const;
  Ref Append(std::span<const QStringView> texts);
  void Compact();

  struct Chunk {
    std::unique_ptr<char16_t[]> data;
    std::uint32_t size = 0;
    std::uint32_t used = 0;
  };
  std::vector<Chunk> chunks_;
  std::vector<Ref> records_;         // record number -> place in the arena
  std::deque<std::uint32_t> order_;  // shown row -> record number
  std::size_t wasted_ = 0;           // characters of replaced records
  std::size_t stored_ = 0;           // characters in the arena
};

}  // namespace editlist
