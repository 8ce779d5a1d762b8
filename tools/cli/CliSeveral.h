// Several devices in one run: 'quillon-cli --port A --port B get' reads every port at
// once, one session each (its own link, engine and runner on a thread of its own).
// Only commands that read take several ports; one that changes a device is refused.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

#include "Cli.h"
#include "CliTable.h"

namespace cli {

// What a command prints, as one JSON object (with "error" and "status" when it
// failed) and as aligned lines.
QJsonObject ResultJson(const Result& result, const Outcome& outcome);
std::string ResultLines(const Result& result);

// The file of one device when several ports share an --out: the port, its characters
// other than letters, digits, '.' and '_' made '-', goes before the extension
// ("night.tdd" and /dev/ttyUSB0 give "night-dev-ttyUSB0.tdd", COM3 "night-COM3.tdd").
std::string PortFileName(const std::string& out, const std::string& port);

// Checks a command line with several ports before any of them opens, and gives each
// port its own options (its own --out file). kDone when the command may run.
Outcome CheckSeveralPorts(const Subcommand& command, const ParsedArgs& args, const Globals& g,
                          std::vector<ParsedArgs>& perPort);
// Runs the command on every port of `g.ports` at once and prints one JSON list (an
// object a port, each with its "port") or each port's lines under a heading. The
// highest exit status of any port.
int RunOnEveryPort(const Subcommand& command, const std::vector<ParsedArgs>& perPort,
                   const Globals& g, bool secondary);

}  // namespace cli
