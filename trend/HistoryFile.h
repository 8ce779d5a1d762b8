// The trend history file ("tdd"): the three recorded series with the PV range and
// unit, as one little-endian stream. Texts go to disk in the Simplified Chinese
// Windows code page, so files travel between this program and the Windows one.
#pragma once

#include <QByteArray>
#include <QString>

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

// Writes the whole history; false when the device refused a write.
bool WriteHistory(QIODevice& out, const TrendHistory& history);

// Reads a history into `history`, which is emptied first. On failure (not a history
// file, cut short, a disk error) it keeps what was read before the failure: the range
// and unit once they were read, and the samples of the series read so far (a series
// cut short holds its newest samples, oldest first). Counts are never trusted beyond
// what the rest of the stream can hold.
bool ReadHistory(QIODevice& in, TrendHistory& history);

enum class HistoryFileResult { kOk, kCannotOpen, kFileError };

// Saves through a temporary file beside `path` that replaces the old file only when
// everything was written: a failed save leaves the old file as it was.
HistoryFileResult SaveHistoryFile(const QString& path, const TrendHistory& history);
HistoryFileResult LoadHistoryFile(const QString& path, TrendHistory& history);
