#include "DeviceAnswers.h"

#include "DeviceStatus.h"

void NoteCommandOutcome(DeviceAnswers& answers, const DeviceRecord& record, int ok,
                        std::uint8_t command) {
  if (!ok) return;
  ++answers.accepted;
  if (record.deviceStatus & hart::kColdStart) answers.coldStartToShow = true;
  if (command == 40) {
    // The device took the current that was asked for; 0 mA means it left the mode.
    answers.fixedCurrent = record.fixedCurrent;
    answers.loopFixedBySend = answers.fixedCurrent != 0.0f;
  } else if (command == 42) {
    answers.loopFixedBySend = false;
  }
}

std::uint8_t TakeStatusToShow(DeviceAnswers& answers, const DeviceRecord& record) {
  std::uint8_t status = record.deviceStatus;
  if (answers.coldStartToShow) status |= hart::kColdStart;
  answers.coldStartToShow = false;
  return status;
}
