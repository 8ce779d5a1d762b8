// The item view of CEditListCtrl: rows of one height laid out by arithmetic (row n starts
// at n times the row height), columns by the header. Nothing is kept per row, so the view
// costs the same for ten rows as for millions; painting asks the model only for the rows
// in sight.
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <climits>

#include "EditListCtrl.h"

namespace {
// Grid lines are on: a cell leaves its last column and last row of pixels to them.
constexpr int kGrid = 1;

// Row positions are computed in 64 bits and clamped to int: 30,000,000 rows of 80 pixels end at
// 2,400,000,000, which is past INT_MAX.
int ClampToInt(qint64 v) {
  return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}
}  // namespace

// The height is at least one pixel, so the divisions by m_rowHeight never divide by zero.
void CEditListCtrl::ResetRowHeight() {
  m_rowHeight = std::max(1, fontMetrics().height() + 4);
}

// A new font or style changes the text height, so the row height and layout are redone.
void CEditListCtrl::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
    ResetRowHeight();
    scheduleDelayedItemsLayout();
  }
  QAbstractItemView::changeEvent(e);
}

// Adds the scroll offset and divides by the row height: with rows of 20 and offset 100, y 35 is
// row 6. Returns -1 above the first row or below the last one.
int CEditListCtrl::RowAtY(int y) const {
  const qint64 at = qint64(y) + verticalOffset();
  if (at < 0) return -1;
  const qint64 row = at / m_rowHeight;
  return row < m_model->rowCount() ? int(row) : -1;
}

// At least one, so page up and page down always move.
int CEditListCtrl::RowsPerPage() const {
  return std::max(1, viewport()->height() / m_rowHeight);
}

// Invalid when the point is below the rows or outside every column.
QModelIndex CEditListCtrl::indexAt(const QPoint& point) const {
  const int row = RowAtY(point.y());
  const int column = m_header->logicalIndexAt(point.x());
  if (row < 0 || column < 0) return {};
  return m_model->index(row, column);
}

// The cell leaves kGrid pixels at its right and bottom for the grid lines.
QRect CEditListCtrl::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != m_model) return {};
  const int y = ClampToInt(qint64(index.row()) * m_rowHeight - verticalOffset());
  return QRect(m_header->sectionViewportPosition(index.column()), y,
               m_header->sectionSize(index.column()) - kGrid, m_rowHeight - kGrid);
}

// Lays out first so that the scroll range fits the current row count before any setValue, which
// clamps to that range. EnsureVisible scrolls only when the row sticks out above or below, and
// just far enough to show it. The column is then brought into view sideways the same way,
// favouring its left edge.
void CEditListCtrl::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != m_model) return;
  executeDelayedItemsLayout();
  const qint64 top = qint64(index.row()) * m_rowHeight;
  const qint64 bottom = top + m_rowHeight;
  const int height = viewport()->height();
  QScrollBar* v = verticalScrollBar();
  switch (hint) {
    case PositionAtTop:
      v->setValue(ClampToInt(top));
      break;
    case PositionAtBottom:
      v->setValue(ClampToInt(bottom - height));
      break;
    case PositionAtCenter:
      v->setValue(ClampToInt(top - (height - m_rowHeight) / 2));
      break;
    case EnsureVisible:
    default:
      if (top < v->value())
        v->setValue(ClampToInt(top));
      else if (bottom > qint64(v->value()) + height)
        v->setValue(ClampToInt(bottom - height));
      break;
  }
  const int x = m_header->sectionPosition(index.column());
  const int w = m_header->sectionSize(index.column());
  QScrollBar* h = horizontalScrollBar();
  if (x < h->value())
    h->setValue(x);
  else if (x + w > h->value() + viewport()->width())
    h->setValue(std::min(x, x + w - viewport()->width()));
}

// Both offsets are pixel values, since updateGeometries sets the scroll ranges in pixels.
int CEditListCtrl::horizontalOffset() const {
  return horizontalScrollBar()->value();
}

int CEditListCtrl::verticalOffset() const {
  return verticalScrollBar()->value();
}

// Puts the header into the viewport's top margin and sizes the scroll bars in pixels. The vertical
// range is the rows' total height less the viewport height, so 1000 rows of 20 in a 400 pixel
// viewport give 0 to 19600.
void CEditListCtrl::updateGeometries() {
  if (m_inGeometries) return;  // the margins below resize the viewport, which lands here
  m_inGeometries = true;
  const int hh = m_header->isHidden() ? 0 : m_header->sizeHint().height();
  setViewportMargins(0, hh, 0, 0);
  const QRect vg = viewport()->geometry();
  m_header->setGeometry(vg.left(), vg.top() - hh, vg.width(), hh);
  const qint64 content = qint64(m_model->rowCount()) * m_rowHeight;
  QScrollBar* v = verticalScrollBar();
  v->setSingleStep(m_rowHeight);
  v->setPageStep(std::max(1, vg.height()));
  v->setRange(0, ClampToInt(std::max<qint64>(0, content - vg.height())));
  QScrollBar* h = horizontalScrollBar();
  h->setSingleStep(std::max(1, m_rowHeight));
  h->setPageStep(std::max(1, vg.width()));
  h->setRange(0, std::max(0, m_header->length() - vg.width()));
  // The header follows the horizontal scroll value, which setRange may have lowered.
  m_header->setOffset(h->value());
  m_inGeometries = false;
  QAbstractItemView::updateGeometries();
}

// Only the header needs to be told of a sideways scroll; scrolling the viewport shifts what is
// painted along with its child widgets.
void CEditListCtrl::scrollContentsBy(int dx, int dy) {
  if (dx != 0) m_header->setOffset(horizontalScrollBar()->value());
  viewport()->scroll(dx, dy);  // the editor moves with its cell
}

// New rows change the content height, so the scroll range is laid out again.
void CEditListCtrl::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  scheduleDelayedItemsLayout();
}

// Works on the visual column, so left and right follow the columns as they stand on screen.
// Without a current cell, the first visual column of row 0 is chosen. MoveNext from the last
// column goes to the first column of the next row and wraps from the last row to row 0;
// MovePrevious mirrors this.
QModelIndex CEditListCtrl::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const int rows = m_model->rowCount();
  const int columns = m_header->count();
  if (rows <= 0 || columns <= 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return m_model->index(0, m_header->logicalIndex(0));
  int row = current.row();
  int visual = m_header->visualIndex(current.column());
  const int lastRow = rows - 1;
  const int lastVisual = columns - 1;
  switch (action) {
    case MoveUp:
      row = std::max(0, row - 1);
      break;
    case MoveDown:
      row = std::min(lastRow, row + 1);
      break;
    case MovePageUp:
      row = std::max(0, row - RowsPerPage());
      break;
    case MovePageDown:
      row = std::min(lastRow, row + RowsPerPage());
      break;
    case MoveLeft:
      visual = std::max(0, visual - 1);
      break;
    case MoveRight:
      visual = std::min(lastVisual, visual + 1);
      break;
    case MoveHome:
      visual = 0;
      if (modifiers & Qt::ControlModifier) row = 0;
      break;
    case MoveEnd:
      visual = lastVisual;
      if (modifiers & Qt::ControlModifier) row = lastRow;
      break;
    case MoveNext:
      if (visual < lastVisual) {
        ++visual;
      } else {
        visual = 0;
        row = row < lastRow ? row + 1 : 0;
      }
      break;
    case MovePrevious:
      if (visual > 0) {
        --visual;
      } else {
        visual = lastVisual;
        row = row > 0 ? row - 1 : lastRow;
      }
      break;
  }
  return m_model->index(row, m_header->logicalIndex(visual));
}

// Both corners are mapped to cells, so a rectangle starting or ending outside the cells selects
// nothing.
void CEditListCtrl::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const QRect r = rect.normalized();
  const QModelIndex tl = indexAt(r.topLeft());
  const QModelIndex br = indexAt(r.bottomRight());
  if (!selectionModel() || !tl.isValid() || !br.isValid()) return;
  const int top = std::min(tl.row(), br.row());
  const int bottom = std::max(tl.row(), br.row());
  QItemSelection selection;
  // Selects whole rows, every column from top to bottom.
  if (selectionBehavior() == SelectRows) {
    selection.select(m_model->index(top, 0), m_model->index(bottom, m_model->columnCount() - 1));
  } else {
    // The columns between the two corners as they stand on screen (columns can be moved).
    const int a = m_header->visualIndex(tl.column());
    const int b = m_header->visualIndex(br.column());
    for (int v = std::min(a, b); v <= std::max(a, b); ++v) {
      const int c = m_header->logicalIndex(v);
      selection.select(m_model->index(top, c), m_model->index(bottom, c));
    }
  }
  selectionModel()->select(selection, command);
}

// Each range becomes one rectangle per column, with its height clipped to just beyond the viewport
// so that huge ranges stay within int. Ranges wholly out of sight are skipped.
QRegion CEditListCtrl::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const qint64 offset = verticalOffset();
  const int height = viewport()->height();
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid() || range.model() != m_model) continue;
    const qint64 y0 = std::max<qint64>(-1, qint64(range.top()) * m_rowHeight - offset);
    const qint64 y1 = std::min<qint64>(height + 1, qint64(range.bottom() + 1) * m_rowHeight - offset);
    if (y1 <= y0) continue;
    for (int c = range.left(); c <= range.right(); ++c) {
      region += QRect(m_header->sectionViewportPosition(c), int(y0), m_header->sectionSize(c),
                      int(y1 - y0));
    }
  }
  return region;
}

// Paints only the rows the exposed rectangle covers: with rows of 20, offset 100 and an area from
// y 0 to 59, that is rows 5 to 7. Columns go in visual order, skipping hidden ones and those
// outside the area. Each cell gets a row panel and the delegate's painting, then a vertical grid
// line closes the column.
void CEditListCtrl::paintEvent(QPaintEvent* e) {
  QPainter painter(viewport());
  const int rows = m_model->rowCount();
  const int columns = m_header->count();
  if (rows <= 0 || columns <= 0) return;
  const QRect area = e->rect();
  const qint64 offset = verticalOffset();
  const int first = int(std::max<qint64>(0, (area.top() + offset) / m_rowHeight));
  const int last = int(std::min<qint64>(rows - 1, (area.bottom() + offset) / m_rowHeight));
  if (first > last) return;

  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QColor gridColour = QColor::fromRgba(
      QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QItemSelectionModel* selection = selectionModel();

  // left and right span every shown column, including those outside the area, so the row lines run
  // across all of them.
  int left = INT_MAX, right = INT_MIN;  // the columns' extent, for the row lines
  for (int v = 0; v < columns; ++v) {
    const int column = m_header->logicalIndex(v);
    if (m_header->isSectionHidden(column)) continue;
    const int x = m_header->sectionViewportPosition(column);
    const int w = m_header->sectionSize(column);
    left = std::min(left, x);
    right = std::max(right, x + w - 1);
    if (x + w <= area.left() || x > area.right()) continue;
    for (int row = first; row <= last; ++row) {
      const QModelIndex index = m_model->index(row, column);
      QStyleOptionViewItem opt = option;
      opt.rect = QRect(x, int(qint64(row) * m_rowHeight - offset), w - kGrid, m_rowHeight - kGrid);
      if (selection && selection->isSelected(index)) opt.state |= QStyle::State_Selected;
      if (focus && index == current) opt.state |= QStyle::State_HasFocus;
      opt.palette.setCurrentColorGroup(isEnabled() ? QPalette::Normal : QPalette::Disabled);
      style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &opt, &painter, this);
      itemDelegateForIndex(index)->paint(&painter, opt, index);
    }
    painter.setPen(gridColour);
    const int gx = x + w - 1;
    painter.drawLine(gx, int(qint64(first) * m_rowHeight - offset), gx,
                     int(qint64(last + 1) * m_rowHeight - offset) - 1);
  }
  // With no column shown, no row lines are drawn.
  if (left > right) return;
  painter.setPen(gridColour);
  for (int row = first; row <= last; ++row) {
    // Each row line lies on the row's last pixel, the one visualRect leaves free.
    const int gy = int(qint64(row + 1) * m_rowHeight - offset) - 1;
    painter.drawLine(left, gy, right, gy);
  }
}
