/*
 * Tests the trend history's CSV export and import. It checks the exact text an export writes, and
 * that values (signed zeros and NaN payloads included) and times come back bit for bit. It also
 * checks that HistoryCsvReader, fed any split of the bytes, reads the same history or fails with
 * the same error. Other tests cover what a spreadsheet saves back (CRLF, a byte order mark, quoted
 * fields, GBK units) and the line-numbered words of each refusal. Results are compared through bit
 * patterns, because == cannot tell -0.0 from 0.0 and never holds for NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "HistoryCsv.h"

namespace {

// Returns the double's bit pattern, so equal patterns mean the very same value, including -0.0 and
// each NaN payload.
std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// A small history with samples in all three series; 0.1 + 0.2 is 0.30000000000000004, so an export
// that shortened digits would fail the round trip.
TrendHistory Sample() {
  TrendHistory h;
  h.pvLow = -200.0;
  h.pvHigh = 1800.0;
  h.pvUnit = QStringLiteral("°C");
  h.pv = {{45.12300109863281, 1765766692}, {0.1 + 0.2, 1765766694}};
  h.current = {{11.2, 1765766692}};
  h.percent = {{45.0, 1765766692}};
  return h;
}

// Rows come grouped as pv, current, percent. The pv unit comes from pvUnit, while current is
// always written as mA and percent as %. A whole value prints without a fraction: 45.0 becomes
// "45".
TEST(HistoryCsv, WritesOneRowASampleAfterTheRangeAndTheColumnNames) {
  EXPECT_EQ(HistoryToCsv(Sample()),
            "# pv_range,-200,1800,°C\n"
            "series,time,value,unit\n"
            "pv,2025-12-15T02:44:52Z,45.12300109863281,°C\n"
            "pv,2025-12-15T02:44:54Z,0.30000000000000004,°C\n"
            "current,2025-12-15T02:44:52Z,11.2,mA\n"
            "percent,2025-12-15T02:44:52Z,45,%\n");
}

TEST(HistoryCsv, EveryValueAndTimeComesBackBitForBit) {
  TrendHistory h = Sample();
  // -lowest() equals max(), and denorm_min() is the smallest positive subnormal; each must survive
  // text and back unchanged.
  const double odd[] = {-0.0,
                        std::numeric_limits<double>::denorm_min(),
                        std::numeric_limits<double>::max(),
                        -std::numeric_limits<double>::lowest(),
                        1e-300,
                        123456789.123456789,
                        std::numeric_limits<double>::infinity()};
  std::uint32_t t = 0;
  for (double v : odd) h.pv.push_back({v, t++});
  // 0xFFFFFFFF is 2106-02-07T06:28:15Z, as TimesAreUtcWholeSeconds shows.
  h.current.push_back({20.5, 0xFFFFFFFFu});   // the last second a file can hold
  // The comma and quotes force the unit into a quoted field with doubled quotes.
  h.pvUnit = QStringLiteral("deg, \"odd\"");  // quoted as a spreadsheet writes it
  const std::string csv = HistoryToCsv(h);
  TrendHistory back;
  std::string error;
  ASSERT_TRUE(HistoryFromCsv(csv, back, error)) << error;
  EXPECT_EQ(back.pvLow, h.pvLow);
  EXPECT_EQ(back.pvHigh, h.pvHigh);
  EXPECT_EQ(back.pvUnit, h.pvUnit);
  for (auto [a, b] :
       {std::pair{&h.pv, &back.pv}, {&h.current, &back.current}, {&h.percent, &back.percent}}) {
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      EXPECT_EQ(Bits((*a)[i].value), Bits((*b)[i].value)) << i;
      EXPECT_EQ((*a)[i].time, (*b)[i].time) << i;
    }
  }
  // Writing the read history again must give the same bytes, so nothing is lost or normalised in
  // between.
  EXPECT_EQ(HistoryToCsv(back), csv);
}

// Declared ahead because the tests below use them before their definitions.
bool ReadInPieces(const std::string& text, std::size_t piece, TrendHistory& h, std::string& error);
void ExpectSame(const TrendHistory& a, const TrendHistory& b);

TEST(HistoryCsv, ReadsWhatASpreadsheetSavesBack) {
  // CRLF line ends, a remark before the range line, a blank line, a quoted value and no final line
  // end must all be taken.
  const std::string saved =
      "# saved by hand\r\n# pv_range,0,100,Ohm\r\nseries,time,value,unit\r\n\r\n"
      "pv,1970-01-01T00:00:00Z,1.5,Ohm\r\npercent,2000-02-29T23:59:59Z,\"7\",%";
  TrendHistory h;
  std::string error;
  ASSERT_TRUE(HistoryFromCsv(saved, h, error)) << error;
  ASSERT_EQ(h.pv.size(), 1u);
  EXPECT_EQ(h.pv[0].time, 0u);
  ASSERT_EQ(h.percent.size(), 1u);
  // 951868799 is 2000-02-29T23:59:59Z, a leap day's last second.
  EXPECT_EQ(h.percent[0].time, 951868799u);
  EXPECT_EQ(h.percent[0].value, 7.0);

  // Saved as "UTF-8 with BOM": the mark is not text, however the pieces fall.
  const std::string bom = "\xEF\xBB\xBF" + saved;
  // Pieces of 1, 2 and 4 bytes split the three-byte mark across Feed calls; the last piece size
  // feeds it whole.
  for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(4), bom.size()}) {
    TrendHistory marked;
    ASSERT_TRUE(ReadInPieces(bom, piece, marked, error)) << piece << ": " << error;
    ExpectSame(h, marked);
  }
  // Only at the very start, and only whole.
  const std::size_t columns = saved.find("series");
  // A partial mark at the start, or a whole mark just before the column names, is data and must be
  // refused.
  for (const std::string& bad :
       {"\xEF\xBB" + saved, saved.substr(0, columns) + "\xEF\xBB\xBF" + saved.substr(columns)}) {
    TrendHistory refused;
    EXPECT_FALSE(HistoryFromCsv(bad, refused, error));
  }
}

TEST(HistoryCsv, RefusesWhatTheFileCouldNotHoldAsWritten) {
  const std::string head = "# pv_range,0,100,°C\nseries,time,value,unit\n";
  struct Case {
    std::string text;
    const char* error;
  };
  // Each case names a fragment the error must contain. 2106-02-07T06:28:16Z is one second past the
  // last time a uint32 holds, and 2025-02-29 is no date. A pv row's unit must match the range's
  // unit, and current takes only mA.
  const Case cases[] = {
      {"series,time,value,unit\npv,1970-01-01T00:00:00Z,1,°C\n", "line 2: no \"# pv_range\""},
      {"# pv_range,0,100,°C\n", "no column names"},
      {"# pv_range,0,x,°C\n" + std::string("series,time,value,unit\n"), "line 1"},
      {head + "pv,1970-01-01T00:00:00Z,1\n", "line 3: a sample has four fields"},
      {head + "temp,1970-01-01T00:00:00Z,1,°C\n", "unknown series"},
      {head + "pv,1969-12-31T23:59:59Z,1,°C\n", "the time"},
      {head + "pv,2106-02-07T06:28:16Z,1,°C\n", "the time"},
      {head + "pv,2025-02-29T00:00:00Z,1,°C\n", "the time"},
      {head + "pv,2025-01-01 00:00:00,1,°C\n", "the time"},
      {head + "pv,2025-01-01T00:00:00Z,1.5.2,°C\n", "not a number"},
      {head + "pv,2025-01-01T00:00:00Z,,°C\n", "not a number"},
      {head + "pv,2025-01-01T00:00:00Z,1,K\n", "unit"},
      {head + "current,2025-01-01T00:00:00Z,1,A\n", "unit"},
      {head + "pv,2025-01-01T00:00:00Z,1,\"°C\n", "four fields"},
      {head + "# pv_range,0,100,°C\n", "second PV range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TrendHistory h;
    std::string error;
    EXPECT_FALSE(HistoryFromCsv(c.text, h, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(HistoryCsv, TimesAreUtcWholeSeconds) {
  EXPECT_EQ(IsoUtcTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoUtcTime(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(IsoUtcTime(0xFFFFFFFFu), "2106-02-07T06:28:15Z");
  for (std::uint32_t t : {0u, 86399u, 86400u, 951782400u, 1765766692u, 0xFFFFFFFFu}) {
    // Starts at 1 so a parse that leaves `back` untouched fails for every listed t.
    std::uint32_t back = 1;
    ASSERT_TRUE(ParseIsoUtcTime(IsoUtcTime(t), back)) << t;
    EXPECT_EQ(back, t);
  }
}

// Fed a byte at a time, in odd pieces and whole: the same history or the same error.
bool ReadInPieces(const std::string& text, std::size_t piece, TrendHistory& h, std::string& error) {
  // Stops feeding at the first false; Finish runs only if every piece was taken. The error is read
  // either way, so a failure in any piece reaches the caller.
  HistoryCsvReader reader(h);
  bool ok = true;
  for (std::size_t at = 0; ok && at < text.size(); at += piece)
    ok = reader.Feed(text.data() + at, std::min(piece, text.size() - at));
  ok = ok && reader.Finish();
  error = reader.error();
  return ok;
}

void ExpectSame(const TrendHistory& a, const TrendHistory& b) {
  // pvLow may be a NaN, so the range is compared by bits too.
  EXPECT_EQ(Bits(a.pvLow), Bits(b.pvLow));
  EXPECT_EQ(Bits(a.pvHigh), Bits(b.pvHigh));
  EXPECT_EQ(a.pvUnit, b.pvUnit);
  for (auto [x, y] : {std::pair{&a.pv, &b.pv}, {&a.current, &b.current}, {&a.percent, &b.percent}}) {
    // ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_EQ(x->size(), y->size());
    for (std::size_t i = 0; i < x->size(); ++i) {
      EXPECT_EQ(Bits((*x)[i].value), Bits((*y)[i].value)) << i;
      EXPECT_EQ((*x)[i].time, (*y)[i].time) << i;
    }
  }
}

// Export quoted a unit holding a line end, and import, splitting lines before looking at
// quotes, refused it. NaN came back as the one default NaN.
TEST(HistoryCsv, WhatExportWritesImportReadsBackInAnyPieces) {
  // Units holding CRLF, a lone CR, a lone LF and quotes around a line end must stay inside their
  // quoted field at every split.
  const QString units[] = {QStringLiteral("deg\nC"), QStringLiteral("a\r\nb"),
                           QStringLiteral("\"\n\""), QStringLiteral("x\r"), QStringLiteral("\n")};
  for (const QString& unit : units) {
    SCOPED_TRACE(unit.toStdString());
    TrendHistory h = Sample();
    h.pvUnit = unit;
    const double nans[] = {std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           std::bit_cast<double>(0x7FF4000000000001ull),  // signalling
                           std::bit_cast<double>(0xFFFFFFFFFFFFFFFFull),
                           std::bit_cast<double>(0x7FF8000000000123ull)};
    // 86399 is the last second of the first day, so the NaN samples cross into 86400.
    std::uint32_t t = 86399;
    for (double v : nans) h.pv.push_back({v, t++});
    h.pvLow = std::bit_cast<double>(0x7FF0000000000001ull);
    const std::string csv = HistoryToCsv(h);
    for (std::size_t piece : {std::size_t(1), std::size_t(7), csv.size()}) {
      TrendHistory back;
      std::string error;
      ASSERT_TRUE(ReadInPieces(csv, piece, back, error)) << piece << ": " << error;
      ExpectSame(h, back);
      EXPECT_EQ(HistoryToCsv(back), csv);
    }
  }
  TrendHistory h;
  h.pv = {{std::numeric_limits<double>::quiet_NaN(), 0},
          {std::bit_cast<double>(0x7FF4000000000001ull), 0}};
  const std::string csv = HistoryToCsv(h);
  // The default quiet NaN is written as plain "nan"; any other pattern as nan( followed by its
  // full 16-digit hexadecimal bit pattern.
  EXPECT_NE(csv.find(",nan,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",nan(0x7ff4000000000001),"), std::string::npos) << csv;
}

TEST(HistoryCsv, NanTextsThatAreNotABitPattern) {
  const std::string head = "# pv_range,0,100,K\nseries,time,value,unit\n";
  // Refused: no digits, seventeen digits, a pattern that is no NaN, an unclosed parenthesis, a
  // non-hexadecimal digit and a sign.
  for (const char* value : {"nan(0x)", "nan(0x7ff00000000000000)", "nan(0x0000000000000001)",
                            "nan(0x7ff8", "nan(0xg)", "nan(0x-1)"}) {
    TrendHistory h;
    std::string error;
    EXPECT_FALSE(HistoryFromCsv(head + "pv,1970-01-01T00:00:00Z," + value + ",K\n", h, error))
        << value;
    EXPECT_NE(error.find("not a number"), std::string::npos) << error;
  }
}

// A spreadsheet on a Chinese Windows saves the text in GBK: the unit is read as the
// language files are, UTF-8 when it is valid UTF-8, GBK otherwise.
TEST(HistoryCsv, GbkUnitsAreReadLikeTheLanguageFiles) {
  const std::string gbkCelsius = "\xA1\xE6";  // ℃
  const std::string text = "# pv_range,0,100," + gbkCelsius +
                           "\r\nseries,time,value,unit\r\npv,1970-01-01T00:00:01Z,21.5," +
                           gbkCelsius + "\r\npv,1970-01-01T00:00:02Z,21.6,℃\r\n";
  TrendHistory h;
  std::string error;
  ASSERT_TRUE(HistoryFromCsv(text, h, error)) << error;
  EXPECT_EQ(h.pvUnit, QStringLiteral("℃"));
  EXPECT_EQ(h.pv.size(), 2u);

  struct Case {
    std::string text;
    const char* error;
  };
  const Case refused[] = {
      // Neither UTF-8 nor GBK: refused once, at the range line, in words.
      {"# pv_range,0,100,\x81\x7F\nseries,time,value,unit\npv,1970-01-01T00:00:01Z,1,\x81\x7F\n",
       "line 1: the PV unit is neither UTF-8 nor GBK text"},
      // A lead byte with nothing after it is not a character either.
      {"# pv_range,0,100,ab\x81\nseries,time,value,unit\n",
       "line 1: the PV unit is neither UTF-8 nor GBK text"},
      // Valid text the trend file cannot keep as it is.
      {"# pv_range,0,100,\xF0\x9F\x8C\xA1\nseries,time,value,unit\n",
       "line 1: the PV unit \"\xF0\x9F\x8C\xA1\" has characters a trend file cannot hold"},
      {"# pv_range,0,100,癈\nseries,time,value,unit\n", "cannot hold"},
      // A row's unit in words, whatever its encoding.
      {"# pv_range,0,100,K\nseries,time,value,unit\npv,1970-01-01T00:00:01Z,1," + gbkCelsius + "\n",
       "line 3: the unit of a pv sample is \"K\", not \"℃\""},
  };
  for (const Case& c : refused) {
    TrendHistory r;
    // `error` is reused across cases; each failed read must set it anew for the check to mean
    // anything.
    EXPECT_FALSE(HistoryFromCsv(c.text, r, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(HistoryCsv, LineNumbersCountLinesInsideQuotesAndRemarksKeepToTheirLine) {
  const std::string text =
      "# a remark with a stray \" quote\n# pv_range,0,100,\"two\nlines\"\n"
      "series,time,value,unit\npv,1970-01-01T00:00:01Z,1,\"two\nlines\"\npv,x,1,K\n";
  TrendHistory h;
  std::string error;
  EXPECT_FALSE(HistoryFromCsv(text, h, error));
  // rfind at position 0 checks that the error begins with the line number.
  EXPECT_EQ(error.rfind("line 7: the time \"x\"", 0), 0u) << error;
  // The range read before the failure stays in the history.
  EXPECT_EQ(h.pvUnit, QStringLiteral("two\nlines"));
}

}  // namespace
