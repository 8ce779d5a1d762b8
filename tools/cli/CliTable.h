// The subcommands of quillon-cli, one row each (CliTable.cpp): name, options, help
// texts, checks and handler, and what the command needs around it. main.cpp, the help
// and the checks read only this table; a new command is a row and its handler.
#pragma once

#include <string>
#include <vector>

#include "Cli.h"

namespace cli {

// A command that needs no device (ports, tdd, history); `wroteStdout` when it printed
// its answer itself.
using LocalHandler = Outcome (*)(const ParsedArgs& args, const Globals& g, Result& result,
                                 bool& wroteStdout);
// Checks a device command's line before any port is opened; kDone when it may go on.
using CheckHandler = Outcome (*)(const std::string& command, const ParsedArgs& args);
// Runs a device command against an open session.
using DeviceHandler = Outcome (*)(const std::string& command, const ParsedArgs& args,
                                  const Globals& g, CSession& session, Result& result);

struct Subcommand {
  const char* name;
  std::vector<OptionSpec> options;
  const char* usage;    // 'COMMAND --help', before the line on the global options
  const char* listing;  // its line in 'quillon-cli --help'
  LocalHandler local = nullptr;  // set for the commands without a device
  CheckHandler check = nullptr;
  DeviceHandler run = nullptr;
  int values = 0;        // plain values it takes; -1 when its check counts them
  // Why it takes one --port only (it changes the device, or asks for one device's
  // readings); null when every port given gets it.
  const char* onePort = nullptr;
  // With several ports --out names one file per device (PortFileName).
  bool outPerPort = false;
  // Ctrl+C ends it and keeps what it has (a recording).
  bool keepsOnCtrlC = false;
};

const std::vector<Subcommand>& Subcommands();
// Null for an unknown command.
const Subcommand* FindSubcommand(const std::string& name);

// The handlers of the rows (CliCommands.cpp unless noted).
Outcome CheckSearch(const std::string& command, const ParsedArgs& args);
Outcome CheckWriteInfo(const std::string& command, const ParsedArgs& args);
Outcome CheckWriteFinalAssembly(const std::string& command, const ParsedArgs& args);
Outcome CheckSetAddress(const std::string& command, const ParsedArgs& args);
Outcome CheckLoopTest(const std::string& command, const ParsedArgs& args);
Outcome CheckTrim(const std::string& command, const ParsedArgs& args);
Outcome CheckRerange(const std::string& command, const ParsedArgs& args);
Outcome CheckConfigure(const std::string& command, const ParsedArgs& args);
Outcome CheckRecordCommand(const std::string& command, const ParsedArgs& args);
Outcome CheckConfigFile(const std::string& command, const ParsedArgs& args);

Outcome RunSearchCommand(const std::string& command, const ParsedArgs& args, const Globals& g,
                         CSession& s, Result& out);
Outcome RunIdentify(const std::string& command, const ParsedArgs& args, const Globals& g,
                    CSession& s, Result& out);
Outcome RunGet(const std::string& command, const ParsedArgs& args, const Globals& g,
               CSession& s, Result& out);
Outcome RunVersion(const std::string& command, const ParsedArgs& args, const Globals& g,
                   CSession& s, Result& out);
Outcome RunInfo(const std::string& command, const ParsedArgs& args, const Globals& g,
                CSession& s, Result& out);
Outcome RunWriteInfo(const std::string& command, const ParsedArgs& args, const Globals& g,
                     CSession& s, Result& out);
Outcome RunWriteFinalAssembly(const std::string& command, const ParsedArgs& args,
                              const Globals& g, CSession& s, Result& out);
Outcome RunSetAddress(const std::string& command, const ParsedArgs& args, const Globals& g,
                      CSession& s, Result& out);
Outcome RunConfig(const std::string& command, const ParsedArgs& args, const Globals& g,
                  CSession& s, Result& out);
Outcome RunConfigFile(const std::string& command, const ParsedArgs& args, const Globals& g,
                      CSession& s, Result& out);
Outcome RunConfigure(const std::string& command, const ParsedArgs& args, const Globals& g,
                     CSession& s, Result& out);
Outcome RunLoopCurrent(const std::string& command, const ParsedArgs& args, const Globals& g,
                       CSession& s, Result& out);
Outcome RunTrim(const std::string& command, const ParsedArgs& args, const Globals& g,
                CSession& s, Result& out);
Outcome RunRerange(const std::string& command, const ParsedArgs& args, const Globals& g,
                   CSession& s, Result& out);
Outcome RunReset(const std::string& command, const ParsedArgs& args, const Globals& g,
                 CSession& s, Result& out);
Outcome RunRecord(const std::string& command, const ParsedArgs& args, const Globals& g,
                  CSession& s, Result& out);

}  // namespace cli
