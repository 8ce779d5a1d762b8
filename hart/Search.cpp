#include "Search.h"

namespace hart {

BatchHandlers CSearch::MakeHandlers(CBatchRunner& runner, Handlers handlers) {
  address_ = 0;
  found_.clear();
  runner.SetPollingAddress(0);
  BatchHandlers h;
  h.options = kCommandOptions;
  h.sending = [this, &runner, asking = handlers.asking](std::size_t) {
    runner.SetPollingAddress(static_cast<std::uint8_t>(address_));
    if (asking) asking(address_);
  };
  h.step = [this, found = handlers.found](const BatchStep& s) {
    // Nobody can answer on a line that has gone: the search ends as a failure.
    if (!s.ok && s.reply.outcome.result == CommandResult::kPortLost) return kGoOn;
    if (s.ok) {
      found_.push_back(address_);
      if (found) found(address_);
    }
    if (address_ >= last_) return kRunThrough;
    ++address_;
    return 0;  // command 0 again, at the next address
  };
  h.done = [this, done = handlers.done](const BatchStep&) {
    if (done) done(found_);
  };
  return h;
}

}  // namespace hart
