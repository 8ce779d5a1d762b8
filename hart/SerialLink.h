// The link factory of the real program: a termios serial port and its receive
// thread. It also remembers how the last opening of a port went, so that the
// interface can tell the technician why a port could not be used.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "HartPort.h"
#include "PortNames.h"
#include "SerialPort.h"

class CSerialLinkFactory : public ILinkFactory {
 public:
  struct OpenOutcome {
    std::string path;  // device path tried; empty when the port name maps to none
    PortError error = PortError::kNone;
    int sysErrno = 0;
  };

  explicit CSerialLinkFactory(PortNameSources names = {});

  std::unique_ptr<IHartPort> CreatePort() override;

  // Port names for ports created from now on (the settings' port table may change).
  void SetPortNames(PortNameSources names);
  // The outcome of the last Open of any port this factory created.
  OpenOutcome lastOpen() const;

 private:
  struct Shared {
    std::mutex mutex;
    OpenOutcome last;
  };
  PortNameSources names_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};
