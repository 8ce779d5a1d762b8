// The device history on the command line: every write a command makes is kept (the
// global --database chooses where), whole configurations read by 'config --out' and
// 'compare' are kept as snapshots, and 'history' lists what was kept.
#pragma once

#include <QStringList>
#include <memory>

#include "ChangeRecorder.h"
#include "ChangeWatch.h"
#include "Cli.h"

namespace cli {

// 'history [--device ID] [--since DATE] [--until DATE] [--limit N]': writes its
// listing to standard output itself (`wroteStdout`), it can be long.
Outcome RunHistory(const ParsedArgs& args, const Globals& g, Result& result, bool& wroteStdout);
const std::vector<OptionSpec>& HistoryOptions();
// Checks --database before anything is sent.
Outcome CheckDatabaseOption(const Globals& g);

// Records a device command's writes while it runs. A record that cannot be kept is
// said on standard error and in the JSON ("history_errors"); the command's own exit
// status stands, for its writes on the device stand.
class CHistoryHook {
 public:
  explicit CHistoryHook(const Globals& g);
  ~CHistoryHook();
  void Attach(CSession& session);
  // After the command: the snapshot of a whole configuration read, and the failures.
  void Finish(const std::string& command, const ParsedArgs& args, const Outcome& outcome,
              CSession& session, Result& result);

 private:
  records::CChangeRecorder recorder_;
  hart::CChangeWatch watch_;
  CSession* session_ = nullptr;
  QStringList failures_;
  bool usable_ = false;
};

}  // namespace cli
