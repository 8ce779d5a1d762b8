// Command line of quillon-sim.
#pragma once

#include <string>
#include <vector>

#include "SimDevice.h"
#include "SimHartIpOptions.h"
#include "SimLine.h"

namespace quillonsim {

struct SimOptions {
  std::vector<DeviceConfig> devices;  // one per polling address on the line
  LineTiming timing;
  LineFaults faults;
  std::string link;        // symbolic link to the device side, if wanted
  HartIpOptions hartIp;    // also serve the device over HART-IP on loopback
  bool exitOnEof = false;  // serve until standard input closes
  bool trace = false;      // requests and answers on standard error
  bool log = false;        // the same as the program's communication log, on standard error
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. False with a one-line `error` when
// they make no sense.
bool ParseOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);

std::string UsageText();

}  // namespace quillonsim
