/*
 * Creates serial ports that report every Open outcome into a mutex-guarded record shared with the
 * factory, and lastOpen returns a copy of the latest one.
 */
#include "SerialLink.h"

CSerialLinkFactory::CSerialLinkFactory(PortNameSources names) : names_(std::move(names)) {}

std::unique_ptr<IHartPort> CSerialLinkFactory::CreatePort() {
  auto port = std::make_unique<CSerialPort>(names_);
  // The port may outlive the factory: it keeps the record alive itself.
  port->SetOpenObserver([shared = shared_](const CSerialPort& opened) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->last = {opened.path(), opened.lastError(), opened.lastErrno()};
  });
  return port;
}

void CSerialLinkFactory::SetPortNames(PortNameSources names) {
  // Ports already created keep the names they were given; only later CreatePort calls use the new
  // table.
  names_ = std::move(names);
}

CSerialLinkFactory::OpenOutcome CSerialLinkFactory::lastOpen() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->last;
}
