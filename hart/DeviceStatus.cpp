#include "DeviceStatus.h"

#include <array>

namespace hart {

namespace {
constexpr std::array<StatusText, 8> kStatusTexts{{
    {kFieldDeviceMalfunction, "stsMalfunction", "Field device malfunction"},
    {kConfigurationChanged, "stsConfigChanged", "Configuration changed"},
    {kColdStart, "stsColdStart", "Cold start"},
    {kMoreStatusAvailable, "stsMoreStatus", "More status available"},
    {kLoopCurrentFixed, "stsCurrentFixed", "Loop current fixed"},
    {kLoopCurrentSaturated, "stsCurrentSaturated", "Loop current saturated"},
    {kNonPrimaryVariableOutOfLimits, "stsNonPvOutOfLimits", "Non-primary variable out of limits"},
    {kPrimaryVariableOutOfLimits, "stsPvOutOfLimits", "Primary variable out of limits"},
}};
}  // namespace

std::vector<StatusText> DeviceStatusTexts(std::uint8_t status) {
  std::vector<StatusText> texts;
  for (const StatusText& t : kStatusTexts) {
    if (status & t.bit) texts.push_back(t);
  }
  return texts;
}

}  // namespace hart
