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

// The sentence for a device that did not answer: on a modem the modem, the loop and the
// polling address are checked; through a HART-IP gateway its address and port, the
// network to it, its HART-IP server and the polling address.
std::string NoAnswerMessage(bool throughGateway, const TextLookup& lookup);

}  // namespace hart
