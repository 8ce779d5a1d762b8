/*
 * Maps port numbers to names and device paths: PortName and the two parsers go between "COM<n>"
 * and n, DefaultPortPath applies the fixed table (or the Windows device form), and ResolvePortPath
 * returns the first non-empty of the explicit device path, the per-port and directory environment
 * variables, the settings' table and that default. Numbers outside
 * kFirstPortNumber..kLastPortNumber give an empty path.
 */
#include "PortNames.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string FromEnvironment(const PortNameSources& sources, const std::string& variable) {
  if (sources.environment) return sources.environment(variable);
  const char* value = std::getenv(variable.c_str());
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string PortName(int n) {
  return "COM" + std::to_string(n);
}

int PortNumberFromName(std::string_view name) {
  int number = 0;
  // Starts after the first three characters without checking them; "COM12x" reads 1, then 12, and
  // stops at 'x'.
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') break;
    number = number * 10 + (name[i] - '0');
    // Stopping past a million keeps number * 10 far inside int.
    if (number > 1000000) return 0;
  }
  return number;
}

int StrictPortNumber(std::string_view name) {
  const int n = PortNumberFromName(name);
  if (n < kFirstPortNumber || n > kLastPortNumber) return 0;
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Comparing against the canonical name accepts "com3" but turns away "COM03" and "COM3x".
  return upper == PortName(n) ? n : 0;
}

std::string DefaultPortPath(int n, const std::string& byIdDir) {
  if (n < kFirstPortNumber || n > kLastPortNumber) return {};
#ifdef _WIN32
  // Windows names its ports itself; this form opens COM10 and above too.
  (void)byIdDir;
  return "\\\\.\\COM" + std::to_string(n);
#endif
  // Four ports per group: n = 6 gives slot 1 of group 1, /dev/ttyUSB1; n = 14 gives slot 1 of
  // group 3, the second by-id entry.
  const int slot = (n - 1) % 4;
  switch ((n - 1) / 4) {
    case 0:
      return "/dev/ttyS" + std::to_string(slot);
    case 1:
      return "/dev/ttyUSB" + std::to_string(slot);
    case 2:
      return "/dev/ttyACM" + std::to_string(slot);
    default:
      break;
  }
  std::error_code error;
  std::vector<std::string> names;
  // An error opening or reading the directory ends the listing, so a missing directory yields an
  // empty path.
  for (std::filesystem::directory_iterator it(byIdDir, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (static_cast<std::size_t>(slot) >= names.size()) return {};
  std::sort(names.begin(), names.end());
  return (std::filesystem::path(byIdDir) / names[static_cast<std::size_t>(slot)]).string();
}

std::string ResolvePortPath(int n, const PortNameSources& sources) {
  if (n < kFirstPortNumber || n > kLastPortNumber) return {};
  if (!sources.devicePath.empty()) return sources.devicePath;
  const std::string name = PortName(n);
  if (std::string path = FromEnvironment(sources, "QUILLON_" + name); !path.empty()) return path;
  if (std::string dir = FromEnvironment(sources, "QUILLON_PORT_DIR"); !dir.empty()) {
    return (std::filesystem::path(dir) / name).string();
  }
  if (sources.settings) {
    if (std::string path = sources.settings(name); !path.empty()) return path;
  }
  return DefaultPortPath(n, sources.byIdDir);
}
