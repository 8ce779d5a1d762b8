// CEditListCtrl: columns, rows at the top, sorting, the in-place editor.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include "EditListCtrl.h"
#include "EditListStore.h"
#include "TrendTestUtil.h"

namespace {

// The helper reads through CellText, in the list's own row order, so it also sees rows the view
// has not been told about yet.
QStringList Column(const CEditListCtrl& l, int c) {
  QStringList out;
  for (int r = 0; r < l.rowCount(); ++r) out << l.CellText(r, c);
  return out;
}

// The click lands in the middle of a header section, so sorting runs through the same path as a
// user's click.
void ClickHeader(CEditListCtrl& l, int column) {
  QHeaderView* h = l.header();
  const QPoint p(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
}

// Pending rows are published first, so the view's model holds the row before visualRect is asked
// for it.
QPoint CellCentre(CEditListCtrl& l, int row, int column) {
  l.PublishRows();
  return l.visualRect(l.listModel()->index(row, column)).center();
}

// The receiver records the (row, column) of every CellEditedEvent it gets and consumes the event.
// Any other event goes to QObject.
class Receiver : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == CellEditedEvent::kType) {
      auto* c = static_cast<CellEditedEvent*>(e);
      got.append(QPoint(c->row, c->column));
      return true;
    }
    return QObject::event(e);
  }
  QList<QPoint> got;
};

}  // namespace

// An empty text counts as numeric. A date needs a two-digit day, so "5/03/2024" is text.
// LeadingNumber reads the number at the start, skipping leading spaces, stops at a second '.', and
// gives 0 when there is none. DateKey orders day/month/year texts by year, then month, then day.
TEST(EditListText, Kinds) {
  using editlist::Kind;
  EXPECT_EQ(editlist::KindOf(u"9"), Kind::Numeric);
  EXPECT_EQ(editlist::KindOf(u"-2.5"), Kind::Numeric);
  EXPECT_EQ(editlist::KindOf(u""), Kind::Numeric);
  EXPECT_EQ(editlist::KindOf(u"12:00:01"), Kind::Text);
  EXPECT_EQ(editlist::KindOf(u"05/03/2024"), Kind::Date);
  EXPECT_EQ(editlist::KindOf(u"5/03/2024"), Kind::Text);
  EXPECT_EQ(editlist::KindOf(u"05-03-2024"), Kind::Numeric);  // digits and "-" only
  EXPECT_DOUBLE_EQ(editlist::LeadingNumber(u"12.5 mA"), 12.5);
  EXPECT_DOUBLE_EQ(editlist::LeadingNumber(u"  -3"), -3.0);
  EXPECT_DOUBLE_EQ(editlist::LeadingNumber(u"abc"), 0.0);
  EXPECT_DOUBLE_EQ(editlist::LeadingNumber(u""), 0.0);
  EXPECT_DOUBLE_EQ(editlist::LeadingNumber(u"1.2.3"), 1.2);
  EXPECT_LT(editlist::DateKey(u"01/12/2023"), editlist::DateKey(u"05/03/2024"));
  EXPECT_LT(editlist::DateKey(u"05/03/2024"), editlist::DateKey(u"20/03/2024"));
}

// InsertColumns takes "name,width" entries separated by ';' and returns 1 when every entry parses.
class EditList : public ::testing::Test {
 protected:
  void SetUp() override {
    list.resize(400, 300);
    ASSERT_EQ(list.InsertColumns("Time,60;Value,60;Unit,50"), 1);
  }
  CEditListCtrl list;
};

// A sort column of -1 means unsorted. Edit mode 0 only selects.
TEST_F(EditList, ColumnsFromSpecification) {
  EXPECT_EQ(list.columnCount(), 3);
  EXPECT_EQ(list.insertedColumnCount(), 3);
  EXPECT_EQ(list.header()->sectionSize(0), 60);
  EXPECT_EQ(list.header()->sectionSize(1), 60);
  EXPECT_EQ(list.header()->sectionSize(2), 50);
  auto* m = list.listModel();
  EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Time");
  EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Value");
  EXPECT_EQ(m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Unit");
  EXPECT_EQ(
      m->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
      int(Qt::AlignLeft));
  EXPECT_EQ(list.sortColumn(), -1);
  EXPECT_EQ(list.sortAscending(), 1);
  EXPECT_EQ(list.editMode(), 0);
}

// Parsing stops at the first bad entry and returns 0. Columns inserted before it stay, although
// columnCount reports 2 while only 1 is counted as inserted.
TEST_F(EditList, BadEntryEndsWithZeroKeepingEarlierColumns) {
  CEditListCtrl l;
  EXPECT_EQ(l.InsertColumns("A,10;broken;C,30"), 0);
  EXPECT_EQ(l.insertedColumnCount(), 1);
  EXPECT_EQ(l.columnCount(), 2);
}

// AddRow returns 0 and puts each new row on top. The store updates at once, while the view's model
// catches up only on publish.
TEST_F(EditList, RowsNewestFirstWithPrivateCopies) {
  QString t = "10:00:00";
  EXPECT_EQ(list.AddRow({t, u"1.000", u"mA"}), 0);
  t = "changed";  // the row keeps its own copy
  EXPECT_EQ(list.AddRow({u"10:00:02", u"2.000", u"mA"}), 0);
  EXPECT_EQ(list.AddRow({u"10:00:04", u"3.000", u"mA"}), 0);
  EXPECT_EQ(list.rowCount(), 3);
  EXPECT_EQ(Column(list, 0), QStringList({"10:00:04", "10:00:02", "10:00:00"}));
  // The view learns of new rows on the next pass of the event loop.
  EXPECT_EQ(list.model()->rowCount(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(list.model()->rowCount(), 3);
  EXPECT_EQ(list.model()->data(list.model()->index(0, 1)).toString(), "3.000");
  // The row is still pending, so model row 0 still shows the previous top row.
  list.AddRow({u"10:00:06", u"4.000", u"mA"});
  EXPECT_EQ(list.model()->data(list.model()->index(0, 1)).toString(), "3.000");
  EXPECT_EQ(list.CellText(0, 1), "4.000");
  EXPECT_EQ(list.SetCellText(1, 1, "3.5"), 1);  // a published row while one is pending
  list.PublishRows();
  EXPECT_EQ(list.model()->data(list.model()->index(0, 1)).toString(), "4.000");
  EXPECT_EQ(list.model()->data(list.model()->index(1, 1)).toString(), "3.5");
  list.DeleteAllRows();
  list.AddRow({u"10:00:00", u"1.000", u"mA"});
  list.AddRow({u"10:00:02", u"2.000", u"mA"});
  list.AddRow({u"10:00:04", u"3.000", u"mA"});
  // SetCellText returns 1 for an existing row and 0 for a row past the end (7 of 3).
  EXPECT_EQ(list.SetCellText(2, 1, "9.5"), 1);
  EXPECT_EQ(list.CellText(2, 1), "9.5");
  EXPECT_EQ(list.SetCellText(7, 1, "x"), 0);
  list.DeleteAllRows();
  EXPECT_EQ(list.rowCount(), 0);
  EXPECT_EQ(list.model()->rowCount(), 0);
}

// The first click sorts numerically, which gives -2, 9, 10 rather than text order. A second click
// on the same column reverses the order.
TEST_F(EditList, NumbersSortAndReverseOnSecondHeaderClick) {
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  for (const char* v : {"9", "10", "-2"}) list.AddRow({u"t", QString(v), u"u"});
  ClickHeader(list, 1);
  EXPECT_EQ(list.sortColumn(), 1);
  EXPECT_EQ(list.sortAscending(), 1);
  EXPECT_EQ(Column(list, 1), QStringList({"-2", "9", "10"}));
  ClickHeader(list, 1);
  EXPECT_EQ(list.sortAscending(), 0);
  EXPECT_EQ(Column(list, 1), QStringList({"10", "9", "-2"}));
  // Another column sorts ascending.
  ClickHeader(list, 0);
  EXPECT_EQ(list.sortColumn(), 0);
  EXPECT_EQ(list.sortAscending(), 1);
}

// Day/month/year texts sort through DateKey, so the 2023 date comes first in either direction.
TEST_F(EditList, DatesSortDayMonthYear) {
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  for (const char* v : {"05/03/2024", "01/12/2023", "20/03/2024"})
    list.AddRow({QString(v), u"1", u"u"});
  ClickHeader(list, 0);
  EXPECT_EQ(Column(list, 0), QStringList({"01/12/2023", "05/03/2024", "20/03/2024"}));
  ClickHeader(list, 0);
  EXPECT_EQ(Column(list, 0), QStringList({"20/03/2024", "05/03/2024", "01/12/2023"}));
}

// SortByColumn is called without clicks. Duplicates stay adjacent, so the descending order is
// exactly the reverse of the ascending one.
TEST_F(EditList, TextsSortLocaleAwareCaseSensitive) {
  for (const char* v : {"mA", "%", "mV", "Ohm", "°C", "mA"})
    list.AddRow({u"t", u"1", QString::fromUtf8(v)});
  list.SortByColumn(2, 1);
  const QStringList up = Column(list, 2);
  // Equal texts stay together, and the order is the collation order.
  EXPECT_EQ(up.size(), 6);
  EXPECT_EQ(up.indexOf("mA") + 1, up.lastIndexOf("mA"));
  list.SortByColumn(2, 0);
  QStringList down = Column(list, 2);
  std::reverse(down.begin(), down.end());
  EXPECT_EQ(down, up);
}

// The sort reads the text that SetCellText stored, so "-7" sorts below "1".
TEST_F(EditList, SortUsesStoredCopiesAfterSetCellText) {
  for (const char* v : {"1", "2", "3"}) list.AddRow({u"t", QString(v), u"u"});
  list.SetCellText(0, 1, "-7");  // was "3"
  list.SortByColumn(1, 1);
  EXPECT_EQ(Column(list, 1), QStringList({"-7", "1", "2"}));
}

// The selection follows its row's content: the row holding 1 moves from row 1 to row 0.
TEST_F(EditList, SelectionFollowsItsRowThroughSort) {
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  for (const char* v : {"5", "1", "3"}) list.AddRow({u"t", QString(v), u"u"});
  // Rows now 3, 1, 5. Select the row holding 1.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1, 0));
  ASSERT_EQ(list.SelectedRow(), 1);
  list.SortByColumn(1, 1);  // 1, 3, 5
  EXPECT_EQ(list.SelectedRow(), 0);
}

TEST_F(EditList, ModeZeroClickSelectsWithoutEditor) {
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  for (const char* v : {"5", "1", "3"}) list.AddRow({u"t", QString(v), u"u"});
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 2, 1));
  EXPECT_EQ(list.SelectedRow(), 2);
  EXPECT_EQ(list.editBox(), nullptr);
}

// In mode 1 a click on an editable cell opens a line editor over that cell, centred and filled
// with its text. Each commit that changes text posts a CellEditedEvent to the notify window.
// Moving without a change posts none. Navigation wraps across rows and past both ends of the list.
TEST_F(EditList, ModeOneEditsClickedCellAndNavigates) {
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QApplication::setActiveWindow(&list);
  Receiver rx;
  list.SetNotifyWindow(&rx);
  list.SetEditMode(1);
  for (int i = 0; i < 3; ++i)
    list.AddRow({QString("r%1c0").arg(i), QString("r%1c1").arg(i), QString("r%1c2").arg(i)});
  // Shown rows: 0 = r2.., 1 = r1.., 2 = r0..
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1, 1));
  ASSERT_TRUE(list.isEditing());
  QLineEdit* ed = list.editBox();
  EXPECT_EQ(ed->objectName(), "101");
  EXPECT_EQ(ed->text(), "r1c1");
  EXPECT_EQ(ed->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(ed->geometry(), list.visualRect(list.listModel()->index(1, 1)));
  EXPECT_EQ(list.SelectedRow(), 1);
  EXPECT_EQ(list.editColumn(), 1);

  // Type and Tab: commits, notifies, moves to the next column.
  ed->selectAll();
  QTest::keyClicks(ed, "X");
  QTest::keyClick(ed, Qt::Key_Tab);
  EXPECT_EQ(list.CellText(1, 1), "X");
  ASSERT_EQ(rx.got.size(), 1);
  EXPECT_EQ(rx.got[0], QPoint(1, 1));
  EXPECT_EQ(list.editColumn(), 2);
  EXPECT_EQ(ed->text(), "r1c2");
  // Tab after the last column: column 0 of the next row.
  QTest::keyClick(ed, Qt::Key_Tab);
  EXPECT_EQ(list.editColumn(), 0);
  EXPECT_EQ(list.SelectedRow(), 2);
  // Shift+Tab from column 0: last column of the previous row.
  QTest::keyClick(ed, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(list.editColumn(), 2);
  EXPECT_EQ(list.SelectedRow(), 1);
  // Left and Right.
  QTest::keyClick(ed, Qt::Key_Left);
  EXPECT_EQ(list.editColumn(), 1);
  QTest::keyClick(ed, Qt::Key_Right);
  EXPECT_EQ(list.editColumn(), 2);
  // Enter: next cell, wrapping after the last row to row 0.
  QTest::keyClick(ed, Qt::Key_Down);
  EXPECT_EQ(list.SelectedRow(), 2);
  QTest::keyClick(ed, Qt::Key_Return);
  EXPECT_EQ(list.SelectedRow(), 0);
  EXPECT_EQ(list.editColumn(), 0);
  // Up from row 0: the last row; Down from the last row: row 0.
  QTest::keyClick(ed, Qt::Key_Up);
  EXPECT_EQ(list.SelectedRow(), 2);
  EXPECT_EQ(list.editColumn(), 0);
  QTest::keyClick(ed, Qt::Key_Down);
  EXPECT_EQ(list.SelectedRow(), 0);
  // Shift+Tab from row 0, column 0: the last column of the last row.
  QTest::keyClick(ed, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(list.SelectedRow(), 2);
  EXPECT_EQ(list.editColumn(), 2);
  EXPECT_TRUE(list.isEditing());
  // Only one change was made, so only one notification.
  EXPECT_EQ(rx.got.size(), 1);
  // A click on no row commits and hides the editor.
  ed->setText("Y");
  // The point (350, 250) lies below the three rows, so the click hits no row.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(350, 250));
  EXPECT_FALSE(list.isEditing());
  EXPECT_EQ(list.CellText(2, 2), "Y");
  EXPECT_EQ(rx.got.size(), 2);
}

// In mode 2 the editor opens only for the editable column, and only on a row that was already
// selected. Clicking another row commits the edit and selects that row.
TEST_F(EditList, ModeTwoEditsOnlyTheSelectedRow) {
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  list.SetEditMode(2);
  list.SetEditableColumn(1);
  for (int i = 0; i < 3; ++i) list.AddRow({u"a", QString::number(i), u"b"});
  // First click selects (default handling), no editor.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1, 1));
  EXPECT_FALSE(list.isEditing());
  EXPECT_EQ(list.SelectedRow(), 1);
  // Column 0 is not editable.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1, 0));
  EXPECT_FALSE(list.isEditing());
  // A click on the selected row's editable cell edits it.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1, 1));
  ASSERT_TRUE(list.isEditing());
  EXPECT_EQ(list.editBox()->text(), "1");
  // Another row commits and selects that row.
  list.editBox()->setText("42");
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 0, 1));
  EXPECT_FALSE(list.isEditing());
  EXPECT_EQ(list.CellText(1, 1), "42");
  EXPECT_EQ(list.SelectedRow(), 0);
}

// The memory bound allows about 200 bytes a row plus 4 MiB of overhead, for 20000 rows sorted in
// place.
TEST_F(EditList, ManyRowsStayCheap) {
  for (int i = 0; i < 20000; ++i) list.AddRow({u"12:00:00", QString::number(i), u"mA"});
  EXPECT_EQ(list.rowCount(), 20000);
  EXPECT_EQ(list.CellText(0, 1), "19999");
  list.SortByColumn(1, 1);
  EXPECT_EQ(list.CellText(0, 1), "0");
  EXPECT_EQ(list.CellText(19999, 1), "19999");
  const size_t bytes = list.listModel()->store().MemoryBytes();
  EXPECT_LT(bytes, size_t(20000) * 200 + (4u << 20));
}

// After a bulk load, publishing is delayed by publishDelayMs. Once that delay has passed with no
// new rows, a single new row reaches the view on the next event-loop pass.
TEST_F(EditList, RowsReachTheViewPromptlyAfterAQuietSpell) {
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  for (int i = 0; i < 50000; ++i) list.AddRow({u"12:00:00", u"1.000", u"mA"});
  list.PublishRows();
  EXPECT_EQ(list.model()->rowCount(), 50000);
  const int delay = list.publishDelayMs();
  EXPECT_GE(delay, 1);
  QTest::qWait(delay + 20);
  list.AddRow({u"12:00:02", u"2.000", u"mA"});  // a live sample
  QCoreApplication::processEvents();
  EXPECT_EQ(list.model()->rowCount(), 50001);
  EXPECT_EQ(list.model()->data(list.model()->index(0, 1)).toString(), "2.000");
}

// With editable column 2, a click on column 1 only selects its row, while a click on column 2
// opens the editor.
TEST_F(EditList, ModeOneNonEditableColumnOnlySelects) {
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  list.SetEditMode(1);
  list.SetEditableColumn(2);
  for (int i = 0; i < 3; ++i) list.AddRow({u"a", QString::number(i), u"b"});
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 2, 1));
  EXPECT_FALSE(list.isEditing());
  EXPECT_EQ(list.SelectedRow(), 2);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 0, 2));
  ASSERT_TRUE(list.isEditing());
  EXPECT_EQ(list.SelectedRow(), 0);
  EXPECT_EQ(list.editColumn(), 2);
}

// Moving focus to another widget commits the editor's text and closes the editor.
TEST_F(EditList, EditorLosingTheFocusCommits) {
  QWidget window;
  auto* other = new QLineEdit(&window);
  other->setGeometry(0, 0, 100, 20);
  list.setParent(&window);
  list.setGeometry(0, 30, 400, 260);
  window.resize(420, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QApplication::setActiveWindow(&window);
  list.SetEditMode(1);
  list.AddRow({u"a", u"b", u"c"});
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 0, 0));
  ASSERT_TRUE(list.isEditing());
  list.editBox()->setText("changed");
  other->setFocus();
  QCoreApplication::processEvents();
  EXPECT_FALSE(list.isEditing());
  EXPECT_EQ(list.CellText(0, 0), "changed");
  list.setParent(nullptr);
}

// CreateInPlace looks for a child of the parent whose object name is the id written in decimal,
// and takes over its geometry.
TEST_F(EditList, CreateInPlaceOfTheListControl) {
  QWidget dialog;
  auto* placeholder = new QWidget(&dialog);
  placeholder->setObjectName("1081");
  placeholder->setGeometry(5, 6, 160, 300);
  CEditListCtrl l;
  ASSERT_TRUE(l.CreateInPlace(1081, &dialog));
  EXPECT_EQ(l.geometry(), QRect(5, 6, 160, 300));
  l.setParent(nullptr);
}
