// CEditListCtrl over the owner's series: rows made from samples must look, sort and edit
// exactly as rows added with their texts, and a list of millions of rows must sort,
// scroll and edit without copying them.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "EditListCtrl.h"
#include "TrendTestUtil.h"

namespace {

// Local time stands in as UTC shifted by an hour and a half, wrapping at midnight.
int TestSecondOfDay(std::uint32_t t) {
  return int((t + 5400) % 86400);
}

QString TimeText(std::uint32_t t) {
  const int s = TestSecondOfDay(t);
  return QString::asprintf("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
}

QString ValueText(double v) {
  char b[400];
  const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 3);
  return QString::fromLatin1(b, int(r.ptr - b));
}

QStringList Rows(const CEditListCtrl& l) {
  QStringList out;
  for (int r = 0; r < l.rowCount(); ++r)
    out << l.CellText(r, 0) + "|" + l.CellText(r, 1) + "|" + l.CellText(r, 2);
  return out;
}

void ClickHeader(CEditListCtrl& l, int column) {
  QHeaderView* h = l.header();
  const QPoint p(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
}

}  // namespace

// The same samples as sample rows and as text rows: the same texts in the same order
// after every sort, edits included, with ties, negative values, values that round alike,
// infinities and NaN, and a unit that reads as a number.
TEST(EditListSamples, SampleRowsAreTheirTextRows) {
  std::mt19937 random(7);
  TrendSeries series[3];
  const double odd[] = {-0.0005, 0.0004, 1.0004, 1.0001, -12.5,
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN(), 1e20};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 300; ++i) {
      const double v = i % 7 == 0 ? odd[(i / 7) % 9] : double(random() % 2000) / 8.0 - 50.0;
      series[k].push_back({v, 1700000000u + std::uint32_t(random() % 200000)});
    }
  }
  const QString units[3] = {QStringLiteral("℃"), QStringLiteral("1"), QStringLiteral("%")};
  CEditListCtrl samples, texts;
  for (CEditListCtrl* l : {&samples, &texts}) ASSERT_EQ(l->InsertColumns("T,60;V,60;U,50"), 1);
  const editlist::SampleSeries shown[3] = {
      {&series[0], units[0]}, {&series[1], units[1]}, {&series[2], units[2]}};
  samples.SetSampleRows(shown, &TestSecondOfDay);
  for (int k = 0; k < 3; ++k)
    for (const TrendSample& s : series[k]) texts.AddRow({TimeText(s.time), ValueText(s.value), units[k]});
  ASSERT_EQ(samples.rowCount(), 900);
  EXPECT_EQ(Rows(samples), Rows(texts));
  for (CEditListCtrl* l : {&samples, &texts}) {
    l->SetCellText(5, 1, "edited");
    l->SetCellText(6, 0, "01/02/2024");
    l->SetCellText(7, 2, "-3");
  }
  for (int column : {0, 1, 2, 1, 0}) {
    for (int ascending : {1, 0}) {
      samples.SortByColumn(column, ascending);
      texts.SortByColumn(column, ascending);
      ASSERT_EQ(Rows(samples), Rows(texts)) << column << " " << ascending;
    }
  }
  // The rows keep their samples when the series are emptied; new samples come on top.
  TrendSeries* owned[3] = {&series[0], &series[1], &series[2]};
  samples.KeepSamples(owned);
  const QStringList before = Rows(samples);
  for (TrendSeries& s : series) s.clear();
  EXPECT_EQ(Rows(samples), before);
  series[1].push_back({4.5, 1700000000u});
  EXPECT_TRUE(samples.AddSampleRow(1, 0, units[1]));
  EXPECT_FALSE(samples.AddSampleRow(1, 0, QStringLiteral("mA"))) << "another unit";
  EXPECT_EQ(samples.CellText(0, 1), "4.500");
  EXPECT_EQ(Rows(samples).mid(1), before);
  samples.KeepSamples(owned);  // a second time: appended to what was kept
  series[1].clear();
  EXPECT_EQ(samples.CellText(0, 1), "4.500");
  EXPECT_EQ(Rows(samples).mid(1), before);
}

// Sample rows sort by time in the order of the samples' date and time, not of the time of
// day their texts show: a recording over two days keeps its days apart. On its own (no
// row selected) and while a selected row must be followed, ties keep their order and the
// selection stays on its sample. Rows added as texts still sort by their texts.
TEST(EditListSamples, TimeSortGoesByDateAndTimeWithAndWithoutASelection) {
  std::mt19937 random(11);
  TrendSeries series[3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 400; ++i)
      series[k].push_back({double(i) + k / 10.0, 1700000000u + std::uint32_t(random() % 172800)});
  const editlist::SampleSeries shown[3] = {{&series[0], QStringLiteral("℃")},
                                           {&series[1], QStringLiteral("mA")},
                                           {&series[2], QStringLiteral("%")}};
  // The rows as added, top row first: every sample of each series in turn at the top.
  struct Row {
    std::uint32_t time;
    QString text;
  };
  std::vector<Row> added;
  for (int k = 0; k < 3; ++k)
    for (const TrendSample& s : series[k])
      added.insert(added.begin(),
                   {s.time, TimeText(s.time) + "|" + ValueText(s.value) + "|" + shown[k].unit});
  CEditListCtrl plain, selected, texts;
  for (CEditListCtrl* l : {&plain, &selected, &texts}) {
    l->resize(220, 300);
    ASSERT_EQ(l->InsertColumns("T,60;V,60;U,50"), 1);
  }
  plain.SetSampleRows(shown, &TestSecondOfDay);
  selected.SetSampleRows(shown, &TestSecondOfDay);
  for (int k = 0; k < 3; ++k)
    for (const TrendSample& s : series[k])
      texts.AddRow({TimeText(s.time), ValueText(s.value), shown[k].unit});
  selected.selectionModel()->select(selected.listModel()->index(17, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const QString mark = Rows(selected)[17];
  std::vector<Row> expected = added;
  for (int ascending : {0, 1, 0}) {
    for (CEditListCtrl* l : {&plain, &selected, &texts}) l->SortByColumn(0, ascending);
    std::stable_sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
      return ascending ? a.time < b.time : a.time > b.time;
    });
    QStringList want;
    for (const Row& r : expected) want << r.text;
    ASSERT_EQ(Rows(plain), want) << ascending;
    ASSERT_EQ(Rows(selected), want) << ascending;
    ASSERT_GE(selected.SelectedRow(), 0);
    EXPECT_EQ(Rows(selected)[selected.SelectedRow()], mark) << ascending;
    // The texts alone know no date: "HH:MM:SS" in text order.
    for (int r = 1; r < texts.rowCount(); ++r)
      ASSERT_TRUE(ascending ? texts.CellText(r - 1, 0) <= texts.CellText(r, 0)
                            : texts.CellText(r - 1, 0) >= texts.CellText(r, 0));
  }
  EXPECT_NE(Rows(plain), Rows(texts)) << "two days of samples: the date must tell them apart";
}

// Three million rows over three series of a million samples: sort by time and by value
// (a header click), scroll to the end and edit a cell there in place. Run under the
// address sanitizer as well.
TEST(EditListSamples, ThreeMillionRowsSortScrollAndEdit) {
  constexpr int kPerSeries = 1000000;
  TrendSeries series[3];
  for (int k = 0; k < 3; ++k) {
    series[k].reserve(kPerSeries);
    for (int i = 0; i < kPerSeries; ++i)
      series[k].push_back({double((std::int64_t(i) * 7919 + k) % 100003) / 100.0,
                           1700000000u + 2u * std::uint32_t(i)});
  }
  CEditListCtrl list;
  list.resize(220, 400);
  ASSERT_EQ(list.InsertColumns("Time,60;Value,60;Unit,50"), 1);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const editlist::SampleSeries shown[3] = {
      {&series[0], QStringLiteral("℃")}, {&series[1], QStringLiteral("mA")}, {&series[2], QStringLiteral("%")}};
  list.SetSampleRows(shown, &TestSecondOfDay);
  ASSERT_EQ(list.rowCount(), 3 * kPerSeries);
  EXPECT_EQ(list.model()->rowCount(), 3 * kPerSeries);
  EXPECT_LE(list.listModel()->store().MemoryBytes(), std::size_t(3 * kPerSeries) * 4 + 4096)
      << "four bytes a row: the samples are not copied";

  list.SortByColumn(0, 0);  // newest first: the three samples of the last second on top
  for (int r = 0; r < 3; ++r) EXPECT_EQ(list.CellText(r, 0), TimeText(series[0].back().time));
  EXPECT_EQ(list.CellText(list.rowCount() - 1, 0), TimeText(series[0].front().time));
  ClickHeader(list, 1);  // value, ascending
  EXPECT_EQ(list.sortColumn(), 1);
  EXPECT_EQ(list.sortAscending(), 1);
  EXPECT_EQ(list.CellText(0, 1), "0.000");
  const int last = list.rowCount() - 1;
  EXPECT_EQ(list.CellText(last, 1), "1000.020");
  for (int r = 1; r < list.rowCount(); r += 99991)
    ASSERT_LE(list.CellText(r - 1, 1).toDouble(), list.CellText(r, 1).toDouble()) << r;

  list.scrollToBottom();
  QCoreApplication::processEvents();
  list.viewport()->repaint();
  const QModelIndex bottom = list.indexAt(QPoint(5, list.viewport()->height() - 3));
  ASSERT_TRUE(bottom.isValid());
  EXPECT_EQ(bottom.row(), last);

  list.SetEditMode(1);
  const QString unit = list.CellText(last, 2);
  const QString neighbour = list.CellText(last - 1, 2);
  const QPoint cell = list.visualRect(list.listModel()->index(last, 2)).center();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell);
  ASSERT_TRUE(list.isEditing());
  EXPECT_EQ(list.editBox()->text(), unit);
  list.editBox()->setText("K");
  QTest::keyClick(list.editBox(), Qt::Key_Return);  // commits, moves to the next row
  EXPECT_EQ(list.CellText(last, 2), "K");
  EXPECT_EQ(list.CellText(last - 1, 2), neighbour);
  // The edit travels with its row: the largest value, now among the first rows.
  list.SortByColumn(1, 0);
  int edited = -1;
  for (int r = 0; r < 100 && edited < 0; ++r)
    if (list.CellText(r, 2) == "K") edited = r;
  ASSERT_GE(edited, 0);
  EXPECT_EQ(list.CellText(edited, 1), "1000.020");
}
