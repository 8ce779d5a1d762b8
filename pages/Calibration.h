// Re-ranging on the live value: which point is set, what the technician is asked
// first, and the batch that does it.
#pragma once

#include "Batches.h"

enum class RangePoint { kLower, kUpper };

struct CalibrationAction {
  const char* question;  // "String" key of the Yes/No question
  batches::Batch batch;
};

inline CalibrationAction CalibrationFor(RangePoint point) {
  return point == RangePoint::kLower ? CalibrationAction{"strSetZero", batches::kSetLowerRange}
                                     : CalibrationAction{"strSetFull", batches::kSetUpperRange};
}
