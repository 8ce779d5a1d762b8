// The list's own item view: rows painted from the model where they are, the selection,
// keys and scrolling of a list view, and no memory per row.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "EditListCtrl.h"
#include "TrendTestUtil.h"

namespace {

int SecondOfDayUtc(std::uint32_t t) {
  return int(t % 86400);
}

class EditListView : public ::testing::Test {
 protected:
  void SetUp() override {
    list.resize(220, 200);
    ASSERT_EQ(list.InsertColumns("Time,60;Value,60;Unit,50"), 1);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) list.AddRow({u"12:00:00", QString::number(n - 1 - i), u"mA"});
    list.PublishRows();
  }
  QImage Shot() {
    list.viewport()->repaint();
    return list.viewport()->grab().toImage();
  }
  // How many pixels of a colour a rectangle of the viewport holds.
  static int Count(const QImage& img, const QRect& r, QColor c) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (img.pixelColor(x, y) == c) ++n;
    return n;
  }
  // Pixels of blue ink on the light background (text is drawn smoothed).
  static int Ink(const QImage& img, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.red() < 160 && c.blue() > 200) ++n;
      }
    return n;
  }
  QColor Highlight() const { return list.palette().color(QPalette::Highlight); }
  int SelectedTop() const { return list.SelectedRow(); }
  CEditListCtrl list;
};

}  // namespace

TEST_F(EditListView, PaintsRowsInSightWithSelectionAndGrid) {
  QPalette p = list.palette();
  p.setColor(QPalette::Base, QColor(247, 247, 255));
  p.setColor(QPalette::Text, QColor(0, 0, 255));
  list.setPalette(p);
  AddRows(3);
  const QRect row0 = list.visualRect(list.listModel()->index(0, 1));
  const QRect row2 = list.visualRect(list.listModel()->index(2, 1));
  ASSERT_EQ(row0.height() + 1, list.rowHeight());
  ASSERT_EQ(row2.top(), row0.top() + 2 * list.rowHeight());
  QImage img = Shot();
  if (qEnvironmentVariableIsSet("LIST_SHOT")) img.save(qEnvironmentVariable("LIST_SHOT"));
  EXPECT_GT(Ink(img, row0), 5) << "the value of row 0 is written in the text colour";
  EXPECT_GT(Ink(img, row2), 5);
  // Below the last row: the background only.
  const QRect empty(0, row2.bottom() + 3, 170, 20);
  EXPECT_EQ(Count(img, empty, QColor(247, 247, 255)), empty.width() * empty.height());
  // Grid lines on the right edge and the bottom edge of a cell, in another colour.
  const QColor line = img.pixelColor(row0.right() + 1, row0.center().y());
  EXPECT_NE(line, QColor(247, 247, 255));
  EXPECT_EQ(img.pixelColor(row0.center().x(), row0.bottom() + 1), line);

  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row2.center());
  ASSERT_EQ(list.SelectedRow(), 2);
  img = Shot();
  EXPECT_GT(Count(img, list.visualRect(list.listModel()->index(2, 0)), Highlight()), 50)
      << "the whole selected row is highlighted";
  EXPECT_EQ(Count(img, row0, Highlight()), 0);
}

// Keys of a plain list view (edit mode 0): arrows move the selected row, Shift extends,
// Page Down moves a page, Ctrl+End goes to the last row and brings it into sight.
TEST_F(EditListView, KeysMoveTheSelectionAndScroll) {
  AddRows(500);
  list.setFocus();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                    list.visualRect(list.listModel()->index(1, 0)).center());
  ASSERT_EQ(list.SelectedRow(), 1);
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(list.SelectedRow(), 2);
  QTest::keyClick(&list, Qt::Key_Up);
  QTest::keyClick(&list, Qt::Key_Up);
  QTest::keyClick(&list, Qt::Key_Up);  // stays on the first row
  EXPECT_EQ(list.SelectedRow(), 0);
  QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(list.selectionModel()->selectedRows().size(), 3);
  const int page = list.viewport()->height() / list.rowHeight();
  QTest::keyClick(&list, Qt::Key_PageDown);
  EXPECT_EQ(list.currentIndex().row(), 2 + page);
  EXPECT_EQ(list.selectionModel()->selectedRows().size(), 1);
  QTest::keyClick(&list, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(list.currentIndex().row(), 499);  // Ctrl moves the current row only
  const QRect last = list.visualRect(list.listModel()->index(499, 0));
  EXPECT_TRUE(list.viewport()->rect().contains(last)) << "the last row is in sight";
  EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
  EXPECT_EQ(list.indexAt(QPoint(5, list.viewport()->height() - 2)).row(), 499);
  QTest::keyClick(&list, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(list.currentIndex().row(), 0);
  EXPECT_EQ(list.verticalScrollBar()->value(), 0);
}

// Rows added at the top while a row is selected: the selection stays with its row, and the
// scroll range grows with the rows.
TEST_F(EditListView, RowsAddedAboveKeepTheSelectedRowAndGrowTheRange) {
  AddRows(100);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                    list.visualRect(list.listModel()->index(3, 0)).center());
  const int before = list.verticalScrollBar()->maximum();
  for (int i = 0; i < 10; ++i) list.AddRow({u"12:00:01", u"new", u"mA"});
  list.PublishRows();
  EXPECT_EQ(list.SelectedRow(), 13);
  EXPECT_EQ(list.CellText(13, 1), "3");
  EXPECT_EQ(list.verticalScrollBar()->maximum(), before + 10 * list.rowHeight());
  list.DeleteAllRows();
  QCoreApplication::processEvents();
  EXPECT_EQ(list.verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(list.indexAt(QPoint(5, 5)).isValid());
}

// Scrolling sideways moves the header with the cells; a moved column is painted and hit
// where the header shows it.
TEST_F(EditListView, HeaderAndCellsScrollAndMoveTogether) {
  list.resize(120, 200);
  AddRows(5);
  QCoreApplication::processEvents();
  ASSERT_GT(list.horizontalScrollBar()->maximum(), 0);
  list.horizontalScrollBar()->setValue(40);
  EXPECT_EQ(list.header()->offset(), 40);
  EXPECT_EQ(list.visualRect(list.listModel()->index(0, 1)).left(), 60 - 40);
  EXPECT_EQ(list.indexAt(QPoint(25, 5)).column(), 1);
  list.horizontalScrollBar()->setValue(0);
  list.header()->moveSection(2, 0);  // unit first
  EXPECT_EQ(list.indexAt(QPoint(10, 5)).column(), 2);
  EXPECT_EQ(list.visualRect(list.listModel()->index(0, 0)).left(), 50);
}

// The view keeps nothing per row: three million sample rows cost the list its four bytes a
// row and the view nothing more (a table view's row header alone would add eight).
TEST_F(EditListView, MillionsOfRowsCostTheViewNothingPerRow) {
  constexpr int kPerSeries = 1000000;
  TrendSeries series[3];
  for (TrendSeries& s : series) s.assign(kPerSeries, TrendSample{1.5, 1700000000u});
  malloc_trim(0);
  const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
  const editlist::SampleSeries shown[3] = {
      {&series[0], QStringLiteral("℃")}, {&series[1], QStringLiteral("mA")}, {&series[2], QStringLiteral("%")}};
  list.SetSampleRows(shown, &SecondOfDayUtc);
  list.SortByColumn(0, 0);
  QCoreApplication::processEvents();
  list.scrollToBottom();
  list.viewport()->repaint();
  const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
  const double perRow = (double(after) - double(before)) / (3.0 * kPerSeries);
  EXPECT_LT(perRow, 5.0) << "bytes a row beyond the samples";
  EXPECT_EQ(list.indexAt(QPoint(5, list.viewport()->height() - 2)).row(), 3 * kPerSeries - 1);
}
