// A check's result as JSON, as quillon-cli prints it.
#pragma once

#include <QJsonObject>

#include "LoopCheck.h"

namespace loopcheck {

// {"check": "loop", "phase": "as_found", "tolerance": "0.1%", "tolerance_abs": 0.016,
//  "unit": "mA", "points": [{"set", "measured", "error", "error_percent", "pass"}],
//  "planned": [...], "complete", "released", "pass"}; error_percent only for a loop.
QJsonObject CheckToJson(const CheckResult& result);

}  // namespace loopcheck
