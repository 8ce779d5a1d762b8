/*
 * Opens the history database that the window's settings name, keeps finished checks in it, and
 * names the port or HART-IP gateway in use.
 */
#include "ReportHistory.h"

#include "HartIpChoice.h"
#include "HartProtocol.h"
#include "HistorySetting.h"
#include "PortNames.h"

records::Status OpenWindowHistory(records::CDeviceHistory& history) {
  const auto where = HistoryDatabase();
  // A failed lookup of the database is passed on without opening anything.
  if (!where) return where.status;
  return history.Open(where.value);
}

records::Status KeepCheck(records::CheckRecord& check) {
  records::CDeviceHistory history;
  if (records::Status opened = OpenWindowHistory(history); !opened) return opened;
  return history.RecordCheck(check);
}

QString CurrentPlace(const CHartProtocol& engine) {
  if (const CHartIpLinkFactory* gateway = CHartIpChoice::GatewayOf(engine))
    return CHartIpChoice::PaneText(gateway->target());
  return QString::fromStdString(PortName(engine.portNumber));
}
