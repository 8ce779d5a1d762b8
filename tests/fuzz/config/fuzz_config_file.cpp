// Fuzz target of the device configuration file reader: whatever the bytes, reading
// ends with a configuration or a refusal naming a key, and a configuration it accepts
// is written and read back to the same fields.
#include <cstdint>
#include <cstdlib>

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
  DeviceConfiguration again;
  if (!ParseConfiguration(ConfigurationToJson(read), table, again, error)) std::abort();
  for (const FieldInfo& info : ConfigFields()) {
    if (!FieldEqual(read, again, info.field)) std::abort();
  }
  if (again.unknown.size() != read.unknown.size()) std::abort();
  return 0;
}
