// Fonts and text placement with the rules of the original drawing layer (GDI).
//
// A GDI font of height h (positive) has a character cell h pixels high (ascent + descent);
// CellFont picks the largest pixel size whose cell is at most h, so the pixel heights the
// Parts give hold whatever face is installed. Faces are given as preference lists.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

namespace gditext {

// "宋体" and the CJK faces that stand in for it where it is not installed.
const QStringList& SongTiFaces();
// "Arial" and its metric-compatible stand-ins.
const QStringList& ArialFaces();

// A font whose cell height (ascent + descent) is at most `cellHeight` pixels, as close as
// possible; `weight` on the 100..900 scale of GDI (400 normal, 900 heavy). Cached.
QFont CellFont(const QStringList& faces, int cellHeight, int weight);
// `font`, or the first of the faces above at its size that draws every character of
// `text`: a face standing in for a missing one may lack a sign such as "℃", or hold an
// empty glyph for it, and draw nothing.
QFont FontShowing(const QFont& font, const QString& text);

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Baseline, Bottom };

// The rectangle a single-line text occupies when its reference point is `ref` with the
// given alignment (SetTextAlign semantics): Top puts the cell top on ref.y, Bottom the
// cell bottom, Baseline the baseline.
QRect AlignedTextRect(const QFontMetrics& fm, const QString& text, QPoint ref, HAlign h, VAlign v);

// Draws `text` with the painter's current font and pen at that rectangle. With
// `opaqueBackground` the cell is first filled with that colour (OPAQUE background mode).
QRect DrawAlignedText(QPainter& p, const QString& text, QPoint ref, HAlign h, VAlign v,
                      const QColor* opaqueBackground = nullptr);

}  // namespace gditext
