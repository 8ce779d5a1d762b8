#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "HistoryCsv.h"

namespace {

std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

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
  const double odd[] = {-0.0,
                        std::numeric_limits<double>::denorm_min(),
                        std::numeric_limits<double>::max(),
                        -std::numeric_limits<double>::lowest(),
                        1e-300,
                        123456789.123456789,
                        std::numeric_limits<double>::infinity()};
  std::uint32_t t = 0;
  for (double v : odd) h.pv.push_back({v, t++});
  h.current.push_back({20.5, 0xFFFFFFFFu});   // the last second a file can hold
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
  EXPECT_EQ(HistoryToCsv(back), csv);
}

TEST(HistoryCsv, ReadsWhatASpreadsheetSavesBack) {
  const std::string saved =
      "# saved by hand\r\n# pv_range,0,100,Ohm\r\nseries,time,value,unit\r\n\r\n"
      "pv,1970-01-01T00:00:00Z,1.5,Ohm\r\npercent,2000-02-29T23:59:59Z,\"7\",%";
  TrendHistory h;
  std::string error;
  ASSERT_TRUE(HistoryFromCsv(saved, h, error)) << error;
  ASSERT_EQ(h.pv.size(), 1u);
  EXPECT_EQ(h.pv[0].time, 0u);
  ASSERT_EQ(h.percent.size(), 1u);
  EXPECT_EQ(h.percent[0].time, 951868799u);
  EXPECT_EQ(h.percent[0].value, 7.0);
}

TEST(HistoryCsv, RefusesWhatTheFileCouldNotHoldAsWritten) {
  const std::string head = "# pv_range,0,100,°C\nseries,time,value,unit\n";
  struct Case {
    std::string text;
    const char* error;
  };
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
    std::uint32_t back = 1;
    ASSERT_TRUE(ParseIsoUtcTime(IsoUtcTime(t), back)) << t;
    EXPECT_EQ(back, t);
  }
}

}  // namespace
