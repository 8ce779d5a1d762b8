// Loop and sensor checks and the device report on the command line: 'loop-check',
// 'sensor-check' and 'report'.
#pragma once

#include <QCoreApplication>
#include <memory>

#include "Cli.h"

namespace cli {

// The command line of loop-check and sensor-check, before any port is opened.
Outcome CheckCheckCommand(const std::string& command, const ParsedArgs& args);
Outcome RunCheckCommand(const std::string& command, const ParsedArgs& args, const Globals& g,
                        CSession& session, Result& out);
// report (CliReport.cpp).
Outcome CheckReport(const ParsedArgs& args);
Outcome RunReport(const ParsedArgs& args, const Globals& g, CSession& session, Result& out);

// The report draws text: it needs a GUI application (on the offscreen platform, so no
// display server is needed). Every other command runs on Qt Core alone.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool fonts);

}  // namespace cli
