/*
 * Picks Qt fonts that size like GDI fonts and places single-line text by a reference point.
 * CellFont builds a font from a face list and shrinks it until ascent plus descent fits a pixel
 * height, caching the result. FontShowing swaps in a fallback face when the chosen one lacks a
 * character or draws it blank. AlignedTextRect works out the text cell from the metrics and the
 * alignment, and DrawAlignedText fills that cell if asked and draws into it with the painter's
 * current font.
 */
#include "GdiText.h"

#include <QHash>
#include <QPainter>

namespace gditext {

const QStringList& SongTiFaces() {
  static const QStringList faces = {
      QStringLiteral("SimSun"),           QString::fromUtf8("宋体"),
      QStringLiteral("NSimSun"),          QStringLiteral("WenQuanYi Micro Hei"),
      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")};
  return faces;
}

const QStringList& ArialFaces() {
  static const QStringList faces = {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                                    QStringLiteral("DejaVu Sans")};
  return faces;
}

QFont FontShowing(const QFont& font, const QString& text) {
  const auto shows = [&text](const QFont& f) {
    const QFontMetrics metrics(f);
    // Some faces map a sign to an empty glyph: it must be there and have ink.
    for (QChar c : text)
      if (!c.isSpace() && (!metrics.inFont(c) || metrics.boundingRect(c).isEmpty())) return false;
    return true;
  };
  // The font's own families are tried first, then each face of the two lists in order at the same
  // size; if none shows every character, the given font comes back unchanged.
  if (shows(font)) return font;
  for (const QStringList* faces : {&SongTiFaces(), &ArialFaces()}) {
    for (const QString& face : *faces) {
      QFont f = font;
      f.setFamilies({face});
      if (shows(f)) return f;
    }
  }
  return font;
}

QFont CellFont(const QStringList& faces, int cellHeight, int weight) {
  // The key joins the faces, the height and the weight, so each combination is built only once.
  static QHash<QString, QFont> cache;
  const QString key =
      faces.join(QLatin1Char('|')) + QStringLiteral("#%1#%2").arg(cellHeight).arg(weight);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;

  QFont f;
  f.setFamilies(faces);
  f.setWeight(QFont::Weight(qBound(100, weight, 900)));
  f.setItalic(false);
  f.setUnderline(false);
  f.setStrikeOut(false);
  f.setStyleHint(QFont::AnyStyle, QFont::PreferDefault);
  int px = qMax(1, cellHeight);
  f.setPixelSize(px);
  // Shrink until the cell (ascent + descent) fits the GDI height.
  while (px > 1 && QFontMetrics(f).height() > cellHeight) {
    f.setPixelSize(--px);
  }
  cache.insert(key, f);
  return f;
}

QRect AlignedTextRect(const QFontMetrics& fm, const QString& text, QPoint ref, HAlign h, VAlign v) {
  const int w = fm.horizontalAdvance(text);
  const int ht = fm.height();
  int left = ref.x();
  // Integer division: a width of 7 puts left at ref.x - 3.
  if (h == HAlign::Center) left = ref.x() - w / 2;
  if (h == HAlign::Right) left = ref.x() - w;
  int top = ref.y();
  if (v == VAlign::Baseline) top = ref.y() - fm.ascent();
  if (v == VAlign::Bottom) top = ref.y() - ht;
  return QRect(left, top, w, ht);
}

QRect DrawAlignedText(QPainter& p, const QString& text, QPoint ref, HAlign h, VAlign v,
                      const QColor* opaqueBackground) {
  const QFontMetrics fm = p.fontMetrics();
  const QRect r = AlignedTextRect(fm, text, ref, h, v);
  if (opaqueBackground) p.fillRect(r, *opaqueBackground);
  // drawText takes a baseline point, so the ascent is added back to the cell top.
  p.drawText(QPoint(r.left(), r.top() + fm.ascent()), text);
  return r;
}

}  // namespace gditext
