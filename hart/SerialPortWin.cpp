// The serial port on Windows: the COM port opened overlapped, so that the receive
// thread's read and the writes run side by side and a write never waits for the line.
#include "SerialPort.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>

#include "LinkMessages.h"

struct CSerialPort::Native {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED write{};  // hEvent: a manual-reset event the receive thread waits on
  DCB original{};      // the line as we found it, put back at Close
};

namespace {

PortError FromOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
      return PortError::kMissing;
    // A COM port that another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return PortError::kBusy;
    default:
      return PortError::kOther;
  }
}

// Errors of the modem-control calls that mean "this line has none", as on a virtual
// port or a pseudo-terminal under Wine.
bool NoModemControl(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED ||
         error == ERROR_INVALID_HANDLE_STATE;
}

// "COM12" as a program opens it ("\\.\COM12": the plain name works only up to COM9);
// anything else (a full device name from an override) as it stands.
std::string DeviceName(const std::string& path) {
  if (path.size() < 4) return path;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(path[i])) != "COM"[i]) return path;
  }
  for (std::size_t i = 3; i < path.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(path[i]))) return path;
  }
  return "\\\\.\\" + path;
}

}  // namespace

CSerialPort::CSerialPort(PortNameSources names)
    : names_(std::move(names)), native_(std::make_unique<Native>()) {}

CSerialPort::~CSerialPort() {
  Close();
}

bool CSerialPort::isOpen() const {
  return native_->handle != INVALID_HANDLE_VALUE;
}

void* CSerialPort::handle() const {
  return native_->handle;
}

void* CSerialPort::writeEvent() const {
  return native_->write.hEvent;
}

int CSerialPort::Fail(PortError error, int sysErrno) {
  lastError_ = error;
  lastErrno_ = sysErrno;
  if (isOpen()) Close();
  if (observer_) observer_(*this);
  return 0;
}

int CSerialPort::OpenPath(const std::string& path) {
  Close();
  path_ = path;
  hasModemLines_ = true;
  carrierSeenOff_ = false;
  if (path.empty()) return Fail(PortError::kMissing, 0);

  // No sharing: the port is ours alone until Close.
  HANDLE h = ::CreateFileA(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return Fail(FromOpenError(error), static_cast<int>(error));
  }
  native_->handle = h;
  native_->write = OVERLAPPED{};
  native_->write.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (native_->write.hEvent == nullptr) {
    const DWORD error = ::GetLastError();
    return Fail(PortError::kOther, static_cast<int>(error));
  }
  owned_ = true;

  if (!ApplyLineSettings()) {
    const DWORD error = ::GetLastError();
    Fail(PortError::kLineSettings, static_cast<int>(error));
    ReportLinkMessage(LinkMessage::kPortFail);
    return 0;
  }
  // Both queues start empty: nothing stale from an earlier user goes to the modem.
  ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    outQueue_.clear();
  }
  lastError_ = PortError::kNone;
  lastErrno_ = 0;
  if (observer_) observer_(*this);
  return 1;
}

bool CSerialPort::ApplyLineSettings() {
  HANDLE h = native_->handle;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return false;
  native_->original = dcb;
  haveOriginal_ = true;
  dcb.BaudRate = 1200;
  dcb.ByteSize = 8;
  dcb.Parity = ODDPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  // DTR powers many modems; RTS stays on until the first transmit window ends.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!::SetCommState(h, &dcb)) return false;

  // Whether the line has modem control at all: a virtual port may not.
  if (!::EscapeCommFunction(h, SETDTR)) {
    if (!NoModemControl(::GetLastError())) return false;
    hasModemLines_ = false;
  }

  // No time-outs at all: a read ends when the bytes it asked for are in (the receive
  // thread asks for what has arrived), and the transmit window, not the write, ends a
  // request. The "return what is there" forms of the read time-outs behave differently
  // across drivers and under Wine.
  COMMTIMEOUTS timeouts{};
  if (!::SetCommTimeouts(h, &timeouts)) return false;
  ::SetupComm(h, 4096, 4096);

  // Check the settings that matter as the driver now holds them. A pseudo-terminal
  // behind a Wine COM port has no wire and always reports no parity.
  DCB got{};
  got.DCBlength = sizeof got;
  if (!::GetCommState(h, &got)) return false;
  const bool ok = got.BaudRate == 1200 && got.ByteSize == 8 && got.StopBits == ONESTOPBIT &&
                  !got.fOutxCtsFlow && !got.fOutX && !got.fInX &&
                  (!hasModemLines_ || got.Parity == ODDPARITY);
  if (!ok) ::SetLastError(ERROR_INVALID_PARAMETER);
  return ok;
}

void CSerialPort::Close() {
  std::lock_guard<std::mutex> lock(outMutex_);
  outQueue_.clear();
  if (!isOpen()) return;
  HANDLE h = native_->handle;
  if (owned_) {
    // Unsent bytes are dropped: the transaction is abandoned anyway, and a close
    // that waited for a 1200-baud line to drain would hold the user interface up.
    ::PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (haveOriginal_) ::SetCommState(h, &native_->original);
  }
  if (writing_) {
    // The aborted write must be over before its buffer and event go.
    DWORD done = 0;
    ::GetOverlappedResult(h, &native_->write, &done, TRUE);
    writing_ = false;
  }
  inFlight_.clear();
  owned_ = false;
  haveOriginal_ = false;
  ::CloseHandle(h);
  native_->handle = INVALID_HANDLE_VALUE;
  if (native_->write.hEvent != nullptr) ::CloseHandle(native_->write.hEvent);
  native_->write.hEvent = nullptr;
}

int CSerialPort::SwitchRts(bool on) {
  if (!isOpen()) return 0;
  if (!hasModemLines_) return 1;
  if (::EscapeCommFunction(native_->handle, on ? SETRTS : CLRRTS)) return 1;
  if (NoModemControl(::GetLastError())) {
    hasModemLines_ = false;
    return 1;
  }
  return 0;
}

int CSerialPort::Carrier() {
  if (!isOpen() || !hasModemLines_) return -1;
  DWORD status = 0;
  if (!::GetCommModemStatus(native_->handle, &status)) return -1;
  const bool on = (status & MS_RLSD_ON) != 0;
  if (!on) carrierSeenOff_ = true;
  return carrierSeenOff_ ? (on ? 1 : 0) : -1;
}

bool CSerialPort::ReapWrite() {
  if (!writing_) return true;
  DWORD done = 0;
  if (::GetOverlappedResult(native_->handle, &native_->write, &done, FALSE)) {
    writing_ = false;
    // What the driver did not take goes again, ahead of anything queued since.
    if (done < inFlight_.size()) {
      outQueue_.insert(outQueue_.begin(), inFlight_.begin() + done, inFlight_.end());
    }
    inFlight_.clear();
    return true;
  }
  if (::GetLastError() == ERROR_IO_INCOMPLETE) return true;
  writing_ = false;
  inFlight_.clear();
  return false;
}

bool CSerialPort::StartQueuedWrite() {
  if (writing_ || outQueue_.empty()) return true;
  inFlight_.swap(outQueue_);
  outQueue_.clear();
  OVERLAPPED& ov = native_->write;
  ov.Internal = ov.InternalHigh = 0;
  ov.Offset = ov.OffsetHigh = 0;
  // Finished at once or under way: either way the event tells when it is done.
  if (::WriteFile(native_->handle, inFlight_.data(), static_cast<DWORD>(inFlight_.size()),
                  nullptr, &ov) ||
      ::GetLastError() == ERROR_IO_PENDING) {
    writing_ = true;
    return true;
  }
  inFlight_.clear();
  return false;
}

int CSerialPort::Write(const std::uint8_t* data, std::size_t length) {
  if (!isOpen()) return 0;
  std::lock_guard<std::mutex> lock(outMutex_);
  if (!ReapWrite()) return 0;  // the line is gone
  if (outQueue_.size() + length > kOutputQueueLimit) return 0;
  // Bytes already waiting go first; a new frame must not overtake them.
  outQueue_.insert(outQueue_.end(), data, data + length);
  if (!writing_) return StartQueuedWrite() ? 1 : 0;
  if (outWaker_) outWaker_();
  return 1;
}

bool CSerialPort::OutputPending() {
  if (!isOpen()) return false;
  if (HasPendingOutput()) return true;
  // Windows does not tell whether the transmitter still shifts out the last byte.
  DWORD errors = 0;
  COMSTAT status{};
  return ::ClearCommError(native_->handle, &errors, &status) && status.cbOutQue > 0;
}

bool CSerialPort::HasPendingOutput() {
  std::lock_guard<std::mutex> lock(outMutex_);
  if (!isOpen()) return false;
  if (ReapWrite()) StartQueuedWrite();
  return writing_ || !outQueue_.empty();
}

bool CSerialPort::FlushPendingOutput() {
  std::lock_guard<std::mutex> lock(outMutex_);
  if (!isOpen()) return false;
  // When the line is gone the bytes cannot go anywhere any more.
  if (!ReapWrite() || !StartQueuedWrite()) {
    outQueue_.clear();
    return false;
  }
  return true;
}
