// One recorded sample, and the series the charts draw and the history file keeps.
#pragma once

#include <cstdint>
#include <vector>

struct TrendSample {
  double value = 0.0;
  std::uint32_t time = 0;  // seconds since 1970-01-01 00:00 UTC, shown in local time
};

// An ordered sequence of samples, 0 = oldest. The trend page owns its series; a chart only
// holds a non-owning pointer to one.
using TrendSeries = std::vector<TrendSample>;
