// A finished check as the device history keeps it, and the device's key in the
// history from what command 0 answered.
#pragma once

#include <vector>

#include "DeviceHistory.h"
#include "DeviceRecord.h"
#include "LoopCheck.h"

namespace loopcheck {

records::DeviceKey DeviceKeyOf(const DeviceRecord& record);
// The check's points, tolerance and verdict for the history; origin left to the store.
records::CheckRecord ToCheckRecord(const CheckResult& result, const records::DeviceKey& device);

// What a certificate shows of a device's checks: its newest loop check, with the
// newest as-found check before it when that one was as left, and its newest sensor
// check. Any of them may be missing.
struct CertificateChecks {
  std::optional<records::CheckRecord> asFound;
  std::optional<records::CheckRecord> asLeft;
  std::optional<records::CheckRecord> sensor;
  bool any() const { return asFound || asLeft || sensor; }
};
// From the device's checks, oldest first as the history gives them.
CertificateChecks SelectCertificateChecks(const std::vector<records::CheckRecord>& checks);

}  // namespace loopcheck
