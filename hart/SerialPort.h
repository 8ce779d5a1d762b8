// The serial port that carries the HART modem: 1200 baud, 8 data bits, odd parity,
// 1 stop bit, no flow control, raw; DTR on, RTS keys the modem. The port is held
// exclusively, so a second program (or a second copy of this one) cannot talk into
// the same loop. Writes never wait for the line. On POSIX termios (SerialPort.cpp)
// or on a Windows COM port opened overlapped (SerialPortWin.cpp); what both share is
// in SerialPortCommon.cpp.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif
#include <cstddef>
#include <cstdint>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HartPort.h"
#include "PortNames.h"

// Why the last Open failed.
enum class PortError {
  kNone,
  kMissing,           // no such device (or no hardware behind it)
  kBusy,              // another program, or another copy of this one, holds it
  kPermissionDenied,  // the device exists but we may not open it (dialout group)
  kLineSettings,      // opened, but refused the HART line settings
  kOther,
};

// "missing", "busy", "permission denied", ... for log lines and the CLI.
const char* PortErrorText(PortError error);

class CSerialPort : public IHartPort {
 public:
  // Output that the line has not taken yet is kept up to this size; HART frames are
  // at most 60 bytes, so only a stuck line gets near it.
  static constexpr std::size_t kOutputQueueLimit = 64 * 1024;

  explicit CSerialPort(PortNameSources names = {});
  ~CSerialPort() override;
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens "COM<n>" through the port-name table; 1 on success. Fails silently
  // (see lastError) except for refused line settings, which report kPortFail.
  int Open(int n) override;
  int OpenPath(const std::string& path);
  void Close() override;

  // On a line without modem control (a pseudo-terminal) keying is not needed:
  // both succeed and do nothing.
  int SetRts() override;
  int ClearRts() override;

  // Writes what the line takes now and queues the rest for the receive thread,
  // which flushes it when the line can take more. 1 when the write was started.
  int Write(const std::uint8_t* data, std::size_t length) override;
  // Our own queue, the driver's output queue (TIOCOUTQ) and, where the driver tells,
  // the transmitter's shift register (TIOCSERGETLSR).
  bool OutputPending() override;
  // Carrier detect where the modem reports it (it has been seen off once since the
  // port opened: a line wired high or not at all tells nothing).
  int Carrier() override;
  int ReceiveSilenceMs() const override;
  // A CCommThread on this port.
  std::unique_ptr<IReceiveThread> CreateReceiveThread() override;

#ifdef _WIN32
  bool isOpen() const;
  // The COM port's HANDLE, and the event its overlapped writes signal when done.
  void* handle() const;
  void* writeEvent() const;
#else
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
#endif
  const std::string& path() const { return path_; }
  PortError lastError() const { return lastError_; }
  // errno (GetLastError on Windows) of the failed call behind lastError (0 when
  // there was none).
  int lastErrno() const { return lastErrno_; }
  // False for a line whose modem-control ioctls are not supported (a pty).
  bool hasModemLines() const { return hasModemLines_; }

  // Told of every Open: path tried and outcome (for the explanation the interface shows).
  using OpenObserver = std::function<void(const CSerialPort&)>;
  void SetOpenObserver(OpenObserver observer) { observer_ = std::move(observer); }

  // Receive-thread side of the write queue.
  bool HasPendingOutput();
  // Writes what the line takes of the queue; false on a write error.
  bool FlushPendingOutput();
  // Called (with the queue locked) when bytes were queued, so the thread can wait
  // for the line to drain them. Empty: nobody is flushing.
  void SetOutputWaker(std::function<void()> waker);

 private:
  // Writes from data[written] on until all is written or the line is full for now;
  // false when the line is gone.
  bool WriteWhileLineTakes(const std::uint8_t* data, std::size_t length, std::size_t& written);
  int Fail(PortError error, int sysErrno);
  bool ApplyLineSettings();
  int SwitchRts(bool on);

  PortNameSources names_;
  OpenObserver observer_;
#ifdef _WIN32
  // Starts an overlapped write of outQueue_ when none is under way (outMutex_ held);
  // false when the line is gone.
  bool StartQueuedWrite();
  // Takes the result of a finished write (outMutex_ held); false on a write error.
  bool ReapWrite();
  // The handle, the write under way and the line as we found it, in Win32 types.
  struct Native;
  std::unique_ptr<Native> native_;
  bool writing_ = false;                 // an overlapped write is under way
  std::vector<std::uint8_t> inFlight_;  // its bytes, which must live until it ends
#else
  int fd_ = -1;
#endif
  std::string path_;
  PortError lastError_ = PortError::kNone;
  int lastErrno_ = 0;
  bool hasModemLines_ = true;
  bool carrierSeenOff_ = false;
  // The line as we found it, put back at Close: the port probe opens every tty of
  // the table, and one of them may be a console or another program's line.
#ifndef _WIN32
  termios original_{};
#endif
  bool owned_ = false;  // we hold the lock: the line's state is ours to change
  bool haveOriginal_ = false;

  std::mutex outMutex_;
  std::vector<std::uint8_t> outQueue_;
  std::function<void()> outWaker_;
};
