// Serial port names. The program knows its ports as "COM1" to "COM16", as the
// technician sees them in the Serial Port menu and in the settings. On Linux each
// name stands for a device path:
//
//   COM1  .. COM4    /dev/ttyS0   .. /dev/ttyS3     on-board UARTs
//   COM5  .. COM8    /dev/ttyUSB0 .. /dev/ttyUSB3   USB-serial adapters (most HART modems)
//   COM9  .. COM12   /dev/ttyACM0 .. /dev/ttyACM3   USB modems of the CDC-ACM class
//   COM13 .. COM16   the 1st .. 4th entry of /dev/serial/by-id in name order: the
//                    stable names of USB adapters, which survive re-plugging
//
// On Windows COM<n> is Windows' own port of that name ("\\.\COM<n>"), COM1 to COM256.
//
// Overrides, the first that names a path wins:
//   1. environment QUILLON_COM<n>=<path>   one port, e.g. QUILLON_COM3=/dev/pts/7
//   2. environment QUILLON_PORT_DIR=<dir>  every port: COM<n> is <dir>/COM<n>, usually a
//                                          symlink; the table is not used at all
//   3. the settings' port table, "COM<n>" -> path
//   4. the table above
// The environment comes first so that tests and a simulator run never touch the
// machine's real ports, whatever the settings say.
#pragma once

#include <functional>
#include <string>
#include <string_view>

inline constexpr int kFirstPortNumber = 1;
#ifdef _WIN32
inline constexpr int kLastPortNumber = 256;
#else
inline constexpr int kLastPortNumber = 16;
#endif

// Looks a key up; an empty result means "not set".
using PortPathLookup = std::function<std::string(const std::string& key)>;

struct PortNameSources {
  // Environment variables by name; empty: the process environment.
  PortPathLookup environment;
  // The settings' port table by port name ("COM3"); empty: no table.
  PortPathLookup settings;
  // Where the stable names of USB adapters live.
  std::string byIdDir = "/dev/serial/by-id";
  // A device named by its path (the command line's --port /dev/ttyUSB0): every port
  // number stands for it, ahead of all the overrides.
  std::string devicePath;
};

// "COM<n>".
std::string PortName(int n);

// The decimal digits after the three-letter prefix, as a stored setting is read:
// "COM12" and "COM12x" give 12; 0 when there are none or they run absurdly long.
int PortNumberFromName(std::string_view name);

// A port name as a technician types it: "COM1" to "COM16" in any letter case and
// nothing else; 0 otherwise.
int StrictPortNumber(std::string_view name);

// The table's path for port n; empty for a number outside 1..16 or a by-id slot
// without an entry.
std::string DefaultPortPath(int n, const std::string& byIdDir = "/dev/serial/by-id");

// The device path of port n after the overrides; empty when the port has none.
std::string ResolvePortPath(int n, const PortNameSources& sources = {});
