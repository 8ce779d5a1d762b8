// A check's result as JSON: what quillon-cli prints, what the device history keeps,
// and what a report reads back for its certificate. One layout for all three.
#pragma once

#include <QJsonObject>

#include "LoopCheck.h"

namespace loopcheck {

// {"check": "loop", "phase": "as_found", "tolerance": "0.1%", "tolerance_abs": 0.016,
//  "unit": "mA", "points": [{"set", "measured", "error", "error_percent", "pass"}],
//  "planned": [...], "complete", "released", "pass"}; error_percent only for a loop.
QJsonObject CheckToJson(const CheckResult& result);
// False for an object that is not such a result (a newer layout's extra keys are fine).
bool CheckFromJson(const QJsonObject& json, CheckResult& result);

}  // namespace loopcheck
