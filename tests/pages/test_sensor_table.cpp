/*
 * Checks the sensor type table and the list order built on it. Before Build the table is empty;
 * after Build it holds 28 entries, found by exact name or by code. Units are fixed from the
 * language setting at Build time. SensorListOrder holds each type once, regrouped, and offers a
 * wire count only where one applies.
 */
#include <gtest/gtest.h>

#include "Encodings.h"
#include "LanguageUnits.h"
#include "SensorTypeTable.h"

namespace {

TEST(SensorTypeTable, LooksUpWholeNamesOnly) {
  SensorTypeTable t;
  EXPECT_EQ(t.Count(), 0);
  // Lookups on an unbuilt table give -1 rather than failing.
  EXPECT_EQ(t.CodeOfName("PT100"), -1) << "empty before Build";
  t.Build();
  EXPECT_EQ(t.Count(), 28);
  // Names match exactly, so case, spacing and partial names all count.
  const std::pair<const char*, int> codes[] = {{"PT100", 10},
                                               {"PT1000", 12},
                                               {"PT10", -1},
                                               {"pt100", -1},
                                               {"", -1},
                                               {"Type B", 0},
                                               {"-1000...1000mV", 27},
                                               {"Ni 100(5000ppm/K)", 15},
                                               {"Ni 100 (5000ppm/K)", -1},
                                               {"0...10KOhm", 23}};
  for (const auto& [name, code] : codes) EXPECT_EQ(t.CodeOfName(name), code) << name;
  // A miss from CodeOfName, taken as a byte, is 255, the same value that an unknown type collects
  // into the record.
  EXPECT_EQ(static_cast<std::uint8_t>(t.CodeOfName("none")), 255);
  // Codes outside 0 to 27 have no entry.
  EXPECT_EQ(t.EntryOfCode(28), nullptr);
  EXPECT_EQ(t.EntryOfCode(255), nullptr);
  EXPECT_EQ(t.EntryOfCode(-1), nullptr);
  const SensorTypeEntry* k = t.EntryOfCode(3);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->name, "Type K");
  EXPECT_EQ(k->lowerLimit, -270);
  EXPECT_EQ(k->upperLimit, 1372);
}

TEST(SensorTypeTable, UnitsFollowTheLanguageAtBuildTime) {
  // The Celsius setting is read during Build only. Switching it back afterwards leaves the built
  // units alone, and a table built later uses the other sign.
  SetChineseCelsius(true);
  SensorTypeTable t;
  t.Build();
  SetChineseCelsius(false);
  EXPECT_EQ(t.FindByName("Type K")->unit, "℃");
  EXPECT_EQ(t.FindByName("0...400R")->unit, "Ohm");
  EXPECT_EQ(t.FindByName("-10...75mV")->unit, "mV");
  SensorTypeTable latin;
  latin.Build();
  EXPECT_EQ(latin.FindByName("Type K")->unit, "°C");
}

TEST(SensorListOrder, RegroupsEveryTypeOnce) {
  SensorTypeTable t;
  t.Build();
  std::vector<int> seen(28, 0);
  for (std::size_t pos = 0; pos < SensorListOrder.size(); ++pos) {
    const int code = t.CodeOfName(SensorListOrder[pos]);
    ASSERT_GE(code, 0) << SensorListOrder[pos];
    ++seen[static_cast<std::size_t>(code)];
    // Resistance thermometers first, then thermocouples, then the ranges.
    const int expected = pos <= 10   ? static_cast<int>(pos) + 10
                         : pos <= 20 ? static_cast<int>(pos) - 11
                                     : static_cast<int>(pos);
    // Worked example: position 14 gives 14 - 11 = 3, the code of Type K; position 2 gives 12,
    // which is PT1000; positions from 21 onward keep their own code.
    EXPECT_EQ(code, expected) << pos;
    // A wire count goes with resistance thermometers and resistance ranges only.
    const bool wires = (code >= 10 && code <= 20) || IsResistanceRange(code);
    EXPECT_EQ(WireCountSelectable(static_cast<int>(pos)), wires) << pos;
  }
  for (int n : seen) EXPECT_EQ(n, 1);
  // No selection, position -1, counts as allowing a wire count.
  EXPECT_TRUE(WireCountSelectable(-1));
}

}  // namespace
