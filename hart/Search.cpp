#include "Search.h"

namespace hart {

BatchHandlers CSearch::MakeHandlers(CHartProtocol& engine, Handlers handlers) {
  address_ = 0;
  found_.clear();
  engine.record.pollingAddress = 0;
  BatchHandlers h;
  h.options = kCommandOptions;
  h.sending = [this, &engine, asking = handlers.asking](std::size_t) {
    engine.record.pollingAddress = static_cast<std::uint8_t>(address_);
    if (asking) asking(address_);
  };
  h.step = [this, &engine, found = handlers.found](const BatchStep& s) {
    // Nobody can answer on a line that has gone: the search ends as a failure.
    if (!s.ok && engine.lastOutcome().result == CommandResult::kPortLost) return kGoOn;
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
