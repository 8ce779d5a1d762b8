#include "CheckJson.h"

#include <QJsonArray>
#include <cmath>

namespace loopcheck {

namespace {

// Readings as typed come back as the same decimal text; not-a-number as null.
QJsonValue Number(double value) {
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

bool CheckFromJson(const QJsonObject& o, CheckResult& out) {
  CheckResult r;
  const QString check = o.value(QStringLiteral("check")).toString();
  if (check == QLatin1String("loop"))
    r.kind = CheckKind::kLoop;
  else if (check == QLatin1String("sensor"))
    r.kind = CheckKind::kSensor;
  else
    return false;
  const QString phase = o.value(QStringLiteral("phase")).toString();
  if (phase == QLatin1String("as_found"))
    r.phase = Phase::kAsFound;
  else if (phase == QLatin1String("as_left"))
    r.phase = Phase::kAsLeft;
  else
    return false;
  if (!ParseTolerance(o.value(QStringLiteral("tolerance")).toString().toStdString(), r.kind,
                      r.tolerance))
    return false;
  r.unit = o.value(QStringLiteral("unit")).toString().toStdString();
  for (const QJsonValue v : o.value(QStringLiteral("planned")).toArray()) {
    if (!v.isDouble()) return false;
    r.planned.push_back(v.toDouble());
  }
  for (const QJsonValue v : o.value(QStringLiteral("points")).toArray()) {
    if (!v.isObject()) return false;
    const QJsonObject p = v.toObject();
    PointResult point;
    point.set = p.value(QStringLiteral("set")).toDouble(std::nan(""));
    point.measured = p.value(QStringLiteral("measured")).toDouble(std::nan(""));
    point.error = p.value(QStringLiteral("error")).toDouble(std::nan(""));
    point.pass = p.value(QStringLiteral("pass")).toBool();
    r.points.push_back(point);
  }
  if (r.points.size() > r.planned.size() || r.planned.size() > kMaxPoints) return false;
  r.complete = o.value(QStringLiteral("complete")).toBool();
  r.released = o.value(QStringLiteral("released")).toBool();
  out = std::move(r);
  return true;
}

}  // namespace loopcheck
