#include "ReportHistory.h"

#include "HartIpChoice.h"
#include "HartProtocol.h"
#include "PortNames.h"

records::Status OpenWindowHistory(records::CDeviceHistory& history) {
  return history.Open(records::DatabaseLocator::Default());
}

records::Status KeepCheck(records::CheckRecord& check) {
  records::CDeviceHistory history;
  if (records::Status opened = OpenWindowHistory(history); !opened) return opened;
  return history.RecordCheck(check);
}

QString CurrentPlace() {
  if (CHartIpChoice* gateway = CHartIpChoice::Active())
    return CHartIpChoice::PaneText(gateway->target());
  return theHart ? QString::fromStdString(PortName(theHart->portNumber)) : QString();
}
