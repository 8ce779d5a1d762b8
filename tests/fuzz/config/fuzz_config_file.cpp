// Fuzz target of the device configuration file reader: whatever the bytes, reading
// ends with a configuration or a refusal naming a key, and a configuration it accepts
// is written and read back to the same fields.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SensorTypeTable table = [] {
    SensorTypeTable t;
    t.Build();
    return t;
  }();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  DeviceConfiguration read;
  ConfigFileError error;
  if (!ParseConfiguration(bytes, table, read, error)) {
    if (error.reason.empty()) std::abort();
    return 0;
  }
  // Nothing accepted holds text the file did not spell: half a surrogate pair would
  // have been kept as '?'.
  const std::function<void(const QJsonValue&)> whole = [&](const QJsonValue& v) {
    if (v.isString() && !v.toString().isValidUtf16()) std::abort();
    if (v.isArray())
      for (const QJsonValue& e : v.toArray()) whole(e);
    if (v.isObject()) {
      const QJsonObject o = v.toObject();
      for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.key().isValidUtf16()) std::abort();
        whole(it.value());
      }
    }
  };
  whole(QJsonDocument::fromJson(bytes).object());
  DeviceConfiguration again;
  if (!ParseConfiguration(ConfigurationToJson(read), table, again, error)) std::abort();
  for (const FieldInfo& info : ConfigFields()) {
    if (!FieldEqual(read, again, info.field)) std::abort();
  }
  if (again.unknown.size() != read.unknown.size()) std::abort();
  return 0;
}
