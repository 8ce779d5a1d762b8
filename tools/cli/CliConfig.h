// Configuration files on the command line: 'config --out FILE' keeps the device's
// whole configuration, 'compare FILE' sets it beside the device, 'restore FILE'
// writes what differs back.
#pragma once

#include "Cli.h"
#include "DeviceConfig.h"

namespace cli {

// Reads and checks the file of compare and restore before any port opens.
Outcome LoadConfigArgument(const ParsedArgs& args, DeviceConfiguration& file);
// 'config --out FILE': reads everything the file holds and writes it.
Outcome SaveDeviceConfiguration(const std::string& path, const Globals& g, CSession& session,
                                Result& out);
Outcome RunCompare(const DeviceConfiguration& file, const Globals& g, CSession& session,
                   Result& out);
Outcome RunRestore(const DeviceConfiguration& file, const ParsedArgs& args, const Globals& g,
                   CSession& session, Result& out);

}  // namespace cli
