// The configuration file on its own: what is written reads back field for field, a
// person can read it, and every value the pages would refuse is refused on reading,
// naming its key.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <thread>

#include <sys/stat.h>

#include "ConfigFile.h"
#include "Encodings.h"
#include "LanguageUnits.h"

namespace {

// Each parse in these tests is handed a table built by Build(); sensor type names such as "PT100"
// or "PT99" in the cases are judged against it.
SensorTypeTable Table() {
  SensorTypeTable t;
  t.Build();
  return t;
}

// Two sensors in independent mode: every field has a value.
DeviceConfiguration Sample() {
  DeviceConfiguration c;
  // The third identity value, 0x5A0001, is the device id that the readability test expects to find
  // written as "5A0001".
  c.identity = {0x26, 8, 0x5A0001, 3, 5, 1, 2, 1};
  c.readTime = "2026-12-15T07:30:00Z";
  c.readPort = "COM1 (/dev/pts/7)";
  c.sensor1Type = "PT100";
  c.sensor1Wires = 1;
  c.sensor1Offset = 0.1f;
  c.sensor2Type = "Type K";
  // -1 stands for no value, as for the single-sensor fields below; "Type K" takes no wire count,
  // and giving sensor2_wires 3 is refused with "no wire count".
  c.sensor2Wires = -1;
  c.sensor2Offset = -1.25f;
  // Work mode 3 is written as "independent". Output sensor 1 is written as 2, so the file counts
  // sensors from 1 while the field counts from 0.
  c.workMode = 3;
  c.outputSensor = 1;
  // Unit code 32 is written as "°C", and that text is read back as 32 whichever Celsius sign the
  // program shows.
  c.unitCode = 32;
  // The span is 1372 - (-50.5) = 1422.5. The span case sets the upper end to -41, which leaves -41
  // - (-50.5) = 9.5, under the required 10.
  c.lowerRange = -50.5f;
  c.upperRange = 1372.0f;
  c.damping = 2.5f;
  c.displayMode = 2;
  c.decimals = 3;
  c.alarm = 1;
  c.tag = "TT-101";
  c.descriptor = "BOILER FEED";
  c.message = "CLONED FROM TT-100";
  // 2024-02-29 is a leap day, so this date is valid. The same day in 2023 is refused as a value,
  // not as a malformed file.
  c.year = 2024;
  c.month = 2;
  c.day = 29;
  // Six hexadecimal digits. A shorter text read from a file is padded to this width, so "abc"
  // becomes "000ABC".
  c.finalAssembly = "01AB0C";
  return c;
}

// The cases edit single keys, so the written text is parsed into an object here, and Bytes turns
// the object back into text for ParseConfiguration.
QJsonObject SampleJson() {
  return QJsonDocument::fromJson(ConfigurationToJson(Sample())).object();
}

QByteArray Bytes(const QJsonObject& o) {
  return QJsonDocument(o).toJson();
}

// toObject() returns a copy of the section, so the changed copy must be inserted again or the root
// keeps the old section. A missing section comes back as an empty object and is created.
void Set(QJsonObject& root, const char* section, const char* key, const QJsonValue& value) {
  QJsonObject s = root.value(QLatin1String(section)).toObject();
  s.insert(QLatin1String(key), value);
  root.insert(QLatin1String(section), s);
}

// Two configurations are tried: the full two-sensor sample and a single-sensor one whose
// second-sensor and mode fields carry -1 or an empty type.
TEST(ConfigFile, WrittenFileReadsBackFieldForField) {
  const SensorTypeTable table = Table();
  for (const DeviceConfiguration& written :
       {Sample(), [] {
          DeviceConfiguration single = Sample();
          single.sensor2Type.clear();
          single.workMode = single.outputSensor = -1;
          single.displayMode = single.decimals = single.alarm = -1;
          single.unitCode = 35;
          single.lowerRange = 0.1f;  // no short double text: the float must survive
          single.upperRange = 1.0e7f;
          return single;
        }()}) {
    DeviceConfiguration read;
    ConfigFileError error;
    ASSERT_TRUE(ParseConfiguration(ConfigurationToJson(written), table, read, error))
        << ConfigErrorText(error);
    // Every field listed by ConfigFields is compared through its text, with the key named on
    // failure.
    for (const FieldInfo& info : ConfigFields()) {
      EXPECT_EQ(FieldText(read, info.field), FieldText(written, info.field)) << info.key;
    }
    // The ranges are compared as floats as well, because equal text could still hide a float that
    // did not come back exactly.
    EXPECT_EQ(read.lowerRange, written.lowerRange);
    EXPECT_EQ(read.upperRange, written.upperRange);
    EXPECT_EQ(read.readTime, written.readTime);
    EXPECT_EQ(read.readPort, written.readPort);
  }
}

TEST(ConfigFile, ReadsAsAPersonWouldWriteIt) {
  // The expected start is compared byte for byte, so it fixes the two-space indent, the key order
  // and the line breaks, not only the values.
  const QByteArray text = ConfigurationToJson(Sample());
  // Format first, one value a line, sections in the order of the pages.
  EXPECT_TRUE(
      text.startsWith("{\n  \"format\": \"quillon-device-configuration\",\n"
                      "  \"version\": 1,\n"));
  // indexOf positions prove the section order. A missing section would give -1 and fail these
  // comparisons.
  EXPECT_LT(text.indexOf("\"identity\""), text.indexOf("\"sensors\""));
  EXPECT_LT(text.indexOf("\"sensors\""), text.indexOf("\"texts\""));
  // 0.1f must appear as the short text 0.1 rather than the float's longer double form. The
  // trailing comma shows another key follows in the section.
  EXPECT_NE(text.indexOf("\"sensor1_offset\": 0.1,"), -1) << text.constData();
  EXPECT_NE(text.indexOf("\"unit\": \"°C\""), -1);
  EXPECT_NE(text.indexOf("\"device_id\": \"5A0001\""), -1);
  EXPECT_NE(text.indexOf("\"work_mode\": \"independent\""), -1);
  EXPECT_NE(text.indexOf("\"output_sensor\": 2"), -1);
  EXPECT_NE(text.indexOf("\"date\": \"2024-02-29\""), -1);
}

TEST(ConfigFile, DegreesCelsiusReadTheSameInEitherLanguage) {
  const SensorTypeTable table = Table();
  // The language setting is saved and restored around the write so that later tests see it
  // unchanged.
  const bool chinese = ChineseCelsius();
  SetChineseCelsius(true);
  const QByteArray text = ConfigurationToJson(Sample());
  SetChineseCelsius(chinese);
  // Even under the Chinese setting the file holds "°C", and the reading below shows the other sign
  // is accepted too.
  EXPECT_NE(text.indexOf("\"unit\": \"°C\""), -1);
  QJsonObject o = SampleJson();
  Set(o, "output", "unit", QStringLiteral("℃"));
  DeviceConfiguration read;
  ConfigFileError error;
  ASSERT_TRUE(ParseConfiguration(Bytes(o), table, read, error)) << ConfigErrorText(error);
  EXPECT_EQ(read.unitCode, 32);
}

TEST(ConfigFile, InvalidFilesAreRefusedNamingTheKeyAndTheReason) {
  const SensorTypeTable table = Table();
  struct Case {
    const char* what;
    // Each case changes one thing in a valid sample. langKey is the language key the error must
    // carry, or null when it must carry none.
    std::function<void(QJsonObject&)> change;
    const char* key;
    const char* reason;
    const char* langKey;
  };
  const Case cases[] = {
      {"wrong format name", [](QJsonObject& o) { o.insert("format", "tdd"); }, "format",
       "not a device configuration file", nullptr},
      {"version not a number", [](QJsonObject& o) { o.insert("version", "1"); }, "version",
       "whole number", nullptr},
      {"missing section", [](QJsonObject& o) { o.remove("display"); }, "display", "missing",
       nullptr},
      {"missing key",
       [](QJsonObject& o) {
         // Same copy-and-reinsert as in Set, here to remove a key instead of setting one.
         QJsonObject s = o.value("output").toObject();
         s.remove("damping");
         o.insert("output", s);
       },
       "output.damping", "missing", nullptr},
      {"unknown unit", [](QJsonObject& o) { Set(o, "output", "unit", "furlong"); }, "output.unit",
       "unknown unit 'furlong'", nullptr},
      {"unit as a number", [](QJsonObject& o) { Set(o, "output", "unit", 32); }, "output.unit",
       "expected text", nullptr},
      {"unknown sensor type", [](QJsonObject& o) { Set(o, "sensors", "sensor1_type", "PT99"); },
       "sensors.sensor1_type", "unknown sensor type 'PT99'", nullptr},
      {"0...10KOhm", [](QJsonObject& o) { Set(o, "sensors", "sensor2_type", "0...10KOhm"); },
       "sensors.sensor2_type", "cannot be chosen", "R10KErr"},
      {"offset beyond its sensor type",
       [](QJsonObject& o) { Set(o, "sensors", "sensor1_offset", 1e30); }, "sensors.sensor1_offset",
       "larger than its sensor type", "OffsetRangeErr"},
      {"decimals out of range", [](QJsonObject& o) { Set(o, "display", "decimals", 4); },
       "display.decimals", "from 0 to 3", nullptr},
      {"decimals not whole", [](QJsonObject& o) { Set(o, "display", "decimals", 1.5); },
       "display.decimals", "whole number", nullptr},
      {"polling address 16", [](QJsonObject& o) { Set(o, "identity", "polling_address", 16); },
       "identity.polling_address", "from 0 to 15", nullptr},
      {"damping too long", [](QJsonObject& o) { Set(o, "output", "damping", 32.5); },
       "output.damping", "0 to 32 seconds", nullptr},
      {"range beyond a float", [](QJsonObject& o) { Set(o, "output", "upper_range", 1e39); },
       "output.upper_range", "expected a number", nullptr},
      {"span below 10", [](QJsonObject& o) { Set(o, "output", "upper_range", -41); },
       "output.upper_range", "at least 10 apart", "SpanErr"},
      {"four wires with two sensors", [](QJsonObject& o) { Set(o, "sensors", "sensor1_wires", 4); },
       "sensors.sensor1_wires", "4 wires", "Sen1WireErr"},
      {"wires on a thermocouple", [](QJsonObject& o) { Set(o, "sensors", "sensor2_wires", 3); },
       "sensors.sensor2_wires", "no wire count", nullptr},
      {"sensor kinds differ outside independent mode",
       [](QJsonObject& o) {
         // The mode becomes "average" and the output sensor is cleared, because an output sensor
         // outside independent mode would be refused first and hide the kind mismatch this case
         // expects.
         Set(o, "sensors", "sensor2_type", "-10...75mV");
         Set(o, "sensors", "work_mode", "average");
         Set(o, "sensors", "output_sensor", QJsonValue::Null);
       },
       "sensors.sensor2_type", "same kind", "SenMatchErr"},
      {"unknown work mode", [](QJsonObject& o) { Set(o, "sensors", "work_mode", "sum"); },
       "sensors.work_mode", "unknown choice 'sum'", nullptr},
      {"output sensor outside independent mode",
       [](QJsonObject& o) { Set(o, "sensors", "work_mode", "backup"); }, "sensors.output_sensor",
       "only in independent mode", nullptr},
      {"second-sensor value with one sensor",
       [](QJsonObject& o) {
         // Type, mode and output sensor of the second sensor are cleared. sensor2_offset is left
         // in place, so it is the one key still naming a second sensor.
         Set(o, "sensors", "sensor2_type", QJsonValue::Null);
         Set(o, "sensors", "work_mode", QJsonValue::Null);
         Set(o, "sensors", "output_sensor", QJsonValue::Null);
       },
       "sensors.sensor2_offset", "only with a second sensor", nullptr},
      {"tag too long", [](QJsonObject& o) { Set(o, "texts", "tag", "TT-1010101"); }, "texts.tag",
       "at most 8 characters", nullptr},
      {"character packed ASCII lacks", [](QJsonObject& o) { Set(o, "texts", "message", "a~b"); },
       "texts.message", "characters of A-Z", nullptr},
      {"no such day", [](QJsonObject& o) { Set(o, "texts", "date", "2023-02-29"); }, "texts.date",
       "YYYY-MM-DD", nullptr},
      {"date in another shape", [](QJsonObject& o) { Set(o, "texts", "date", "29.02.2024"); },
       "texts.date", "YYYY-MM-DD", nullptr},
      {"final assembly not hexadecimal",
       [](QJsonObject& o) { Set(o, "texts", "final_assembly", "12G4"); }, "texts.final_assembly",
       "hexadecimal", nullptr},
      {"device id too long", [](QJsonObject& o) { Set(o, "identity", "device_id", "1234567"); },
       "identity.device_id", "hexadecimal", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QJsonObject o = SampleJson();
    c.change(o);
    DeviceConfiguration read;
    ConfigFileError error;
    EXPECT_FALSE(ParseConfiguration(Bytes(o), table, read, error));
    EXPECT_EQ(error.key, c.key);
    // The reason only has to contain the expected words, so wording around them may change.
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
    // Null is compared as the empty string, so a null expectation demands that no language key is
    // given.
    EXPECT_STREQ(error.langKey ? error.langKey : "", c.langKey ? c.langKey : "");
  }
}

TEST(ConfigFile, BrokenFilesAreRefusedAsAWhole) {
  const SensorTypeTable table = Table();
  const QByteArray whole = ConfigurationToJson(Sample());
  // A cut-off file, an empty one, an array, bytes that are not valid text, and a trailing comma
  // all fail before any key is looked at.
  for (const QByteArray& bytes :
       {whole.left(whole.size() / 2), QByteArray(), QByteArray("[1, 2]"), QByteArray("\xff\xfe{"),
        QByteArray("{\"format\": \"quillon-device-configuration\", \"version\": 1,}")}) {
    SCOPED_TRACE(bytes.left(40).toStdString());
    DeviceConfiguration read;
    ConfigFileError error;
    EXPECT_FALSE(ParseConfiguration(bytes, table, read, error));
    EXPECT_TRUE(error.key.empty()) << error.key;
    // rfind(…, 0) == 0 checks that the reason starts with "not JSON".
    EXPECT_EQ(error.reason.rfind("not JSON", 0), 0u) << error.reason;
  }
}

TEST(ConfigFile, KeysOfANewerVersionAreKeptReportedAndWrittenAgain) {
  const SensorTypeTable table = Table();
  QJsonObject o = SampleJson();
  o.insert("version", 2);
  o.insert("hart7", QJsonObject{{"long_tag", "BOILER FEED PUMP 3"}});
  Set(o, "sensors", "sensor1_filter", 50);
  DeviceConfiguration read;
  ConfigFileError error;
  ASSERT_TRUE(ParseConfiguration(Bytes(o), table, read, error)) << ConfigErrorText(error);
  // Unknown keys are kept in file order. A top-level one has an empty section name, and each value
  // is held as compact JSON text, so 50 is "50".
  ASSERT_EQ(read.unknown.size(), 2u);
  EXPECT_EQ(read.unknown[0].section, "");
  EXPECT_EQ(read.unknown[0].key, "hart7");
  EXPECT_EQ(read.unknown[1].section, "sensors");
  EXPECT_EQ(read.unknown[1].key, "sensor1_filter");
  EXPECT_EQ(read.unknown[1].json, "50");

  QTemporaryDir dir;
  const QString path = dir.filePath("again.json");
  // After a save and load the unknown values come back unchanged, the object as compact JSON
  // without spaces.
  ASSERT_TRUE(SaveConfigurationFile(path, read));
  DeviceConfiguration again;
  ASSERT_TRUE(LoadConfigurationFile(path, table, again, error)) << ConfigErrorText(error);
  ASSERT_EQ(again.unknown.size(), 2u);
  EXPECT_EQ(again.unknown[0].json, "{\"long_tag\":\"BOILER FEED PUMP 3\"}");
  EXPECT_EQ(again.unknown[1].json, "50");
}

TEST(ConfigFile, TextsAreHeldAsTheDeviceWillHoldThem) {
  const SensorTypeTable table = Table();
  QJsonObject o = SampleJson();
  Set(o, "texts", "tag", "tt-9  ");
  Set(o, "texts", "final_assembly", "abc");
  DeviceConfiguration read;
  ConfigFileError error;
  ASSERT_TRUE(ParseConfiguration(Bytes(o), table, read, error)) << ConfigErrorText(error);
  // The tag is upper-cased and its trailing blanks dropped, as the device would hold it.
  EXPECT_EQ(read.tag, "TT-9");
  EXPECT_EQ(read.finalAssembly, "000ABC");
}

// What the JSON parser would pass silently, and forms the file is never written in:
// refused as a file problem, naming the key.
TEST(ConfigFile, MalformedFilesAreRefusedNamingTheKey) {
  const SensorTypeTable table = Table();
  const QByteArray good = ConfigurationToJson(Sample());
  struct Case {
    const char* what;
    // from is text of the written sample and to is what replaces its first occurrence.
    QByteArray from, to;
    std::string key;
    const char* reason;
  };
  const Case cases[] = {
      {"lone high surrogate", "\"tag\": \"TT-101\"", "\"tag\": \"TT\\ud800\"", "texts.tag",
       "surrogate"},
      {"lone low surrogate", "\"tag\": \"TT-101\"", "\"tag\": \"\\udc00TT\"", "texts.tag",
       "surrogate"},
      {"reversed pair", "\"tag\": \"TT-101\"", "\"tag\": \"\\udc00\\ud800\"", "texts.tag",
       "surrogate"},
      {"lone surrogate in a key", "\"tag\":", "\"t\\ud800g\": \"X\", \"tag\":", "texts.",
       "surrogate"},
      {"lone surrogate in a kept key's value",
       "\"tag\":", "\"later\": [\"\\ud800\"], \"tag\":", "texts.later", "surrogate"},
      {"duplicate key", "\"upper_range\": 1372,", "\"upper_range\": 1372, \"upper_range\": 150,",
       "output.upper_range", "given twice"},
      {"duplicate key spelt with an escape", "\"upper_range\": 1372,",
       "\"upper_range\": 1372, \"upper\\u005frange\": 150,", "output.upper_range", "given twice"},
      {"duplicate section", "\"format\":", "\"texts\": {}, \"format\":", "texts", "given twice"},
      {"signed month and day", "2024-02-29", "2024-+3-+4", "texts.date", "YYYY-MM-DD"},
      {"blank in the day", "2024-02-29", "2024-02- 9", "texts.date", "YYYY-MM-DD"},
      {"date in another shape", "2024-02-29", "29.02.2024", "texts.date", "YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray bytes = good;
    // If the writer ever stops producing the from text, this fails loudly instead of testing the
    // unaltered file.
    ASSERT_GE(bytes.indexOf(c.from), 0) << c.from.constData();
    bytes.replace(bytes.indexOf(c.from), c.from.size(), c.to);
    DeviceConfiguration read;
    ConfigFileError error;
    EXPECT_FALSE(ParseConfiguration(bytes, table, read, error));
    // A key ending in a dot: the key itself cannot be spelt, only where it sits.
    if (c.key.back() == '.')
      EXPECT_EQ(error.key.rfind(c.key, 0), 0u) << error.key;
    else
      EXPECT_EQ(error.key, c.key);
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
    // All these are marked malformed, unlike a well-formed value that is refused.
    EXPECT_TRUE(error.malformed);
  }
  // A pair in escapes is one character and stays a text the file can hold.
  QByteArray pair = good;
  // The 9 characters replaced are "time": " itself, quotes and the space included. The escaped
  // pair is inserted at the start of readTime.
  pair.replace(pair.indexOf("\"time\": \""), 9, "\"time\": \"\\ud83d\\ude00");
  DeviceConfiguration read;
  ConfigFileError error;
  ASSERT_TRUE(ParseConfiguration(pair, table, read, error)) << ConfigErrorText(error);
  // The character takes two UTF-16 units in a QString, hence left(2).
  EXPECT_EQ(QString::fromStdString(read.readTime).left(2), QStringLiteral("\U0001F600"));
  // A day that does not exist is a value refused, not a malformed file.
  QByteArray noDay = good;
  // Exactly the 10 characters of the date are replaced.
  noDay.replace(noDay.indexOf("2024-02-29"), 10, "2023-02-29");
  EXPECT_FALSE(ParseConfiguration(noDay, table, read, error));
  EXPECT_FALSE(error.malformed);
}

TEST(ConfigFile, MissingOrHugeFilesAreRefusedBeforeReading) {
  const SensorTypeTable table = Table();
  QTemporaryDir dir;
  DeviceConfiguration read;
  ConfigFileError error;
  EXPECT_FALSE(LoadConfigurationFile(dir.filePath("none.json"), table, read, error));
  EXPECT_NE(error.reason.find("cannot open"), std::string::npos);
  QFile big(dir.filePath("big.json"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // 2 << 20 is 2,097,152 blank bytes, refused as too large before any parsing.
  big.write(QByteArray(2 << 20, ' '));
  big.close();
  EXPECT_FALSE(LoadConfigurationFile(big.fileName(), table, read, error));
  EXPECT_NE(error.reason.find("too large"), std::string::npos);
  // A device without end, and a pipe: read up to the limit, not to the end.
  EXPECT_FALSE(LoadConfigurationFile(QStringLiteral("/dev/zero"), table, read, error));
  EXPECT_NE(error.reason.find("too large"), std::string::npos);
  EXPECT_TRUE(error.malformed);
}

TEST(ConfigFile, AFileThroughAPipeIsReadWhole) {
  const SensorTypeTable table = Table();
  QTemporaryDir dir;
  const QString fifo = dir.filePath("config.pipe");
  // Mode 0600 gives the pipe to this user only. mkfifo returns 0 on success.
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QByteArray bytes = ConfigurationToJson(Sample());
  // Opening a pipe for writing blocks until a reader opens it, so the writer runs on its own
  // thread while the load reads.
  std::thread writer([&] {
    QFile out(fifo);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // In pieces, as a slow writer hands them over.
    for (qsizetype at = 0; at < bytes.size(); at += 100) {
      out.write(bytes.mid(at, 100));
      out.flush();
    }
  });
  DeviceConfiguration read;
  ConfigFileError error;
  EXPECT_TRUE(LoadConfigurationFile(fifo, table, read, error)) << ConfigErrorText(error);
  // The writer is joined after the load, since the load only ends once the writer closes the pipe.
  writer.join();
  // The tag sits in the last section, so reading it back shows the whole file arrived.
  EXPECT_EQ(read.tag, "TT-101");
}

}  // namespace
