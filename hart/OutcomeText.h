// The words for a command that did not end well, one way for the window and the
// command line: what the device said (refused, busy, heard damaged requests, dropped
// a delayed request) is told apart from a device that never answered.
#pragma once

#include <string>
#include <vector>

#include "HartProtocol.h"
#include "ResponseCodes.h"

namespace hart {

// The sentence for `outcome` (any result but kOk and kWarning).
std::string FailureMessage(const CommandOutcome& outcome, const TextLookup& lookup);

}  // namespace hart
