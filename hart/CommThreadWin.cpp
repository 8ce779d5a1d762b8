// The receive thread on a Windows COM port: one overlapped read always under way,
// and a wait on it, on the wake event and on the port's write.
#include "CommThread.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "LinkMessages.h"
#include "SerialPort.h"

namespace {

using Clock = std::chrono::steady_clock;

// Errors of a read that mean the device has gone (USB modem unplugged, driver
// closed), not a fault of this program.
bool HungUp(DWORD error) {
  return error == ERROR_OPERATION_ABORTED || error == ERROR_DEVICE_REMOVED ||
         error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE ||
         error == ERROR_ACCESS_DENIED || error == ERROR_DEV_NOT_EXIST ||
         error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
}

}  // namespace

CCommThread::~CCommThread() {
  if (running_) Stop();
}

int CCommThread::Start(ILinkReceiver& receiver) {
  if (line_ == nullptr) return 0;
  return StartWithSink(
      *line_,
      [&receiver](const std::uint8_t* bytes, unsigned length) {
        receiver.OnBytesReceived(bytes, length);
      },
      [&receiver] { receiver.OnLinkLost(); });
}

int CCommThread::StartWithSink(CSerialPort& port, ChunkSink sink, LostSink lost) {
  if (running_ || !port.isOpen()) return 0;
  port_ = &port;
  sink_ = std::move(sink);
  lost_ = std::move(lost);
  stopRequested_.store(false);
  finished_.store(false);
  endReason_.store(EndReason::kRunning);
  launchFailed_ = false;

  wakeEvent_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (wakeEvent_ != nullptr) {
    port.SetOutputWaker([event = wakeEvent_] { ::SetEvent(event); });
    if (LaunchThread([this] { Body(); })) {
      running_ = true;
      return 1;
    }
    port.SetOutputWaker(nullptr);
    ::CloseHandle(wakeEvent_);
    wakeEvent_ = nullptr;
  }
  launchFailed_ = true;
  port_ = nullptr;
  return 0;
}

bool CCommThread::LaunchThread(std::function<void()> body) {
  try {
    thread_ = std::thread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void CCommThread::Stop() {
  if (!running_) {
    if (launchFailed_) {
      launchFailed_ = false;
      ReportLinkMessage(LinkMessage::kCreateThreadFailed);
    }
    return;
  }
  stopRequested_.store(true, std::memory_order_release);
  ::SetEvent(wakeEvent_);
  if (thread_.joinable()) thread_.join();
  port_->SetOutputWaker(nullptr);
  ::CloseHandle(wakeEvent_);
  wakeEvent_ = nullptr;
  port_ = nullptr;
  running_ = false;
}

void CCommThread::End(EndReason reason) {
  endReason_.store(reason, std::memory_order_release);
  finished_.store(true, std::memory_order_release);
  // A line that went away is news for the owner; a Stop is its own doing.
  if (reason != EndReason::kStopped && lost_) lost_();
}

void CCommThread::Body() {
  // Ahead of ordinary work so that bytes at 1200 baud are picked up promptly, but
  // not a real-time class that could starve the machine.
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);

  HANDLE port = port_->handle();
  OVERLAPPED read{};
  read.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (read.hEvent == nullptr) return End(EndReason::kReadError);

  // The read lands in `incoming`; the chunk being collected is `buffer`.
  std::uint8_t incoming[kReadBufferSize];
  std::uint8_t buffer[kReadBufferSize];
  unsigned held = 0;
  Clock::time_point lastByte{};
  bool reading = false;

  auto handOver = [&] {
    if (held == 0) return;
    sink_(buffer, held);
    held = 0;
  };
  auto take = [&](const std::uint8_t* bytes, unsigned length) {
    while (length > 0) {
      const unsigned room = kReadBufferSize - held;
      const unsigned n = length < room ? length : room;
      std::memcpy(buffer + held, bytes, n);
      held += n;
      bytes += n;
      length -= n;
      if (held == kReadBufferSize) handOver();
    }
    lastByte = Clock::now();
  };
  // The read must be over before its buffer and event go.
  auto finish = [&](EndReason reason) {
    if (reading) {
      ::CancelIoEx(port, &read);
      DWORD n = 0;
      ::GetOverlappedResult(port, &read, &n, TRUE);
    }
    ::CloseHandle(read.hEvent);
    End(reason);
  };

  for (;;) {
    if (!reading) {
      // The port has no read time-outs: a read ends when all it asked for is in. So it
      // asks for what the driver already holds, and for one byte when that is nothing:
      // each byte is handed on the moment it arrives, as poll does on POSIX.
      DWORD errors = 0;
      COMSTAT status{};
      DWORD want = 1;
      if (::ClearCommError(port, &errors, &status) && status.cbInQue > 0)
        want = status.cbInQue < sizeof incoming ? status.cbInQue : sizeof incoming;
      read.Internal = read.InternalHigh = 0;
      read.Offset = read.OffsetHigh = 0;
      // Finished at once or under way: either way the event tells when it is done.
      if (!::ReadFile(port, incoming, want, nullptr, &read) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        const DWORD error = ::GetLastError();
        handOver();
        return finish(HungUp(error) ? EndReason::kHangUp : EndReason::kReadError);
      }
      reading = true;
    }

    DWORD timeoutMs = INFINITE;
    if (held > 0) {
      const auto quiet = Clock::now() - lastByte;
      const auto left = std::chrono::milliseconds(kSilenceMs) - quiet;
      if (left <= Clock::duration::zero()) {
        handOver();
        continue;
      }
      // Round up: waking early would only loop once more.
      timeoutMs = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    HANDLE events[3] = {static_cast<HANDLE>(wakeEvent_), read.hEvent,
                        static_cast<HANDLE>(port_->writeEvent())};
    const DWORD count = port_->HasPendingOutput() ? 3 : 2;
    const DWORD ready = ::WaitForMultipleObjects(count, events, FALSE, timeoutMs);
    if (ready == WAIT_TIMEOUT) continue;  // silence: the chunk is handed over at the top
    if (ready == WAIT_OBJECT_0) {
      // On Stop the link is closing: a partial chunk has nobody left to go to.
      if (stopRequested_.load(std::memory_order_acquire)) return finish(EndReason::kStopped);
      port_->FlushPendingOutput();
    } else if (ready == WAIT_OBJECT_0 + 2) {
      port_->FlushPendingOutput();
    } else if (ready == WAIT_OBJECT_0 + 1) {
      DWORD n = 0;
      reading = false;
      if (!::GetOverlappedResult(port, &read, &n, FALSE)) {
        const DWORD error = ::GetLastError();
        // What arrived before is real and still goes up.
        handOver();
        return finish(HungUp(error) ? EndReason::kHangUp : EndReason::kReadError);
      }
      if (n > 0) take(incoming, n);
    } else {
      handOver();
      return finish(EndReason::kReadError);
    }
  }
}
