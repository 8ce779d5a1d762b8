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

// Every command runs on Qt Core alone: the report's drawing is quillon-report's.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv);

}  // namespace cli
