// Loop and sensor checks and the device report on the command line: 'loop-check',
// 'sensor-check' and 'report'.
#pragma once

#include "Cli.h"

namespace cli {

bool IsCheckCommand(const std::string& command);
const std::vector<OptionSpec>& CheckOptions(const std::string& command);
// The command line of a check or report, before any port is opened.
Outcome CheckCheckCommand(const std::string& command, const ParsedArgs& args);
Outcome RunCheckCommand(const std::string& command, const ParsedArgs& args, const Globals& g,
                        CSession& session, Result& out);

}  // namespace cli
