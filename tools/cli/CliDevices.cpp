// What sits behind a port or URL: an I/O system (multiplexer, remote I/O, gateway) and
// its sub-devices. 'devices' lists them (commands 0, 74, 84, and the tag with command 13
// through command 77); --device picks one for any device command, whose requests then
// go to the I/O system wrapped in command 77.
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

#include "Cli.h"
#include "CliTable.h"
#include "Encodings.h"

namespace cli {

namespace {

// The unique id a sub-device is named by: maker, expanded device type and device id,
// MMMM-TTTT-IIIIII in hexadecimal.
std::string UniqueId(const DeviceRecord::SubDevice& d) {
  char text[24];
  std::snprintf(text, sizeof text, "%04X-%04X-%06X", d.manufacturerId, d.expandedDeviceType,
                static_cast<unsigned>(d.deviceId & 0xFFFFFF));
  return text;
}

struct Listed {
  DeviceRecord::SubDevice summary;
  std::string tag;
  bool gone = false;  // listed, but it no longer answered
};

// The sub-device as a request to it needs it: its long address (HART 6/7 put the
// expanded device type there, HART 5 the maker and type codes alike), the path through
// the I/O system, and its revision in its record. Its command 0 then tells the rest.
void AimAt(CSession& s, const std::array<std::uint8_t, 5>& gateway,
           const DeviceRecord::SubDevice& d) {
  hart::Target to = hart::Target::Long(
      0, {static_cast<std::uint8_t>(0x80 | ((d.expandedDeviceType >> 8) & 0x3F)),
          static_cast<std::uint8_t>(d.expandedDeviceType), static_cast<std::uint8_t>(d.deviceId >> 16),
          static_cast<std::uint8_t>(d.deviceId >> 8), static_cast<std::uint8_t>(d.deviceId)});
  to.via = hart::SubDevicePath{gateway, d.card, d.channel, 5};
  DeviceRecord sub;
  sub.universalRevision = d.universalRevision;
  s.record() = sub;
  s.runner().SetTarget(to);
}

void AimAtGateway(CSession& s, const DeviceRecord& gateway, const hart::Target& to) {
  s.runner().SetTarget(to);
  s.record() = gateway;
}

// Whether the last command failed because the sub-device is no longer there: the I/O
// system answered, but no answer of the device came through it.
bool SubDeviceGone(CSession& s) {
  const hart::Reply& reply = s.hart().lastReply();
  const auto result = reply.outcome.result;
  return result != CommandResult::kPortLost &&
         (reply.gateway.decided || result == CommandResult::kNoAnswer);
}

// The I/O system at the session's address and its sub-devices. `isIoSystem` false when
// the device does not know command 74 (a plain device).
Outcome ListSubDevices(CSession& s, DeviceRecord& gateway, std::vector<Listed>& out,
                       bool& isIoSystem, bool readTags) {
  isIoSystem = false;
  if (Outcome o = s.Run(batches::Batch{0}); o.status) return o;
  const hart::Request ask74(74);
  Outcome o = s.Run(std::span<const hart::Request>(&ask74, 1));
  if (o.status) {
    // Not an I/O system: the device is all there is behind the port.
    if (s.hart().lastOutcome().result == CommandResult::kRefused) {
      gateway = s.record();
      return {};
    }
    return o;
  }
  isIoSystem = true;
  // Its own long tag (HART 6 and 7); a device without one is listed all the same.
  if (s.record().universalRevision >= 6) {
    const hart::Request ask20(20);
    s.Run(std::span<const hart::Request>(&ask20, 1));
  }
  const int detected = s.record().ioSystem.devicesDetected;
  for (int index = 1; index < detected; ++index) {
    const hart::Request ask =
        hart::Request::ReadSubDeviceSummary(static_cast<std::uint16_t>(index));
    if (Outcome e = s.Run(std::span<const hart::Request>(&ask, 1)); e.status) {
      // The list changed while it was read (a device left): the rest is gone.
      if (s.hart().lastOutcome().result == CommandResult::kRefused) break;
      return e;
    }
    out.push_back({s.record().subDevice, {}, false});
  }
  gateway = s.record();
  if (!readTags) return {};
  const hart::Target toGateway = s.runner().target();
  for (Listed& d : out) {
    AimAt(s, *toGateway.longAddress, d.summary);
    const Outcome e = s.Run(batches::Batch{0, 13});
    if (e.status == kDone) {
      d.tag = s.record().tag;
    } else if (SubDeviceGone(s)) {
      d.gone = true;
    } else {
      AimAtGateway(s, gateway, toGateway);
      return e;
    }
  }
  AimAtGateway(s, gateway, toGateway);
  return {};
}

QJsonObject DeviceJson(const Listed& d) {
  QJsonObject o;
  o.insert(QStringLiteral("card"), d.summary.card);
  o.insert(QStringLiteral("channel"), d.summary.channel);
  o.insert(QStringLiteral("manufacturer"), d.summary.manufacturerId);
  o.insert(QStringLiteral("device_type"), d.summary.expandedDeviceType);
  o.insert(QStringLiteral("device_id"), static_cast<qint64>(d.summary.deviceId));
  o.insert(QStringLiteral("unique_id"), QString::fromStdString(UniqueId(d.summary)));
  o.insert(QStringLiteral("hart_revision"), d.summary.universalRevision);
  o.insert(QStringLiteral("tag"), JsonText(d.tag));
  o.insert(QStringLiteral("long_tag"), JsonText(d.summary.longTag));
  if (d.gone) o.insert(QStringLiteral("gone"), true);
  return o;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

Outcome RunDevices(const std::string&, const ParsedArgs&, const Globals&, CSession& s,
                   Result& out) {
  DeviceRecord gateway;
  std::vector<Listed> listed;
  bool isIoSystem = false;
  if (Outcome o = ListSubDevices(s, gateway, listed, isIoSystem, true); o.status) return o;
  // The device at the port itself first, without card and channel.
  Listed self;
  self.summary.manufacturerId = gateway.manufacturerId;
  self.summary.expandedDeviceType = gateway.expandedDeviceType;
  self.summary.deviceId = gateway.deviceId;
  self.summary.universalRevision = gateway.universalRevision;
  self.summary.longTag = gateway.longTag;
  QJsonObject first = DeviceJson(self);
  first.insert(QStringLiteral("card"), QJsonValue());
  first.insert(QStringLiteral("channel"), QJsonValue());
  first.insert(QStringLiteral("io_system"), isIoSystem);
  out.list.append(first);
  out.asList = true;
  char line[160];
  std::snprintf(line, sizeof line, "%-5s %-8s %-17s %-9s %s\n", "Card", "Channel", "Unique id",
                "Tag", "Long tag");
  out.text += line;
  std::snprintf(line, sizeof line, "%-5s %-8s %-17s %-9s %s\n", "-", "-",
                UniqueId(self.summary).c_str(), "", isIoSystem ? "(I/O system)" : "");
  out.text += line;
  for (const Listed& d : listed) {
    out.list.append(DeviceJson(d));
    std::snprintf(line, sizeof line, "%-5u %-8u %-17s %-9s %s%s\n", d.summary.card,
                  d.summary.channel, UniqueId(d.summary).c_str(), d.tag.c_str(),
                  Trimmed(d.summary.longTag).c_str(), d.gone ? " (gone)" : "");
    out.text += line;
  }
  return {};
}

Outcome SelectSubDevice(CSession& s, const std::string& spec) {
  DeviceRecord gateway;
  std::vector<Listed> listed;
  bool isIoSystem = false;
  // A tag needs every sub-device's command 13; the rest is in the I/O system's list.
  const bool byCardChannel = spec.find('/') != std::string::npos;
  const bool byId = spec.size() == 16 && spec[4] == '-' && spec[9] == '-';
  std::vector<Listed> found;
  Outcome o = ListSubDevices(s, gateway, listed, isIoSystem, !byCardChannel && !byId);
  if (o.status) return o;
  if (!isIoSystem)
    return {kUsage, "--device " + spec +
                        ": the device at this port is no I/O system (it does not know command 74)"};
  for (const Listed& d : listed) {
    const std::string card =
        std::to_string(d.summary.card) + "/" + std::to_string(d.summary.channel);
    bool match = false;
    if (byCardChannel)
      match = card == spec;
    else if (byId) {
      std::string upper = spec;
      UpperCaseAscii(upper);
      match = UniqueId(d.summary) == upper;
    } else
      match = !d.gone && (d.tag == spec || Trimmed(d.summary.longTag) == spec);
    if (match) found.push_back(d);
  }
  if (found.empty())
    return {kUsage, "--device " + spec + ": no such device behind this I/O system"};
  if (found.size() > 1)
    return {kUsage, "--device " + spec + ": " + std::to_string(found.size()) +
                        " devices have that tag; name one by card/channel or unique id"};
  AimAt(s, *s.runner().target().longAddress, found.front().summary);
  return {};
}

}  // namespace cli
