/*
 * Converts check results into history records and picks the stored records a certificate shows.
 * DeviceKeyOf and ToCheckRecord build a record from a device and its result;
 * SelectCertificateChecks works only on records already stored.
 */
#include "CheckRecords.h"

#include "ChangeWatch.h"

namespace loopcheck {

records::DeviceKey DeviceKeyOf(const DeviceRecord& record) {
  const hart::DeviceIdentity id = hart::IdentityOf(record);
  records::DeviceKey key;
  key.manufacturer = id.manufacturer;
  key.deviceType = id.expandedDeviceType;
  key.deviceId = id.deviceId;
  key.tag = QString::fromStdString(record.tag);
  return key;
}

records::CheckRecord ToCheckRecord(const CheckResult& r, const records::DeviceKey& device) {
  records::CheckRecord c;
  c.device = device;
  c.kind =
      r.kind == CheckKind::kLoop ? records::CheckKind::kLoopCurrent : records::CheckKind::kSensor;
  c.stage =
      r.phase == Phase::kAsFound ? records::CheckStage::kAsFound : records::CheckStage::kAsLeft;
  c.unit = QString::fromStdString(r.unit);
  c.tolerance = r.tolerance.Absolute();
  c.toleranceText = QString::fromStdString(r.tolerance.Text());
  // An absolute tolerance gets its unit, so "0.02" in mA becomes "0.02 mA"; a percent-of-span text
  // stays as it is.
  if (!r.tolerance.percentOfSpan) c.toleranceText += QLatin1Char(' ') + c.unit;
  c.passed = r.Pass();
  if (r.kind == CheckKind::kLoop && !r.released)
    c.note = QStringLiteral("loop current not released after the check");
  for (const PointResult& p : r.points) {
    records::CheckPoint point;
    point.nominal = p.set;
    // The expected value is the set point itself, the same as nominal.
    point.expected = p.set;
    point.measured = p.measured;
    point.error = p.error;
    point.passed = p.pass;
    c.points.push_back(point);
  }
  return c;
}

CertificateChecks SelectCertificateChecks(const std::vector<records::CheckRecord>& checks) {
  CertificateChecks out;
  int lastLoop = -1;
  // Scanning from the end, the sensor slot keeps the last sensor record and lastLoop the index of
  // the last loop-current record.
  for (int i = static_cast<int>(checks.size()) - 1; i >= 0; --i) {
    const records::CheckRecord& c = checks[static_cast<std::size_t>(i)];
    if (c.kind == records::CheckKind::kSensor) {
      if (!out.sensor) out.sensor = c;
    } else if (lastLoop < 0) {
      lastLoop = i;
    }
  }
  if (lastLoop < 0) return out;
  const records::CheckRecord& last = checks[static_cast<std::size_t>(lastLoop)];
  // A last loop check that is as-found has no as-left to pair with.
  if (last.stage == records::CheckStage::kAsFound) {
    out.asFound = last;
    return out;
  }
  out.asLeft = last;
  // Only the loop record just before the as-left pairs with it, and only when it is as-found: in
  // [as-found, as-left, as-found, as-left] the pair is indices 2 and 3.
  for (int i = lastLoop - 1; i >= 0; --i) {
    const records::CheckRecord& c = checks[static_cast<std::size_t>(i)];
    if (c.kind != records::CheckKind::kLoopCurrent) continue;
    if (c.stage == records::CheckStage::kAsLeft) break;  // an earlier round of work
    out.asFound = c;
    break;
  }
  return out;
}

}  // namespace loopcheck
