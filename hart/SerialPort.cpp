#include "SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "CommThread.h"
#include "LinkMessages.h"

namespace {

PortError FromOpenErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EIO:  // a ttyS node without a UART behind it
      return PortError::kMissing;
    case EBUSY:
    case EWOULDBLOCK:
      return PortError::kBusy;
    case EACCES:
    case EPERM:
    case EROFS:
      return PortError::kPermissionDenied;
    default:
      return PortError::kOther;
  }
}

// ioctl errors that mean "this line has no modem control", as on a pseudo-terminal.
bool NoModemControl(int error) {
  return error == ENOTTY || error == EINVAL;
}

}  // namespace

CSerialPort::CSerialPort(PortNameSources names) : names_(std::move(names)) {}

CSerialPort::~CSerialPort() {
  Close();
}

int CSerialPort::Fail(PortError error, int sysErrno) {
  lastError_ = error;
  lastErrno_ = sysErrno;
  if (fd_ >= 0) Close();
  if (observer_) observer_(*this);
  return 0;
}

int CSerialPort::OpenPath(const std::string& path) {
  Close();
  path_ = path;
  hasModemLines_ = true;
  carrierSeenOff_ = false;
  if (path.empty()) return Fail(PortError::kMissing, 0);

  // Non-blocking: no wait for carrier at open, and writes never hold up the caller.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return Fail(FromOpenErrno(errno), errno);

  // TIOCEXCL keeps other users out but not root; the lock also stops a second copy
  // of this program running as root.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return Fail(error == EWOULDBLOCK ? PortError::kBusy : PortError::kOther, error);
  }
  ::ioctl(fd_, TIOCEXCL);
  owned_ = true;

  if (!ApplyLineSettings()) {
    const int error = errno;
    Fail(PortError::kLineSettings, error);
    ReportLinkMessage(LinkMessage::kPortFail);
    return 0;
  }
  // Both queues start empty: nothing stale from an earlier user goes to the modem.
  ::tcflush(fd_, TCIOFLUSH);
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
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return false;
  original_ = tio;
  haveOriginal_ = true;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | PARENB | PARODD | CREAD | CLOCAL;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B1200) != 0 || ::cfsetospeed(&tio, B1200) != 0) return false;
  // EINVAL can mean only that some flag did not take (a pty drops PARENB, and the C
  // library then reports failure when nothing else changed); the read-back below
  // decides.
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0 && errno != EINVAL) return false;

  // DTR powers many modems; RTS stays on until the first transmit window ends.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd_, TIOCMBIS, &lines) != 0) {
    if (!NoModemControl(errno)) return false;
    hasModemLines_ = false;
  }

  // tcsetattr succeeds when any of the settings took: check the ones that matter.
  // A pseudo-terminal has no wire and always reports no parity.
  termios got{};
  if (::tcgetattr(fd_, &got) != 0) return false;
  const bool ok = (got.c_cflag & CSIZE) == CS8 && (got.c_cflag & CSTOPB) == 0 &&
                  (got.c_cflag & CRTSCTS) == 0 && ::cfgetospeed(&got) == B1200 &&
                  ::cfgetispeed(&got) == B1200 &&
                  (!hasModemLines_ || (got.c_cflag & (PARENB | PARODD)) == (PARENB | PARODD));
  if (!ok) errno = EINVAL;
  return ok;
}

void CSerialPort::Close() {
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    outQueue_.clear();
  }
  if (fd_ < 0) return;
  // A line that turned out to be busy belongs to its holder: leave it untouched.
  if (owned_) {
    // Unsent bytes are dropped: the transaction is abandoned anyway, and a close
    // that waited for a 1200-baud line to drain would hold the user interface up.
    ::tcflush(fd_, TCIOFLUSH);
    if (haveOriginal_) ::tcsetattr(fd_, TCSANOW, &original_);
    // Drop exclusive mode, or the next open of a pty that stays alive gets EBUSY.
    ::ioctl(fd_, TIOCNXCL);
  }
  owned_ = false;
  haveOriginal_ = false;
  ::close(fd_);
  fd_ = -1;
}

int CSerialPort::SwitchRts(bool on) {
  if (fd_ < 0) return 0;
  if (!hasModemLines_) return 1;
  int bits = TIOCM_RTS;
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 1;
  if (NoModemControl(errno)) {
    hasModemLines_ = false;
    return 1;
  }
  return 0;
}

int CSerialPort::Carrier() {
  if (fd_ < 0 || !hasModemLines_) return -1;
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return -1;
  const bool on = (bits & TIOCM_CAR) != 0;
  if (!on) carrierSeenOff_ = true;
  return carrierSeenOff_ ? (on ? 1 : 0) : -1;
}

int CSerialPort::Write(const std::uint8_t* data, std::size_t length) {
  if (fd_ < 0) return 0;
  std::lock_guard<std::mutex> lock(outMutex_);
  std::size_t written = 0;
  // Bytes already waiting go first; a new frame must not overtake them.
  if (outQueue_.empty() && !WriteWhileLineTakes(data, length, written)) {
    return 0;  // the line is gone (EIO after a hang-up)
  }
  if (written == length) return 1;
  if (outQueue_.size() + (length - written) > kOutputQueueLimit) return 0;
  outQueue_.insert(outQueue_.end(), data + written, data + length);
  if (outWaker_) outWaker_();
  return 1;
}

bool CSerialPort::WriteWhileLineTakes(const std::uint8_t* data, std::size_t length,
                                      std::size_t& written) {
  while (written < length) {
    const ssize_t n = ::write(fd_, data + written, length - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return true;  // the line is full for now
    } else {
      return false;
    }
  }
  return true;
}

bool CSerialPort::OutputPending() {
  if (fd_ < 0) return false;
  if (HasPendingOutput()) return true;
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) return true;
  // The driver's queue may be empty while the UART still shifts out the last byte.
  unsigned int lsr = 0;
  if (::ioctl(fd_, TIOCSERGETLSR, &lsr) == 0) return (lsr & TIOCSER_TEMT) == 0;
  return false;
}

bool CSerialPort::HasPendingOutput() {
  std::lock_guard<std::mutex> lock(outMutex_);
  return !outQueue_.empty();
}

bool CSerialPort::FlushPendingOutput() {
  std::lock_guard<std::mutex> lock(outMutex_);
  std::size_t written = 0;
  const bool ok = WriteWhileLineTakes(outQueue_.data(), outQueue_.size(), written);
  // When the line is gone the bytes cannot go anywhere any more.
  if (!ok) written = outQueue_.size();
  outQueue_.erase(outQueue_.begin(), outQueue_.begin() + static_cast<std::ptrdiff_t>(written));
  return ok;
}
