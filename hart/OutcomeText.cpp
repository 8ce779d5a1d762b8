/*
 * Turns a command outcome into a sentence for the user: each KeyedText pairs a language key with
 * its English sentence for LookText, and the device-side failures fill the command's label, and
 * for some a response-code text or a time limit, into their sentence.
 */
#include "OutcomeText.h"

namespace hart {

namespace {

constexpr KeyedText kNoAnswer = {
    "strCommFail",
    "The device did not answer. Check the modem, the loop wiring (250 ohm load) and the "
    "polling address."};
constexpr KeyedText kNoAnswerGateway = {
    "strCommFailGateway",
    "The device did not answer through the HART-IP gateway. Check the gateway's address and "
    "port, the network to it, that the gateway's HART-IP server is running, and the polling "
    "address."};
constexpr KeyedText kPortLost = {"strPortLost", "The serial port was lost."};
}  // namespace

std::string FailureMessage(const CommandOutcome& o, const TextLookup& lookup) {
  // Built once up front, though the refusal, port-lost and no-answer branches do not use it.
  const std::string label = CommandLabel(o.command, lookup);
  switch (o.result) {
    case CommandResult::kRefused:
      return RefusalMessage(o.command, o.responseCode, lookup);
    case CommandResult::kPortLost:
      return LookText(lookup, kPortLost);
    case CommandResult::kBusy:
      return FillText(LookText(lookup, kDeviceBusyText), {label});
    case CommandResult::kDamagedRequests:
      return FillText(LookText(lookup, kDamagedRequestsText),
                      {label, LookText(lookup, ResponseCodeText(o.command, o.responseCode))});
    case CommandResult::kDropped:
      return FillText(LookText(lookup, kDelayedDeadText), {label});
    case CommandResult::kDelayedTimeout:
      // The limit in whole seconds: 30000 / 1000 fills in 30.
      return FillText(LookText(lookup, kDelayedTimeoutText),
                      {label, std::to_string(CHartProtocol::kDelayedLimitMs / 1000)});
    // These, like an unanswered command, fall to the modem's no-answer sentence; the gateway
    // wording comes only from NoAnswerMessage.
    case CommandResult::kOk:
    case CommandResult::kWarning:
    case CommandResult::kNoAnswer:
      break;
  }
  return LookText(lookup, kNoAnswer);
}

std::string NoAnswerMessage(bool throughGateway, const TextLookup& lookup) {
  return LookText(lookup, throughGateway ? kNoAnswerGateway : kNoAnswer);
}

}  // namespace hart
