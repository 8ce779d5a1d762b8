/*
 * Pins the edges of the page helpers one EXPECT at a time: inclusive trim bands, fixed presets
 * given as floats, the polling address limits, whether tag and message texts fit packed ASCII,
 * date acceptance, final assembly numbers, and how choosing a sensor type fills a SensorForm from
 * a built SensorTypeTable. The SensorChoice fixture builds its table in SetUp for each test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CurrentLimits.h"
#include "DeviceInfo.h"
#include "SensorSetup.h"

namespace {

TEST(CurrentLimits, TrimAndLoopTestEdgesAreInclusive) {
  EXPECT_TRUE(TrimZeroAllowed(3.0));
  EXPECT_TRUE(TrimZeroAllowed(6.0));
  EXPECT_FALSE(TrimZeroAllowed(2.999));
  EXPECT_FALSE(TrimZeroAllowed(6.001));
  EXPECT_TRUE(TrimGainAllowed(18.0));
  EXPECT_TRUE(TrimGainAllowed(22.0));
  EXPECT_FALSE(TrimGainAllowed(22.001));
  EXPECT_FALSE(TrimZeroAllowed(std::nan("")));
  // The presets pass as single-precision values; just beyond them does not.
  EXPECT_TRUE(FixedCurrentAllowed(3.8f));
  EXPECT_TRUE(FixedCurrentAllowed(20.5f));
  EXPECT_FALSE(FixedCurrentAllowed(3.79f));
  EXPECT_FALSE(FixedCurrentAllowed(20.51f));
  EXPECT_FALSE(FixedCurrentAllowed(0.0f));
  EXPECT_FALSE(FixedCurrentAllowed(std::nanf("")));
}

TEST(DeviceInfoChecks, AddressesTextsDatesAndFinalAssembly) {
  EXPECT_TRUE(NewPollingAddressAllowed(0));
  EXPECT_TRUE(NewPollingAddressAllowed(15));
  EXPECT_FALSE(NewPollingAddressAllowed(16));
  EXPECT_FALSE(NewPollingAddressAllowed(-1));

  // kTagLength takes 8 characters here: ABCDEFGH fits and one more does not, while an empty text
  // fits.
  EXPECT_TRUE(PackedAsciiFits("tt-101", kTagLength));
  EXPECT_TRUE(PackedAsciiFits("", kTagLength));
  EXPECT_TRUE(PackedAsciiFits("ABCDEFGH", kTagLength));
  EXPECT_FALSE(PackedAsciiFits("ABCDEFGHI", kTagLength));
  EXPECT_FALSE(PackedAsciiFits("a{b}", kMessageLength));  // no braces in packed ASCII
  // Bytes beyond plain ASCII are refused as well, and so are control characters such as tab.
  EXPECT_FALSE(PackedAsciiFits("caf\xC3\xA9", kMessageLength));
  EXPECT_FALSE(PackedAsciiFits("TAB\t", kMessageLength));

  // Leap years follow the Gregorian rule, so 1900 is not one and 2000 is. Accepted years run from
  // 1900 to 2155, which is 1900 plus the 0 to 255 that a byte holds.
  EXPECT_TRUE(DateAccepted(2024, 2, 29));
  EXPECT_FALSE(DateAccepted(2025, 2, 29));
  EXPECT_FALSE(DateAccepted(1900, 2, 29));
  EXPECT_TRUE(DateAccepted(2000, 2, 29));
  EXPECT_TRUE(DateAccepted(2155, 12, 31));
  EXPECT_FALSE(DateAccepted(2156, 1, 1));
  EXPECT_FALSE(DateAccepted(1899, 12, 31));
  EXPECT_FALSE(DateAccepted(2024, 4, 31));
  EXPECT_FALSE(DateAccepted(2024, 13, 1));

  // A final assembly number is one to six hex digits in either case, with no 0x prefix.
  EXPECT_TRUE(FinalAssemblyAccepted("01AB0C"));
  EXPECT_TRUE(FinalAssemblyAccepted("abc"));
  EXPECT_FALSE(FinalAssemblyAccepted("1234567"));
  EXPECT_FALSE(FinalAssemblyAccepted(""));
  EXPECT_FALSE(FinalAssemblyAccepted("0x12"));
}

class SensorChoice : public ::testing::Test {
 protected:
  void SetUp() override { table.Build(); }
  SensorTypeTable table;
};

TEST_F(SensorChoice, TypeProposesRangeAndWiringForTheSensorThatDrivesTheOutput) {
  SensorForm f;
  // wire1 starts at 2 so that the test can see a thermocouple choice reset it to -1.
  f.wire1 = 2;
  ASSERT_EQ(ChooseSensorType(f, 1, "Type K", table), nullptr);
  EXPECT_EQ(f.sensor1Name, "Type K");
  EXPECT_EQ(f.wire1, -1);
  EXPECT_EQ(f.zero, -270);
  EXPECT_EQ(f.span, 1372);
  EXPECT_EQ(f.unitText, "°C");
  ASSERT_EQ(ChooseSensorType(f, 1, "PT100", table), nullptr);
  EXPECT_EQ(f.wire1, 1);  // "3 Wire"
  EXPECT_EQ(f.span, 850);

  // Outside independent mode sensor 2 leaves the output alone.
  f.doubleSensor = 1;
  ASSERT_EQ(ChooseSensorType(f, 2, "-10...75mV", table), nullptr);
  EXPECT_EQ(f.wire2, -1);
  EXPECT_EQ(f.span, 850);
  // In independent mode the output sensor's type decides.
  f.workMode = kIndependent;
  // Output choice 1 makes sensor 2, the mV range, drive the output. Its unit and its lower end of
  // -10 replace PT100's, and later choices for sensor 1 leave them as they are.
  ChooseOutputSensor(f, 1, table);
  EXPECT_EQ(f.unitText, "mV");
  EXPECT_EQ(f.zero, -10);
  ASSERT_EQ(ChooseSensorType(f, 1, "Cu50", table), nullptr);
  EXPECT_EQ(f.unitText, "mV");
  ASSERT_EQ(ChooseSensorType(f, 2, "-100...100mV", table), nullptr);
  EXPECT_EQ(f.span, 100);
}

TEST_F(SensorChoice, TenKiloOhmRangeIsRefusedAndChangesNothing) {
  SensorForm f;
  const SensorForm before = f;
  // A refusal returns its message key and leaves the form exactly as it was.
  EXPECT_STREQ(ChooseSensorType(f, 1, "0...10KOhm", table), "R10KErr");
  EXPECT_EQ(f.sensor1Name, before.sensor1Name);
  EXPECT_EQ(f.wire1, before.wire1);
  EXPECT_EQ(f.span, before.span);
}

}  // namespace
