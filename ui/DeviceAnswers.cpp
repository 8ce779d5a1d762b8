#include "DeviceAnswers.h"

#include "DeviceStatus.h"
#include "HartProtocol.h"

DeviceAnswers theAnswers;

void NoteCommandOutcome(int ok, std::uint8_t command) {
  if (!ok || !theHart) return;
  ++theAnswers.accepted;
  if (theHart->record.deviceStatus & hart::kColdStart) theAnswers.coldStartToShow = true;
  if (command == 40) {
    // The device took the current that was asked for; 0 mA means it left the mode.
    theAnswers.fixedCurrent = theHart->record.fixedCurrent;
    theAnswers.loopFixedBySend = theAnswers.fixedCurrent != 0.0f;
  } else if (command == 42) {
    theAnswers.loopFixedBySend = false;
  }
}

std::uint8_t TakeStatusToShow() {
  std::uint8_t status = theHart ? theHart->record.deviceStatus : 0;
  if (theAnswers.coldStartToShow) status |= hart::kColdStart;
  theAnswers.coldStartToShow = false;
  return status;
}
