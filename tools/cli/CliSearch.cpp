// quillon-cli search: the loop's search (hart/Search.h) on the session's runner.
#include <QJsonArray>

#include "Cli.h"
#include "Search.h"

namespace cli {

Outcome RunSearch(CSession& s, int last, Result& out) {
  hart::CSearch search(last);
  // Stays -1 while the search is running.
  int result = -1;  // 1 ran through, 0 failed
  hart::CSearch::Handlers handlers;
  handlers.done = [&result](const std::vector<int>&) { result = 1; };
  hart::BatchHandlers h = search.MakeHandlers(s.runner(), std::move(handlers));
  // Wraps the search's step so that each step also notes an answer on the session.
  h.step = [&s, inner = std::move(h.step)](const hart::BatchStep& step) {
    s.NoteAnswer();
    return inner(step);
  };
  h.failed = [&result](const hart::BatchStep&) { result = 0; };
  if (!s.runner().Start(search.commands(), search.count(), std::move(h))) return {};
  // Waits until the search ends or Ctrl+C, at most (last + 1) × 10 s; for example, last 15 allows
  // 160 s.
  s.loop().RunUntil([&result] { return result >= 0 || g_interrupted != 0; }, (last + 1) * 10000);
  // On timeout or Ctrl+C the runner is stopped, and the addresses found so far are still reported.
  if (result != 1) {
    s.runner().Stop();
    if (result == 0) return s.Failure(0);  // the line has gone: nobody can answer
  }
  QJsonArray found;
  std::string shown;
  for (int address : search.found()) {
    found.append(address);
    shown += (shown.empty() ? "" : ", ") + std::to_string(address);
  }
  out.json.insert(QStringLiteral("addresses"), found);
  std::string label = Reason("strFindMeter", "Devices found at polling address");
  while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
  out.lines.emplace_back(label, shown.empty() ? "none" : shown);
  return {};
}

}  // namespace cli
