/*
 * Turns a report Job into one compact JSON object and back. ConfigJson and ConfigOf mirror each
 * other key by key, so a key renamed in one must be renamed in the other. JobToJson writes the
 * configuration, time, place, user, computer, device key, output file, database and language
 * settings. JobFromJson reads them back, fills absent keys with defaults, and fails only when the
 * bytes are not a JSON object or name no output file.
 */
#include "ReportJob.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace report {

namespace {

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

std::string Std(const QJsonValue& v) {
  return v.toString().toStdString();
}

QJsonObject ConfigJson(const DeviceConfiguration& c) {
  const DeviceIdentity& id = c.identity;
  return {
      {"manufacturer", id.manufacturer},
      {"device_type", id.deviceType},
      {"device_id", static_cast<qint64>(id.deviceId)},
      {"polling_address", id.pollingAddress},
      {"universal_revision", id.universalRevision},
      {"device_revision", id.deviceRevision},
      {"software_revision", id.softwareRevision},
      {"hardware_revision", id.hardwareRevision},
      {"family", c.family},
      {"long_tag", Text(c.longTag)},
      {"sensor1_type", Text(c.sensor1Type)},
      {"sensor1_wires", c.sensor1Wires},
      {"sensor1_offset", static_cast<double>(c.sensor1Offset)},
      {"sensor2_type", Text(c.sensor2Type)},
      {"sensor2_wires", c.sensor2Wires},
      {"sensor2_offset", static_cast<double>(c.sensor2Offset)},
      {"work_mode", c.workMode},
      {"output_sensor", c.outputSensor},
      {"unit", c.unitCode},
      {"lower_range", static_cast<double>(c.lowerRange)},
      {"upper_range", static_cast<double>(c.upperRange)},
      {"damping", static_cast<double>(c.damping)},
      {"display_mode", c.displayMode},
      {"decimals", c.decimals},
      {"alarm", c.alarm},
      {"tag", Text(c.tag)},
      {"descriptor", Text(c.descriptor)},
      {"message", Text(c.message)},
      {"year", c.year},
      {"month", c.month},
      {"day", c.day},
      {"final_assembly", Text(c.finalAssembly)},
  };
}

DeviceConfiguration ConfigOf(const QJsonObject& o) {
  DeviceConfiguration c;
  DeviceIdentity& id = c.identity;
  // A missing or non-numeric key reads as 0 here.
  id.manufacturer = o["manufacturer"].toInt();
  id.deviceType = o["device_type"].toInt();
  id.deviceId = static_cast<std::uint32_t>(o["device_id"].toInteger());
  id.pollingAddress = o["polling_address"].toInt();
  id.universalRevision = o["universal_revision"].toInt();
  id.deviceRevision = o["device_revision"].toInt();
  id.softwareRevision = o["software_revision"].toInt();
  id.hardwareRevision = o["hardware_revision"].toInt();
  // A missing "family" reads as true.
  c.family = o["family"].toBool(true);
  c.longTag = Std(o["long_tag"]);
  c.sensor1Type = Std(o["sensor1_type"]);
  // The wire counts, modes, decimals and alarm read as -1 when missing, not 0.
  c.sensor1Wires = o["sensor1_wires"].toInt(-1);
  c.sensor1Offset = static_cast<float>(o["sensor1_offset"].toDouble());
  c.sensor2Type = Std(o["sensor2_type"]);
  c.sensor2Wires = o["sensor2_wires"].toInt(-1);
  c.sensor2Offset = static_cast<float>(o["sensor2_offset"].toDouble());
  c.workMode = o["work_mode"].toInt(-1);
  c.outputSensor = o["output_sensor"].toInt(-1);
  // The cast keeps the low 8 bits, so 256 would become 0.
  c.unitCode = static_cast<std::uint8_t>(o["unit"].toInt());
  c.lowerRange = static_cast<float>(o["lower_range"].toDouble());
  c.upperRange = static_cast<float>(o["upper_range"].toDouble());
  c.damping = static_cast<float>(o["damping"].toDouble());
  c.displayMode = o["display_mode"].toInt(-1);
  c.decimals = o["decimals"].toInt(-1);
  c.alarm = o["alarm"].toInt(-1);
  c.tag = Std(o["tag"]);
  c.descriptor = Std(o["descriptor"]);
  c.message = Std(o["message"]);
  c.year = o["year"].toInt();
  c.month = o["month"].toInt();
  c.day = o["day"].toInt();
  c.finalAssembly = Std(o["final_assembly"]);
  return c;
}

}  // namespace

QByteArray JobToJson(const Job& job) {
  const ReportData& d = job.data;
  const QJsonObject o{
      {"config", ConfigJson(d.config)},
      {"read_at", d.readAt.toString(Qt::ISODateWithMs)},
      {"place", d.place},
      {"user", d.user},
      {"computer", d.computer},
      {"device",
       QJsonObject{{"manufacturer", job.device.manufacturer},
                   {"device_type", job.device.deviceType},
                   {"device_id", static_cast<qint64>(job.device.deviceId)},
                   {"tag", job.device.tag}}},
      {"out", job.out},
      {"database", job.database},
      {"language_file", job.languageFile},
      {"chinese_celsius", job.chineseCelsius},
  };
  // Compact output holds no line breaks or indentation.
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool JobFromJson(const QByteArray& bytes, Job& job, QString& error) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
  // Any top-level value other than an object is refused, with the parser's message appended.
  if (!doc.isObject()) {
    error = QStringLiteral("not a report job: ") + parse.errorString();
    return false;
  }
  const QJsonObject o = doc.object();
  // A missing "config" gives an empty object, so every field takes its default.
  job.data.config = ConfigOf(o["config"].toObject());
  job.data.readAt = QDateTime::fromString(o["read_at"].toString(), Qt::ISODateWithMs);
  job.data.place = o["place"].toString();
  job.data.user = o["user"].toString();
  job.data.computer = o["computer"].toString();
  const QJsonObject device = o["device"].toObject();
  job.device.manufacturer = device["manufacturer"].toInt();
  job.device.deviceType = device["device_type"].toInt();
  job.device.deviceId = static_cast<std::uint32_t>(device["device_id"].toInteger());
  job.device.tag = device["tag"].toString();
  job.out = o["out"].toString();
  job.database = o["database"].toString();
  job.languageFile = o["language_file"].toString();
  job.chineseCelsius = o["chinese_celsius"].toBool();
  // This is checked after all fields are filled, so `job` is already overwritten even when false
  // is returned.
  if (job.out.isEmpty()) {
    error = QStringLiteral("the report job names no file");
    return false;
  }
  return true;
}

}  // namespace report
