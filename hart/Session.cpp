#include "Session.h"

namespace hart {

CSession::CSession(IEventLoop& loop, ILinkFactory* links, std::size_t logCapacity)
    : log_(logCapacity), engine_(loop, links), runner_(&engine_) {
  engine_.SetObserver(&log_);
}

CSession::~CSession() {
  // The receive thread stops writing to the log before the log goes.
  runner_.Stop();
  engine_.SetObserver(nullptr);
}

}  // namespace hart
