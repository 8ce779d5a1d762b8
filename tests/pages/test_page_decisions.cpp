/*
 * Checks the page decision helpers as plain functions, with no window: the current bands for trim
 * and fixed output, how polling-address texts are parsed, the question and command batch of each
 * calibration point, which sensor-list positions are refused or offer wires, and how sensor
 * updates with values that are not finite or do not fit a float are refused. Each table-driven
 * case puts values at and just past an edge and traces itself by its input. The sensor tests build
 * a SensorTypeTable first, then run CollectSensorUpdate before ValidateSensorUpdate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Calibration.h"
#include "CurrentLimits.h"
#include "DeviceInfo.h"
#include "SensorSetup.h"

namespace {

// Used to show that a value that is not a number falls outside every band and range.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(CurrentLimits, TrimAndFixedCurrentBands) {
  struct Case {
    double mA;
    bool trim, zero, gain, fixed;
  };
  // The cases trace these bands, all inclusive: trim from 3 to 22 mA, zero from 3 to 6 and gain
  // from 18 to 22. Fixed output runs from 3.8 to 20.5 with a little slack, so 3.7999 passes but
  // 3.7998, 0.0002 below, does not. The values 0, NaN and minus infinity fail all four checks.
  const Case cases[] = {
      {3.0, true, true, false, false},         {2.999, false, false, false, false},
      {6.0, true, true, false, true},          {6.001, true, false, false, true},
      {18.0, true, false, true, true},         {17.999, true, false, false, true},
      {22.0, true, false, true, false},        {22.001, false, false, false, false},
      {3.7999, true, true, false, true},       {3.7998, true, true, false, false},
      {20.5001, true, false, true, true},      {20.5002, true, false, true, false},
      {0.0, false, false, false, false},       {kNan, false, false, false, false},
      {-INFINITY, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mA);
    EXPECT_EQ(TrimCurrentAllowed(c.mA), c.trim);
    EXPECT_EQ(TrimZeroAllowed(c.mA), c.zero);
    EXPECT_EQ(TrimGainAllowed(c.mA), c.gain);
    EXPECT_EQ(FixedCurrentAllowed(c.mA), c.fixed);
  }
  // Every preset passes as the single-precision value the page holds.
  for (float preset : currentlimits::kFixedPresets) EXPECT_TRUE(FixedCurrentAllowed(preset));
  // Rounded to float, 3.7999 and 20.5001 still land inside the slack, so a typed value held as a
  // float is accepted as well.
  EXPECT_TRUE(FixedCurrentAllowed(static_cast<float>(3.7999)));
  EXPECT_TRUE(FixedCurrentAllowed(static_cast<float>(20.5001)));
}

TEST(DeviceInfo, PollingAddressTexts) {
  // LeadingInteger skips leading blanks and reads an optional sign and digits, stopping at the
  // first other character. It gives 0 when no digit follows the sign and clamps to the int range,
  // so 99999999999 becomes 2147483647.
  const std::pair<const char*, int> numbers[] = {
      {"15", 15},
      {" 7x", 7},
      {"-1", -1},
      {"+3", 3},
      {"", 0},
      {"abc", 0},
      {"- 2", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& [text, n] : numbers) EXPECT_EQ(LeadingInteger(text), n) << text;
  // PollingAddressOfText keeps the low byte of that integer: 300 is 256 + 44 and gives 44, 256
  // gives 0, and -1 gives 255.
  const std::pair<const char*, int> addresses[] = {
      {"300", 44}, {"256", 0}, {"15", 15}, {"-1", 255}, {"", 0}};
  for (const auto& [text, a] : addresses) EXPECT_EQ(PollingAddressOfText(text), a) << text;
  // Only 0 through 15 may be set as a new address.
  for (int n : {0, 15}) EXPECT_TRUE(NewPollingAddressAllowed(n)) << n;
  for (int n : {-1, 16, 300}) EXPECT_FALSE(NewPollingAddressAllowed(n)) << n;

  // A new address for the device is the whole text or nothing.
  const std::pair<const char*, std::optional<int>> whole[] = {
      {"15", 15},  {" 7 ", 7},  {"-1", -1}, {"+3", 3},          {"", {}},     {"abc", {}},
      {" 7x", {}}, {"- 2", {}}, {"+", {}},  {"1234567890", {}}, {"\t0\n", 0}, {"1.0", {}},
  };
  // WholeInteger allows blanks, tabs and newlines around the number and nothing else. A lone sign,
  // a decimal point or trailing letters give no value, and so does the ten-digit 1234567890.
  for (const auto& [text, n] : whole) EXPECT_EQ(WholeInteger(text), n) << text;
}

TEST(Calibration, QuestionAndBatchOfEachPoint) {
  // Each range point maps to a question key and a two-command batch that starts with 0: the lower
  // point sends 37 and the upper point sends 36.
  const CalibrationAction lower = CalibrationFor(RangePoint::kLower);
  const CalibrationAction upper = CalibrationFor(RangePoint::kUpper);
  EXPECT_STREQ(lower.question, "strSetZero");
  EXPECT_STREQ(upper.question, "strSetFull");
  EXPECT_EQ(std::vector<int>(lower.batch.begin(), lower.batch.end()), (std::vector<int>{0, 37}));
  EXPECT_EQ(std::vector<int>(upper.batch.begin(), upper.batch.end()), (std::vector<int>{0, 36}));
}

TEST(SensorChoices, RefusedTypeAndWireDefaults) {
  // The refused position names the 10 kOhm range, and the fallback position names PT100.
  EXPECT_EQ(SensorListOrder[kRefusedTypePosition], "0...10KOhm");
  EXPECT_EQ(SensorListOrder[kFallbackTypePosition], "PT100");
  // p runs from -1, meaning no selection, to 27, the last of 28 positions. Only position 23 is
  // refused. Positions below 11 and positions 21 to 23 propose wire choice 1, and all the others
  // give -1.
  for (int p = -1; p < 28; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(SensorTypeRefused(p), p == 23);
    const bool wires = p < 11 || (p >= 21 && p <= 23);
    EXPECT_EQ(WireChoiceForType(p), wires ? 1 : -1);
  }
}

TEST(SensorChoices, ARangeThatIsNotANumberIsRefused) {
  SensorTypeTable table;
  table.Build();
  DeviceRecord r;
  SensorForm f;
  f.zero = 0;
  // A NaN span goes through CollectSensorUpdate into the record, and ValidateSensorUpdate must
  // answer SpanErr instead of letting it be sent.
  f.span = kNan;
  CollectSensorUpdate(f, table, r);
  EXPECT_STREQ(ValidateSensorUpdate(r, 0, kBackup), "SpanErr");
  // Infinity and ±1e39 are refused too; 1e39 lies past the largest float, about 3.4e38.
  for (double span : {static_cast<double>(INFINITY), 1e39, -1e39}) {
    f.span = span;
    CollectSensorUpdate(f, table, r);
    EXPECT_STREQ(ValidateSensorUpdate(r, 0, kBackup), "SpanErr") << span;
  }
  f.span = 100;
  // A NaN lower end is also judged a span error, even when the upper end is valid.
  f.zero = -kNan;
  CollectSensorUpdate(f, table, r);
  EXPECT_STREQ(ValidateSensorUpdate(r, 0, kBackup), "SpanErr");
}

// Command 186 carries both offsets, the second one in single-sensor mode too.
TEST(SensorChoices, AnOffsetThatIsNotANumberIsRefused) {
  SensorTypeTable table;
  table.Build();
  struct Case {
    double offset1, offset2;
    int doubleSensor;
    const char* expected;
  };
  // Either offset is checked in both single and double mode. 3e38 still fits a float and passes,
  // while 1e39 does not. nullptr means the update would be sent.
  const Case cases[] = {
      {kNan, 0, 0, "OffsetErr"},      {0, kNan, 0, "OffsetErr"},
      {-kNan, 0, 1, "OffsetErr"},     {INFINITY, 0, 0, "OffsetErr"},
      {0, -INFINITY, 1, "OffsetErr"}, {1e39, 0, 0, "OffsetErr"},  // no float holds it
      {-0.5, 3e38, 0, nullptr},       {0, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset1 << " / " << c.offset2);
    DeviceRecord r;
    SensorForm f;
    f.zero = 0;
    f.span = 100;
    f.doubleSensor = c.doubleSensor;
    f.offset1 = c.offset1;
    f.offset2 = c.offset2;
    CollectSensorUpdate(f, table, r);
    // The sensor count and the work mode are passed apart from the record: kIndependent here,
    // kBackup in the other calls.
    const char* key = ValidateSensorUpdate(r, f.doubleSensor, kIndependent);
    if (c.expected) {
      EXPECT_STREQ(key, c.expected);
    } else {
      EXPECT_EQ(key, nullptr) << key;
    }
  }
  // The range is checked first, as before.
  DeviceRecord r;
  SensorForm f;
  f.zero = 0;
  // Span 5 makes the range too narrow while the offset is NaN; the answer SpanErr shows that the
  // range is judged before the offsets.
  f.span = 5;
  f.offset1 = kNan;
  CollectSensorUpdate(f, table, r);
  EXPECT_STREQ(ValidateSensorUpdate(r, 0, kBackup), "SpanErr");
}

}  // namespace
