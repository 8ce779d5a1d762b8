// The trend history file ("tdd"): the three recorded series with the PV range and
// unit, as one little-endian stream. Texts go to disk in the Simplified Chinese
// Windows code page, so files travel between this program and the Windows one.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>

#include "TrendSample.h"

class QIODevice;

struct TrendHistory {
  double pvLow = 0.0;
  double pvHigh = 100.0;
  QString pvUnit;
  TrendSeries pv;       // oldest first, as recorded
  TrendSeries current;  // loop current, mA
  TrendSeries percent;  // percent of range
};

// Text as the history file holds it: GBK, with "°C" as the two bytes B0 43 the
// Windows program writes for it.
QByteArray HistoryTextBytes(const QString& text);
QString HistoryTextFromBytes(const QByteArray& bytes);
// Whether the file gives back exactly this text (every character has a GBK form, and no
// character reads back as another, like the one GBK character that B0 43 also spells).
bool HistoryTextKeeps(const QString& text);

// Writes the whole history; false when the device refused a write.
bool WriteHistory(QIODevice& out, const TrendHistory& history);

// Reads a history into `history`, which is emptied first. On failure (not a history
// file, cut short, a disk error) it keeps what was read before the failure: the range
// and unit once they were read, and the samples of the series read so far (a series
// cut short holds its newest samples, oldest first). Counts are unsigned and never
// trusted beyond what the rest of the stream can hold: a count larger than that, and
// bytes left after the percent series, make the read fail.
bool ReadHistory(QIODevice& in, TrendHistory& history);

// Where the parts of a history file lie, found without reading its records: enough to
// hand the samples on a piece at a time (the CSV export of a file of any size).
struct HistoryLayout {
  double pvLow = 0.0;
  double pvHigh = 100.0;
  QString pvUnit;
  qint64 records[3] = {};      // offset of the first record of pv, current, percent
  std::uint32_t counts[3] = {};
};
// True when `in` (a file, seekable) holds a complete history with nothing after it:
// what ReadHistory would read without failing.
bool ReadHistoryLayout(QIODevice& in, HistoryLayout& layout);
// Series `which` (0 pv, 1 current, 2 percent) oldest first, in pieces of at most 65536
// samples; false when the device fails or `take` does.
bool ForEachSampleChunk(QIODevice& in, const HistoryLayout& layout, int which,
                        const std::function<bool(const TrendSample*, std::size_t)>& take);

enum class HistoryFileResult { kOk, kCannotOpen, kFileError };

// Saves through a temporary file beside `path` that replaces the old file only when
// everything was written: a failed save leaves the old file as it was. A successful
// save also removes complete temporary files an earlier save of the same file left
// behind when it was killed before its rename.
// A pipe or a device at `path` is written into, never replaced. `error` (when given)
// says why a save failed.
HistoryFileResult SaveHistoryFile(const QString& path, const TrendHistory& history,
                                  QString* error = nullptr);
HistoryFileResult LoadHistoryFile(const QString& path, TrendHistory& history);
