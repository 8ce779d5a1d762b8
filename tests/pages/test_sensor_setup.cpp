/*
 * Exercises the sensor setup flow on plain data. A SensorForm is collected into a DeviceRecord,
 * validated against a built SensorTypeTable and completed with display and alarm fields, and a
 * read record is shown back into a form. The fixture shares one table and one record between its
 * helpers. Check runs collect and then validate, and gives an empty string when the update would
 * be sent. Dual builds a two-sensor form with the range -50 to 150 and a chosen work mode, and the
 * later tests cover type codes, range proposals and the offset limits of each sensor type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Encodings.h"
#include "LanguageUnits.h"
#include "SensorSetup.h"

namespace {

class SensorSetup : public ::testing::Test {
 protected:
  void SetUp() override { table.Build(); }

  // Collects and validates as Update does; the key of the refusal or "" when it would send.
  std::string Check(const SensorForm& f) {
    CollectSensorUpdate(f, table, record);
    // The sensor count and the work mode come from the form here, not from the collected record.
    const char* key = ValidateSensorUpdate(record, f.doubleSensor, f.workMode);
    // A null key becomes an empty string so that cases can compare against "".
    return key ? key : "";
  }

  SensorForm Dual(const char* s1, const char* s2, int mode = kBackup) {
    SensorForm f;
    f.doubleSensor = 1;
    f.workMode = mode;
    f.sensor1Name = s1;
    f.sensor2Name = s2;
    f.zero = -50;
    f.span = 150;
    return f;
  }

  SensorTypeTable table;
  DeviceRecord record;
};

TEST_F(SensorSetup, ValidationTable) {
  struct Case {
    const char* what;
    SensorForm form;
    const char* expected;
  };
  // The range must be at least 10 wide: 9.99 is refused and 10 passes. Going from 100 down to 0
  // also passes, so a reversed range is not refused.
  SensorForm narrow;
  narrow.zero = 0;
  narrow.span = 9.99;
  SensorForm ten = narrow;
  ten.span = 10;
  SensorForm reversed = narrow;
  reversed.zero = 100;
  reversed.span = 0;
  // Wire value 2 is the four-wire choice in these cases. A single sensor may use it, but in double
  // mode either sensor with it is refused, independent mode included.
  SensorForm single4 = ten;
  single4.wire1 = 2;
  SensorForm dual4a = Dual("PT100", "PT100");
  dual4a.wire1 = 2;
  SensorForm dual4b = Dual("PT100", "PT100");
  dual4b.wire2 = 2;
  SensorForm independent4 = Dual("PT100", "-10...75mV", kIndependent);
  independent4.wire2 = 2;
  // Pairing follows the sensor kinds. A resistance thermometer with a thermocouple, two ohm ranges
  // or two mV ranges pass, while mixing kinds gives SenMatchErr unless the mode is independent.
  const Case cases[] = {
      {"span 9.99", narrow, "SpanErr"},
      {"span 10", ten, ""},
      {"reversed range", reversed, ""},
      {"single sensor with 4 wires", single4, ""},
      {"dual, sensor 1 with 4 wires", dual4a, "Sen1WireErr"},
      {"dual, sensor 2 with 4 wires", dual4b, "Sen2WireErr"},
      {"4 wires refused in independent mode too", independent4, "Sen2WireErr"},
      {"PT100 with Type K", Dual("PT100", "Type K"), ""},
      {"PT100 with mV", Dual("PT100", "-10...75mV"), "SenMatchErr"},
      {"PT100 with mV, independent", Dual("PT100", "-10...75mV", kIndependent), ""},
      {"ohm ranges", Dual("0...400R", "0...2000R", kAverage), ""},
      {"ohm with PT100", Dual("0...400R", "PT100", kDifference), "SenMatchErr"},
      {"mV ranges", Dual("-10...75mV", "-1000...1000mV"), ""},
      {"mV with ohm", Dual("-10...75mV", "0...400R"), "SenMatchErr"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.form), c.expected) << c.what;
}

TEST_F(SensorSetup, CollectsTheRecordAsTheDeviceExpectsIt) {
  SensorForm f = Dual("Type K", "PT1000", kIndependent);
  f.wire1 = -1;  // thermocouple: no wire count
  f.wire2 = 0;
  f.outputSensor = 1;
  f.unitText = "K";
  Check(f);
  // The type codes come from the table, with Type K as 3 and PT1000 as 12, and the unit text is
  // copied as it was given.
  EXPECT_EQ(record.sensorWiring, 0x0F);
  EXPECT_EQ(record.sensor1Type, 3);
  EXPECT_EQ(record.sensor2Type, 12);
  EXPECT_EQ(record.sensorMode, 0x13);
  EXPECT_EQ(record.pvUnitText, "K");

  SensorForm single;
  single.sensor1Name = "";  // a type the table does not know was read
  single.outputSensor = -1;
  Check(single);
  // An empty name that the table does not know, with no output choice, collects type 255 for both
  // sensors.
  EXPECT_EQ(record.sensor1Type, 255);
  EXPECT_EQ(record.sensor2Type, 255);
  EXPECT_EQ(record.sensorMode, 0xF0);
  EXPECT_EQ(record.sensorWiring, 0x11);
}

TEST_F(SensorSetup, OffsetsInMicroampsAndDisplayDefaults) {
  SensorForm f;
  f.zero = -50;
  f.span = 150;
  f.offset1 = 8;  // µA
  f.offset2 = 2.5;
  f.offset2InMicroamps = false;
  record.alarmLevel = 1;  // as last read
  // The expected 0.1 agrees with 8 µA taken as a share of the 16 mA span of a 4–20 mA loop, which
  // is 0.0005, times the range width of 200. offset2 is not in µA and passes unchanged.
  CollectSensorUpdate(f, table, record);
  // CompleteSensorUpdate fills display mode, decimals and alarm from the form; with nothing
  // chosen, the record shows mode 0 and 1 decimal place.
  CompleteSensorUpdate(f, record);
  EXPECT_NEAR(record.sensor1Offset, 0.1f, 1e-6);
  EXPECT_EQ(record.sensor2Offset, 2.5f);
  EXPECT_EQ(record.displayMode, 0);
  EXPECT_EQ(record.decimalPlaces, 1);
  EXPECT_EQ(record.alarmLevel, 1) << "no alarm item selected keeps the device's direction";
  // Once an alarm item is chosen, it overrides the direction that was read.
  f.alarm = 0;
  f.displayMode = 2;
  f.decimals = 3;
  CompleteSensorUpdate(f, record);
  EXPECT_EQ(record.alarmLevel, 0);
  EXPECT_EQ(record.displayMode, 2);
  EXPECT_EQ(record.decimalPlaces, 3);
}

TEST_F(SensorSetup, ShowsAReadConfiguration) {
  record.sensor1Type = 10;
  record.sensor2Type = 3;
  // Wiring 0xF1 reads back as wire1 1 and wire2 -1. Mode 0x13 reads back as independent with
  // output choice 1, the same mode byte that the collect test produces.
  record.sensorWiring = 0xF1;
  record.sensorMode = 0x13;
  record.sensor1Offset = 0.25f;
  record.sensor2Offset = -1.5f;
  record.lowerRangeValue = 0;
  record.upperRangeValue = 400;
  record.pvUnitText = "K";
  record.displayMode = 1;
  // Nine decimal places lie outside the choices and show as -1. Offsets that are read back are not
  // marked as µA.
  record.decimalPlaces = 9;
  record.alarmLevel = 1;
  SensorForm f;
  ShowReadConfiguration(record, table, f);
  EXPECT_EQ(f.doubleSensor, 1);
  EXPECT_EQ(f.sensor1Name, "PT100");
  EXPECT_EQ(f.sensor2Name, "Type K");
  EXPECT_EQ(f.wire1, 1);
  EXPECT_EQ(f.wire2, -1);
  EXPECT_EQ(f.workMode, kIndependent);
  EXPECT_EQ(f.outputSensor, 1);
  EXPECT_EQ(f.offset2, -1.5);
  EXPECT_EQ(f.unitText, "K");
  EXPECT_EQ(f.decimals, -1);
  EXPECT_FALSE(f.offset1InMicroamps || f.offset2InMicroamps);

  // Single sensor: sensor 2 stays as the form had it; an unknown type reads as empty;
  // reading and writing back changes nothing on the device.
  record.sensor1Type = 40;
  record.sensor2Type = 255;
  record.sensorMode = 0x07;  // work mode beyond the list
  SensorForm single;
  single.sensor2Name = "Cu50";
  ShowReadConfiguration(record, table, single);
  EXPECT_EQ(single.doubleSensor, 0);
  EXPECT_EQ(single.sensor1Name, "");
  EXPECT_EQ(single.sensor2Name, "Cu50");
  EXPECT_EQ(single.unitText, "K");
  // Collecting and completing the shown form into a copy must leave the unit, offset and alarm as
  // they were read, so reading and then sending alters none of them.
  DeviceRecord back = record;
  CollectSensorUpdate(single, table, back);
  CompleteSensorUpdate(single, back);
  EXPECT_EQ(back.pvUnitText, record.pvUnitText);
  EXPECT_EQ(back.sensor1Offset, record.sensor1Offset);
  EXPECT_EQ(back.alarmLevel, record.alarmLevel);
}

TEST_F(SensorSetup, ProposesTheRangeOfAType) {
  // ProposeRange gives the table's limits and unit for an exact name; PT10 is not a name, so it
  // gives no value.
  const auto k = ProposeRange(table, "Type K");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->lower, -270);
  EXPECT_EQ(k->upper, 1372);
  EXPECT_EQ(k->unit, DegreeCelsiusText());
  EXPECT_FALSE(ProposeRange(table, "PT10").has_value());
  // ListPositionOfName returns a position in SensorListOrder, not a table code. Type K is code 3
  // but position 14, PT1000 is code 12 but position 2, and an unknown name gives -1.
  EXPECT_EQ(ListPositionOfName("Type K"), 14);
  EXPECT_EQ(ListPositionOfName("PT1000"), 2);
  EXPECT_EQ(ListPositionOfName("x"), -1);
}

// An offset beyond what its sensor type can read would drive the loop to its end.
TEST_F(SensorSetup, OffsetsAreHeldToTheirSensorTypesInputRange) {
  struct Case {
    const char* what;
    int type1;
    int type2;
    float offset1;
    float offset2;
    const char* unit;
    bool refused;
  };
  // With PT100's limits of -200 to 850, an offset up to 1050 in size lies within what it can read.
  const int pt100 = table.CodeOfName("PT100");  // -200..850: 1050 wide
  const int mv = table.CodeOfName("-10...75mV");
  const int none = SensorTypeTable::kNoSensor;
  // Traced case by case: -1050 is the full width and passes, while 1050.5 is past it. With no
  // sensor 2, that offset is held to sensor 1's width, so 2000 fails. In F the PT100 width grows
  // to 1050 × 1.8 = 1890, so 1800 passes. The mV range stays 85 wide in any unit, so 90 and 86
  // fail and -85 passes.
  const Case cases[] = {
      {"zero offsets", pt100, none, 0, 0, "\xE2\x84\x83", false},
      {"within PT100", pt100, none, -1050, 0, "\xE2\x84\x83", false},
      {"beyond PT100", pt100, none, 1050.5f, 0, "\xE2\x84\x83", true},
      {"1e30 on sensor 1", pt100, none, 1e30f, 0, "\xE2\x84\x83", true},
      {"no sensor 2, held to sensor 1", pt100, none, 0, 2000, "\xE2\x84\x83", true},
      {"PT100 in F is wider", pt100, none, 1800, 0, "F", false},
      {"mV stays mV in F", mv, none, 90, 0, "F", true},
      {"mV within", mv, none, -85, 0, "mV", false},
      {"sensor 2 mV beyond", pt100, mv, 0, 86, "\xE2\x84\x83", true},
      {"NaN", pt100, none, NAN, 0, "\xE2\x84\x83", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRecord r;
    r.sensor1Type = static_cast<std::uint8_t>(c.type1);
    r.sensor2Type = static_cast<std::uint8_t>(c.type2);
    r.sensor1Offset = c.offset1;
    r.sensor2Offset = c.offset2;
    r.pvUnitText = c.unit;
    // ValidateSensorOffsets reads the types, offsets and unit from the record alone and takes each
    // type's limits from the table.
    const char* key = ValidateSensorOffsets(r, table);
    EXPECT_EQ(key != nullptr, c.refused);
    if (key) EXPECT_STREQ(key, "OffsetRangeErr");
  }
}

// Command 186 carries sensor 2's offset even without a second sensor: what a read showed
// goes back as the device holds it.
TEST_F(SensorSetup, ASingleSensorReadKeepsTheSecondOffset) {
  DeviceRecord r;
  r.sensor1Type = 10;
  r.sensor2Type = SensorTypeTable::kNoSensor;
  r.sensor2Offset = 1.25f;
  r.lowerRangeValue = 0;
  r.upperRangeValue = 100;
  SensorForm f;
  // The shown form keeps sensor 2's offset of 1.25 even though the device reports no second
  // sensor.
  ShowReadConfiguration(r, table, f);
  EXPECT_EQ(f.doubleSensor, 0);
  EXPECT_FLOAT_EQ(static_cast<float>(f.offset2), 1.25f);
}

}  // namespace
