/*
 * Reads and writes a device configuration as JSON. Writing builds the text by hand, section by
 * section, so the key order is fixed and keys kept from an earlier read go back into their own
 * section. Reading first parses with QJsonDocument, then rescans the raw bytes for repeated keys
 * and lone surrogates, then checks each section's values in a fixed order. It throws a Refusal at
 * the first problem, which ParseConfiguration turns into a ConfigFileError. Keys the reader does
 * not use are kept in `unknown`, so a later write gives them back.
 */
#include "ConfigFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "DeviceInfo.h"
#include "OutFile.h"
#include "Encodings.h"
#include "SensorSetup.h"

namespace {

// Top-level names that, together with "format" and "version", count as known when root keys are
// sorted out after reading.
const char* const kSections[] = {"read", "identity", "sensors", "output", "display", "texts"};

// ---- Writing ---------------------------------------------------------------------

QByteArray Compact(const QJsonValue& value) {
  // QJsonDocument serializes only arrays and objects, so the value is wrapped in a one-element
  // array and the brackets are cut off. For example, "ab" becomes ["ab"], then "ab" with its
  // quotes.
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

QByteArray Text(const std::string& text) {
  return Compact(QString::fromStdString(text));
}

QByteArray Float(float value) {
  // JSON has no NaN or infinity, so a non-finite value is written as null. std::to_chars without a
  // format gives the shortest text that reads back as the same float, so 0.1f is written as 0.1.
  if (!std::isfinite(value)) return "null";
  char buffer[48];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return QByteArray(buffer, static_cast<int>(end - buffer));
}

QByteArray Int(int value) {
  return QByteArray::number(value);
}

// A negative index means the value is unset and is written as null.
QByteArray IndexOrNull(int index) {
  return index >= 0 ? Int(index) : QByteArray("null");
}

// An index outside `names`, negative or too large, is written as null.
QByteArray NameOrNull(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? Text(names[index]) : QByteArray("null");
}

using Entries = std::vector<std::pair<std::string, QByteArray>>;

// `entries` is taken by value so that `more` and this section's unknown keys can be appended after
// the known ones. Every entry but the last ends with a comma, and `last` leaves the comma off the
// section's own closing brace.
void PutSection(QByteArray& out, const char* name, Entries entries,
                const std::vector<UnknownKey>& unknown, bool last, const Entries& more = {}) {
  entries.insert(entries.end(), more.begin(), more.end());
  for (const UnknownKey& u : unknown) {
    if (u.section == name) entries.emplace_back(u.key, QByteArray::fromStdString(u.json));
  }
  out += "  " + Text(name) + ": {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += "    " + Text(entries[i].first) + ": " + entries[i].second;
    out += i + 1 < entries.size() ? ",\n" : "\n";
  }
  out += last ? "  }\n" : "  },\n";
}

// ---- Reading ---------------------------------------------------------------------

// Thrown inside the reader only, caught at its door.
struct Refusal {
  // Carries the complete error from the throw point to the catch in ParseConfiguration.
  ConfigFileError error;
};

[[noreturn]] void Refuse(const std::string& key, const std::string& reason,
                         const char* langKey = nullptr) {
  throw Refusal{{key, reason, langKey}};
}

[[noreturn]] void RefuseMalformed(const std::string& key, const std::string& reason) {
  // The trailing true marks errors in the file's form, as opposed to refused values.
  throw Refusal{{key, reason, nullptr, true}};
}

// Builds dotted key paths: path "sensors" and key "x" give "sensors.x". An empty path gives the
// key alone.
std::string Join(const std::string& path, const QString& key) {
  return path.empty() ? key.toStdString() : path + "." + key.toStdString();
}

// Returns -1 for a character that is not a hexadecimal digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The JSON text starting at the quote `p` points at, decoded; `lone` is set when it
// spells half of a surrogate pair alone. Returns the position after the closing quote.
// The document has been parsed already, so the text is well formed.
const char* DecodeText(const char* p, const char* end, QString& text, bool& lone) {
  text.clear();
  lone = false;
  // Reads four hexadecimal digits as one UTF-16 unit; a non-hexadecimal digit counts as 0.
  const auto unit = [&](const char* q) {
    int v = 0;
    for (int i = 0; i < 4; ++i) v = v * 16 + std::max(0, HexDigit(q[i]));
    return v;
  };
  // Skips the opening quote. `run` marks the start of the unescaped bytes, which are appended in
  // one piece at the next backslash or at the end.
  ++p;
  const char* run = p;
  while (p < end && *p != '"') {
    if (*p != '\\') {
      ++p;
      continue;
    }
    text += QString::fromUtf8(run, p - run);
    if (p + 1 >= end) break;
    const char e = p[1];
    p += 2;
    if (e == 'u' && end - p >= 4) {
      const int u = unit(p);
      p += 4;
      if (u >= 0xD800 && u <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u' &&
          unit(p + 2) >= 0xDC00 && unit(p + 2) <= 0xDFFF) {
        text += QChar(u);
        text += QChar(unit(p + 2));
        p += 6;
      } else {
        // The unit is still appended; only the flag tells the caller that it stands alone.
        if (u >= 0xD800 && u <= 0xDFFF) lone = true;
        text += QChar(u);
      }
    } else {
      const char* const from = "bfnrt";
      const char* const to = "\b\f\n\r\t";
      const char* at = std::strchr(from, e);
      text += QLatin1Char(at && e ? to[at - from] : e);
    }
    run = p;
  }
  text += QString::fromUtf8(run, p - run);
  // Steps past the closing quote when there is one.
  return p < end ? p + 1 : p;
}

// What the parser lets pass without a trace: a key given twice (it keeps the last) and
// text with half a surrogate pair (it keeps '?'). Either would have the file say one
// thing and the device get another.
void CheckKeysAndTexts(const QByteArray& bytes) {
  // One entry per open object or array. `path` is the key path of the container, and `keys` holds
  // the keys already seen in that object.
  struct Level {
    bool object;
    std::string path;
    std::set<QString> keys;
  };
  std::vector<Level> levels;
  std::string lastKey;  // the path of the key whose value comes next
  // True right after '{' or a comma inside an object, when the next string is a key and not a
  // value.
  bool keyNext = false;
  const char* p = bytes.constData();
  const char* const end = p + bytes.size();
  while (p < end) {
    const char c = *p;
    // Each string is consumed whole, so braces, brackets or commas inside text never change the
    // nesting.
    if (c == '"') {
      QString text;
      bool lone = false;
      p = DecodeText(p, end, text, lone);
      if (!levels.empty() && levels.back().object && keyNext) {
        Level& level = levels.back();
        lastKey = Join(level.path, text);
        if (lone) RefuseMalformed(lastKey, "a key with half a UTF-16 surrogate pair");
        // Keys are tracked per object, so the same key in two different objects passes, while a
        // repeat in one object is refused.
        if (!level.keys.insert(text).second) RefuseMalformed(lastKey, "given twice");
        keyNext = false;
      } else if (lone) {
        const std::string where =
            levels.empty() ? std::string() : (levels.back().object ? lastKey : levels.back().path);
        RefuseMalformed(where, "text with half a UTF-16 surrogate pair (\\ud800 to \\udfff alone)");
      }
      continue;
    }
    // A nested container takes the path of the key it is the value of, or the enclosing array's
    // path. Elements of one array share that path.
    if (c == '{' || c == '[') {
      const std::string path =
          levels.empty() ? std::string() : (levels.back().object ? lastKey : levels.back().path);
      levels.push_back({c == '{', path, {}});
      keyNext = c == '{';
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
      keyNext = false;
    } else if (c == ',') {
      // Digits, literals and whitespace fall through and are skipped.
      keyNext = !levels.empty() && levels.back().object;
    }
    ++p;
  }
}

// Wraps one top-level object. Every key read through Get is recorded, so KeepUnknown, called only
// after all reads, keeps exactly the unread ones.
class Section {
 public:
  Section(const QJsonObject& root, const char* name) : name_(name) {
    const QJsonValue v = root.value(QLatin1String(name));
    // A missing section and a section that is not an object give different reasons.
    if (v.isUndefined()) Refuse(name, "missing");
    if (!v.isObject()) Refuse(name, "expected an object of values");
    object_ = v.toObject();
  }

  std::string Path(const char* key) const { return std::string(name_) + "." + key; }

  QJsonValue Get(const char* key) {
    // The key is marked as known before the missing check, which may throw.
    known_.insert(key);
    const QJsonValue v = object_.value(QLatin1String(key));
    if (v.isUndefined()) Refuse(Path(key), "missing");
    return v;
  }
  // A key read this way must be present: null has to be written out, and leaving the key out is
  // refused as missing.
  bool IsNull(const char* key) { return Get(key).isNull(); }
  // Checks presence without marking the key as known; the later String call marks it.
  bool Has(const char* key) const { return object_.contains(QLatin1String(key)); }

  std::string String(const char* key) {
    const QJsonValue v = Get(key);
    if (!v.isString()) Refuse(Path(key), "expected text");
    return v.toString().toStdString();
  }
  int Whole(const char* key, int low, int high) {
    const QJsonValue v = Get(key);
    const double d = v.toDouble();
    if (!v.isDouble() || d != std::floor(d) || d < low || d > high)
      Refuse(Path(key),
             "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(d);
  }
  float Number(const char* key) {
    const QJsonValue v = Get(key);
    const double d = v.toDouble();
    // The bound keeps the cast to float in range: 1e39 is refused, and 3e38 passes.
    if (!v.isDouble() || !std::isfinite(d) ||
        std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
      Refuse(Path(key), "expected a number");
    return static_cast<float>(d);
  }
  // Index of a name in `names`, or -1 for null when `nullable`.
  int Name(const char* key, const char* const* names, int count, bool nullable) {
    if (nullable && IsNull(key)) return -1;
    const std::string text = String(key);
    for (int i = 0; i < count; ++i) {
      // The match is exact and case-sensitive. The position in `names` is what gets stored.
      if (text == names[i]) return i;
    }
    std::string list;
    for (int i = 0; i < count; ++i) list += std::string(i ? ", " : "") + names[i];
    Refuse(Path(key), "unknown choice '" + text + "' (one of " + list + ")");
  }

  void KeepUnknown(std::vector<UnknownKey>& unknown) const {
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      const std::string key = it.key().toStdString();
      // Each unread key is stored with its section name and the compact JSON text of its value.
      if (!known_.count(key)) unknown.push_back({name_, key, Compact(it.value()).toStdString()});
    }
  }

 private:
  const char* name_;
  QJsonObject object_;
  std::set<std::string> known_;
};

// Null gives -1. Counts 2 to 4 are stored as 0 to 2, so 3 wires give 1. The range is checked
// before the sensor type is asked about wiring.
int Wires(Section& s, const char* key, const std::string& type) {
  if (s.IsNull(key)) return -1;
  const int wires = s.Whole(key, 2, 4);
  if (!WireCountSelectable(ListPositionOfName(type)))
    Refuse(s.Path(key), "a " + type + " input has no wire count: give null");
  return wires - 2;
}

std::string SensorType(Section& s, const char* key, const SensorTypeTable& table) {
  const std::string name = s.String(key);
  // The name must be in the table and must not be the one type that can never be chosen.
  if (table.CodeOfName(name) < 0) Refuse(s.Path(key), "unknown sensor type '" + name + "'");
  if (SensorTypeRefused(ListPositionOfName(name)))
    Refuse(s.Path(key), "0...10KOhm cannot be chosen", "R10KErr");
  return name;
}

std::string PackedText(Section& s, const char* key, int length) {
  std::string text = s.String(key);
  if (!PackedAsciiFits(text, length))
    Refuse(s.Path(key), "at most " + std::to_string(length) +
                            " characters of A-Z, 0-9, blank and !\"#$%&'()*+,-./:;<=>?@[\\]^_");
  // As the device will hold it.
  UpperCaseAscii(text);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Gives the English reason for a write-back refusal key. Any key not listed falls to the 10 kOhm
// text.
const char* RefusalReason(const char* key) {
  const std::string k = key;
  if (k == "SpanErr") return "the lower and upper range values must be at least 10 apart";
  if (k == "Sen1WireErr") return "with two sensors, sensor 1 cannot be wired with 4 wires";
  if (k == "Sen2WireErr") return "with two sensors, sensor 2 cannot be wired with 4 wires";
  if (k == "SenMatchErr") return "both sensors must be of the same kind outside independent mode";
  if (k == "OffsetRangeErr") return "a sensor offset is larger than its sensor type can measure";
  return "0...10KOhm cannot be chosen";
}

void Read(const QByteArray& bytes, const SensorTypeTable& table, DeviceConfiguration& c) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
  // The reason names the byte offset the parser reported.
  if (parse.error != QJsonParseError::NoError)
    Refuse("", "not JSON: " + parse.errorString().toStdString() + " at byte " +
                   std::to_string(parse.offset));
  if (!doc.isObject()) Refuse("", "not JSON: expected an object");
  // Runs only after a successful parse, which is what DecodeText relies on.
  CheckKeysAndTexts(bytes);
  const QJsonObject root = doc.object();
  const QJsonValue format = root.value(QLatin1String("format"));
  // A missing or non-text format reads as an empty string and is refused.
  if (format.toString() != QLatin1String(kConfigFormatName))
    Refuse("format",
           std::string("not a device configuration file: expected \"") + kConfigFormatName + "\"");
  const QJsonValue version = root.value(QLatin1String("version"));
  // Any whole version from 1 to 1e6 is accepted; it is not compared with kConfigFormatVersion.
  if (!version.isDouble() || version.toDouble() != std::floor(version.toDouble()) ||
      version.toDouble() < 1 || version.toDouble() > 1e6)
    Refuse("version", "expected a whole number of at least 1");

  // Sections are checked in a fixed order, and the first fault found is the one reported.
  Section read(root, "read");
  c.readTime = read.String("time");
  c.readPort = read.String("port");

  Section id(root, "identity");
  c.identity.manufacturer = id.Whole("manufacturer", 0, 65535);  // 16 bits on HART 7
  c.identity.deviceType = id.Whole("device_type", 0, 65535);     // expanded on HART 6/7
  const std::string deviceId = id.String("device_id");
  if (!FinalAssemblyAccepted(deviceId))  // the same shape: one to six hexadecimal digits
    Refuse(id.Path("device_id"), "expected one to six hexadecimal digits");
  // The text has already been checked as one to six hexadecimal digits, so ParseHexNumber gets a
  // well-formed value.
  c.identity.deviceId = ParseHexNumber(deviceId);
  c.identity.pollingAddress = id.Whole("polling_address", 0, kMaxPollingAddress);
  c.identity.universalRevision = id.Whole("universal_revision", 0, 255);
  c.identity.deviceRevision = id.Whole("device_revision", 0, 255);
  c.identity.softwareRevision = id.Whole("software_revision", 0, 255);
  c.identity.hardwareRevision = id.Whole("hardware_revision", 0, 31);

  // Another maker's device holds the universal set alone: no sensors, no display.
  if (id.Has("family")) {
    const std::string family = id.String("family");
    if (family != "quillon" && family != "universal")
      Refuse(id.Path("family"), "expected quillon or universal");
    c.family = family == "quillon";
  }
  // Optional because only family devices have this section. It has to live until KeepUnknown at
  // the end.
  std::optional<Section> sensors;
  if (c.family) {
    sensors.emplace(root, "sensors");
    Section& s = *sensors;
    c.sensor1Type = SensorType(s, "sensor1_type", table);
    c.sensor1Wires = Wires(s, "sensor1_wires", c.sensor1Type);
    c.sensor1Offset = s.Number("sensor1_offset");
    // Without a second sensor, all four dependent keys must still be present and null.
    if (s.IsNull("sensor2_type")) {
      for (const char* key : {"sensor2_wires", "sensor2_offset", "work_mode", "output_sensor"}) {
        if (!s.IsNull(key)) Refuse(s.Path(key), "only with a second sensor: give null");
      }
    } else {
      c.sensor2Type = SensorType(s, "sensor2_type", table);
      c.sensor2Wires = Wires(s, "sensor2_wires", c.sensor2Type);
      c.sensor2Offset = s.Number("sensor2_offset");
      // The work mode may not be null here.
      c.workMode = s.Name("work_mode", kWorkModeNames, 4, false);
      if (c.workMode == kIndependent) {
        // Sensor 1 or 2 is stored as 0 or 1.
        c.outputSensor = s.Whole("output_sensor", 1, 2) - 1;
      } else if (!s.IsNull("output_sensor")) {
        Refuse(s.Path("output_sensor"), "only in independent mode: give null");
      }
    }
  }

  Section o(root, "output");
  const std::string unit = o.String("unit");
  c.unitCode = UnitCode(unit);
  // UnitCode returns 0 for a name it does not know.
  if (c.unitCode == 0) Refuse(o.Path("unit"), "unknown unit '" + unit + "'");
  c.lowerRange = o.Number("lower_range");
  c.upperRange = o.Number("upper_range");
  c.damping = o.Number("damping");
  if (!DampingAllowed(c.damping)) Refuse(o.Path("damping"), "expected 0 to 32 seconds");

  std::optional<Section> display;
  if (c.family) {
    display.emplace(root, "display");
    Section& d = *display;
    // The display mode and the alarm may be null and are then stored as -1; decimals are stored as
    // -1 when null.
    c.displayMode = d.Name("display_mode", kDisplayModeNames, 3, true);
    c.decimals = d.IsNull("decimals") ? -1 : d.Whole("decimals", 0, 3);
    c.alarm = d.Name("alarm", kAlarmNames, 2, true);
  }

  Section t(root, "texts");
  c.tag = PackedText(t, "tag", kTagLength);
  c.descriptor = PackedText(t, "descriptor", kDescriptorLength);
  c.message = PackedText(t, "message", kMessageLength);
  const std::string date = t.String("date");
  const char* const kDateReason = "expected a day YYYY-MM-DD from 1900-01-01 to 2155-12-31";
  // Digits where the form has them: "2024-+3-+4" is not a date the file was written with.
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    // The length is tested on every pass, so a short date is refused at i == 0, before any
    // character out of range is read.
    if (date.size() != 10 || (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')))
      RefuseMalformed(t.Path("date"), kDateReason);
  }
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  // "2024-03-04" gives y 2024, m 3 and day 4.
  const int y = number(0, 4), m = number(5, 2), day = number(8, 2);
  if (!DateAccepted(y, m, day)) Refuse(t.Path("date"), kDateReason);
  c.year = y;
  c.month = m;
  c.day = day;
  const std::string assembly = t.String("final_assembly");
  if (!FinalAssemblyAccepted(assembly))
    Refuse(t.Path("final_assembly"), "expected one to six hexadecimal digits");
  char digits[16];
  // Stored as six uppercase hexadecimal digits, for example "a1f" becomes "000A1F".
  std::snprintf(digits, sizeof digits, "%06X", ParseHexNumber(assembly));
  c.finalAssembly = digits;
  if (t.Has("long_tag")) {
    c.longTag = t.String("long_tag");
    // Refused when any byte from position 32 on is not zero.
    if (LatinBytes(c.longTag, 64).find_first_not_of('\0', 32) != std::string::npos)
      Refuse(t.Path("long_tag"), "expected at most 32 characters");
  }

  // What the sensor page would refuse, refused here: the same collection and checks
  // the write-back will run.
  DeviceRecord scratch;
  // Runs the write-back preparation into a throwaway record. A returned key names the refusal, and
  // its field gives the path.
  if (const char* key = PrepareWriteBack(c, table, scratch))
    Refuse(FieldPath(FieldOfRefusal(key)), RefusalReason(key), key);

  // A newer version's keys are kept, not dropped.
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string key = it.key().toStdString();
    bool known = key == "format" || key == "version";
    for (const char* section : kSections) known = known || key == section;
    if (!known) c.unknown.push_back({"", key, Compact(it.value()).toStdString()});
  }
  // Runs last, because only now does each section's set of read keys hold everything the reader
  // used.
  for (Section* section : {&read, &id, &o, &t}) section->KeepUnknown(c.unknown);
  for (std::optional<Section>* section : {&sensors, &display})
    if (*section) (*section)->KeepUnknown(c.unknown);
}

}  // namespace

// Gives "key: reason", or the reason alone for errors about the whole file.
std::string ConfigErrorText(const ConfigFileError& error) {
  return error.key.empty() ? error.reason : error.key + ": " + error.reason;
}

bool ParseConfiguration(const QByteArray& bytes, const SensorTypeTable& table,
                        DeviceConfiguration& out, ConfigFileError& error) {
  // Parses into a local copy, so `out` is only replaced when the whole file passes.
  DeviceConfiguration c;
  try {
    Read(bytes, table, c);
  } catch (const Refusal& refusal) {
    error = refusal.error;
    return false;
  }
  out = std::move(c);
  return true;
}

QByteArray ConfigurationToJson(const DeviceConfiguration& c) {
  const bool dual = c.DoubleSensor();
  // The inverse of Wires: 0 to 2 become 2 to 4 wires, and anything else becomes null.
  auto wires = [](int w) { return w >= 0 && w <= 2 ? Int(w + 2) : QByteArray("null"); };
  const QByteArray null("null");
  QByteArray out = "{\n";
  out += "  \"format\": " + Text(kConfigFormatName) + ",\n";
  out += "  \"version\": " + Int(kConfigFormatVersion) + ",\n";
  // Unknown root keys come right after version, before the first section.
  for (const UnknownKey& u : c.unknown) {
    if (u.section.empty())
      out += "  " + Text(u.key) + ": " + QByteArray::fromStdString(u.json) + ",\n";
  }
  const DeviceIdentity& id = c.identity;
  char deviceId[16];
  // The device id is masked to 24 bits and written as six hexadecimal digits.
  std::snprintf(deviceId, sizeof deviceId, "%06X", id.deviceId & 0xFFFFFFu);
  PutSection(out, "read", {{"time", Text(c.readTime)}, {"port", Text(c.readPort)}}, c.unknown,
             false);
  PutSection(out, "identity",
             {{"manufacturer", Int(id.manufacturer)},
              {"device_type", Int(id.deviceType)},
              {"device_id", Text(deviceId)},
              {"polling_address", Int(id.pollingAddress)},
              {"universal_revision", Int(id.universalRevision)},
              {"device_revision", Int(id.deviceRevision)},
              {"software_revision", Int(id.softwareRevision)},
              {"hardware_revision", Int(id.hardwareRevision)}},
             c.unknown, false, c.family ? Entries{} : Entries{{"family", Text("universal")}});
  if (c.family)
    PutSection(out, "sensors",
               {{"sensor1_type", c.sensor1Type.empty() ? null : Text(c.sensor1Type)},
                {"sensor1_wires", wires(c.sensor1Wires)},
                {"sensor1_offset", Float(c.sensor1Offset)},
                {"sensor2_type", dual ? Text(c.sensor2Type) : null},
                {"sensor2_wires", dual ? wires(c.sensor2Wires) : null},
                {"sensor2_offset", dual ? Float(c.sensor2Offset) : null},
                {"work_mode", dual ? NameOrNull(kWorkModeNames, 4, c.workMode) : null},
                {"output_sensor", dual && c.workMode == kIndependent && c.outputSensor >= 0
                                      ? Int(c.outputSensor + 1)
                                      : null}},
               c.unknown, false);
  // Degrees Celsius in one spelling whatever the language.
  const std::string unit = c.unitCode == 32 ? std::string(kCelsiusLatin) : UnitText(c.unitCode);
  PutSection(out, "output",
             {{"unit", Text(unit)},
              {"lower_range", Float(c.lowerRange)},
              {"upper_range", Float(c.upperRange)},
              {"damping", Float(c.damping)}},
             c.unknown, false);
  if (c.family)
    PutSection(out, "display",
               {{"display_mode", NameOrNull(kDisplayModeNames, 3, c.displayMode)},
                {"decimals", IndexOrNull(c.decimals)},
                {"alarm", NameOrNull(kAlarmNames, 2, c.alarm)}},
               c.unknown, false);
  // The texts section comes last, so its closing brace has no comma.
  PutSection(out, "texts",
             {{"tag", Text(c.tag)},
              {"descriptor", Text(c.descriptor)},
              {"message", Text(c.message)},
              {"date", Text(FieldText(c, ConfigField::kDate))},
              {"final_assembly", Text(c.finalAssembly)}},
             c.unknown, true,
             c.longTag.empty() ? Entries{} : Entries{{"long_tag", Text(c.longTag)}});
  out += "}\n";
  return out;
}

bool LoadConfigurationFile(const QString& path, const SensorTypeTable& table,
                           DeviceConfiguration& out, ConfigFileError& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = {"", "cannot open " + path.toStdString(), nullptr};
    return false;
  }
  // Far beyond any configuration: a wrong file is not read whole. Whatever it is (a
  // device, a pipe, a file that grows) it is read in pieces up to that limit.
  constexpr qint64 kLargest = 1 << 20;
  const ConfigFileError tooLarge{"", "not a device configuration file: too large", nullptr, true};
  // The size check applies only to files that report a size. Sequential sources are held to the
  // limit by the loop below.
  if (!file.isSequential() && file.size() > kLargest) {
    error = tooLarge;
    return false;
  }
  QByteArray bytes;
  std::vector<char> piece(std::size_t(1) << 16);
  for (;;) {
    // Reads in 64 KiB pieces until read returns 0 at the end.
    const qint64 n = file.read(piece.data(), static_cast<qint64>(piece.size()));
    if (n < 0) {
      error = {"", "cannot read " + path.toStdString(), nullptr, true};
      return false;
    }
    if (n == 0) break;
    // The limit is checked before appending, so at most 1 MiB is ever held; a stream one byte over
    // is refused on its last piece.
    if (bytes.size() + n > kLargest) {
      error = tooLarge;
      return false;
    }
    bytes.append(piece.data(), static_cast<qsizetype>(n));
  }
  return ParseConfiguration(bytes, table, out, error);
}

bool SaveConfigurationFile(const QString& path, const DeviceConfiguration& c, QString* error) {
  return outfile::WriteWhole(path, ConfigurationToJson(c), error);
}

std::string ConfigTimeNow() {
  // The current time in UTC, as ISO 8601 text.
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}
