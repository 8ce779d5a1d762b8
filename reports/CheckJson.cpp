/*
 * Turns one check result into the JSON object described in the header, field by field: kind and
 * phase names, tolerance as text and as an absolute value, the unit, the planned set points, one
 * object per measured point, then the completeness, release and overall pass flags. Every number
 * goes through Number, so no non-finite value reaches the JSON.
 */
#include "CheckJson.h"

#include <QJsonArray>
#include <cmath>

namespace loopcheck {

namespace {

// Readings as typed come back as the same decimal text; not-a-number as null.
QJsonValue Number(double value) {
  // Both NaN and infinities fail isfinite and are written as null.
  return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonObject CheckToJson(const CheckResult& r) {
  QJsonObject o;
  o.insert(QStringLiteral("check"), QLatin1String(KindName(r.kind)));
  o.insert(QStringLiteral("phase"), QLatin1String(PhaseName(r.phase)));
  o.insert(QStringLiteral("tolerance"), QString::fromStdString(r.tolerance.Text()));
  o.insert(QStringLiteral("tolerance_abs"), Number(r.tolerance.Absolute()));
  o.insert(QStringLiteral("unit"), QString::fromStdString(r.unit));
  QJsonArray planned;
  for (double p : r.planned) planned.append(Number(p));
  o.insert(QStringLiteral("planned"), planned);
  QJsonArray points;
  for (const PointResult& p : r.points) {
    QJsonObject point;
    point.insert(QStringLiteral("set"), Number(p.set));
    point.insert(QStringLiteral("measured"), Number(p.measured));
    point.insert(QStringLiteral("error"), Number(p.error));
    // Only loop checks carry error_percent, rounded to six decimals: 0.12345678 becomes
    // round(123456.78) / 1e6 = 0.123457.
    if (r.kind == CheckKind::kLoop)
      point.insert(QStringLiteral("error_percent"),
                   Number(std::round(p.ErrorPercentOfSpan() * 1e6) / 1e6));
    point.insert(QStringLiteral("pass"), p.pass);
    points.append(point);
  }
  o.insert(QStringLiteral("points"), points);
  o.insert(QStringLiteral("complete"), r.complete);
  o.insert(QStringLiteral("released"), r.released);
  o.insert(QStringLiteral("pass"), r.Pass());
  return o;
}

}  // namespace loopcheck
