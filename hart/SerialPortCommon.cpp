// What the POSIX and the Windows serial port share.
#include "CommThread.h"
#include "SerialPort.h"

const char* PortErrorText(PortError error) {
  switch (error) {
    case PortError::kNone:
      return "no error";
    case PortError::kMissing:
      return "missing";
    case PortError::kBusy:
      return "busy";
    case PortError::kPermissionDenied:
      return "permission denied";
    case PortError::kLineSettings:
      return "line settings refused";
    case PortError::kOther:
      return "cannot be opened";
  }
  // Reached only for a value outside the listed enumerators, since every listed case returns
  // above.
  return "";
}

int CSerialPort::Open(int n) {
  // A port number the table maps to no device gives an empty path, which OpenPath reports to the
  // observer as kMissing.
  return OpenPath(ResolvePortPath(n, names_));
}

int CSerialPort::ReceiveSilenceMs() const {
  return CCommThread::kSilenceMs;
}

int CSerialPort::SetRts() {
  return SwitchRts(true);
}

int CSerialPort::ClearRts() {
  return SwitchRts(false);
}

void CSerialPort::SetOutputWaker(std::function<void()> waker) {
  // Set under outMutex_, the lock Write holds while it calls the waker, so the waker is never
  // replaced during a call.
  std::lock_guard<std::mutex> lock(outMutex_);
  outWaker_ = std::move(waker);
}

std::unique_ptr<IReceiveThread> CSerialPort::CreateReceiveThread() {
  return std::make_unique<CCommThread>(*this);
}
