// What the window has learned from the answers it accepted, beyond the device record:
// whether the device has answered at all since the program started, and whether a
// loop test of this program left the loop current fixed. Every batch callback reports
// its outcome here; the status pane reads it when a batch ends.
#pragma once

#include <cstdint>

#include "DeviceRecord.h"

struct DeviceAnswers {
  // Answers accepted since start; the status pane says nothing before the first.
  std::uint64_t accepted = 0;
  // An answered command 40 fixed the loop current, and no command 40 with 0 mA and no
  // device reset (which ends fixed-current mode) has been answered since.
  bool loopFixedBySend = false;
  // The current that command 40 asked for and the device took, mA.
  float fixedCurrent = 0;
  // A device reports its cold start in one answer only, which may not be the last of
  // its batch: kept until the status pane has shown it.
  bool coldStartToShow = false;
};

// A command of a batch has ended: `ok` 1 when it was answered and accepted, `command`
// the command answered. Reads the device record for what the answer confirmed.
void NoteCommandOutcome(DeviceAnswers& answers, const DeviceRecord& record, int ok,
                        std::uint8_t command);

// The field device status to show once a batch has ended: the last answer's, with a
// cold start reported earlier in the batch. Clears what it has handed over.
std::uint8_t TakeStatusToShow(DeviceAnswers& answers, const DeviceRecord& record);
