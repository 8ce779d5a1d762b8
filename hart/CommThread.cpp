#include "CommThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "LinkMessages.h"
#include "SerialPort.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nice value of the receive thread: ahead of ordinary work so that bytes at 1200
// baud are picked up promptly, but not a real-time class that could starve the box.
constexpr int kReceiveNice = -5;

void Signal(int fd) {
  const std::uint64_t one = 1;
  // A full counter still wakes the poll, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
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

  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ >= 0) {
    port.SetOutputWaker([fd = wakeFd_] { Signal(fd); });
    if (LaunchThread([this] { Body(); })) {
      running_ = true;
      return 1;
    }
    port.SetOutputWaker(nullptr);
    ::close(wakeFd_);
    wakeFd_ = -1;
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
  Signal(wakeFd_);
  if (thread_.joinable()) thread_.join();
  port_->SetOutputWaker(nullptr);
  ::close(wakeFd_);
  wakeFd_ = -1;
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
  // Refused without the right to raise priority; the thread then runs as it is.
  [[maybe_unused]] const int niceResult = ::setpriority(PRIO_PROCESS, ::gettid(), kReceiveNice);

  const int portFd = port_->fd();
  std::uint8_t buffer[kReadBufferSize];
  unsigned held = 0;
  Clock::time_point lastByte{};

  auto handOver = [&] {
    if (held == 0) return;
    sink_(buffer, held);
    held = 0;
  };

  for (;;) {
    int timeoutMs = -1;
    if (held > 0) {
      const auto quiet = Clock::now() - lastByte;
      const auto left = std::chrono::milliseconds(kSilenceMs) - quiet;
      if (left <= Clock::duration::zero()) {
        handOver();
        continue;
      }
      // Round up: waking early would only loop once more.
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    pollfd fds[2] = {
        {portFd, static_cast<short>(POLLIN | (port_->HasPendingOutput() ? POLLOUT : 0)), 0},
        {wakeFd_, POLLIN, 0},
    };
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return End(EndReason::kReadError);
    }
    if (ready == 0) continue;  // silence: the chunk is handed over at the top

    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
      // On Stop the link is closing: a partial chunk has nobody left to go to.
      if (stopRequested_.load(std::memory_order_acquire)) return End(EndReason::kStopped);
    }

    const short events = fds[0].revents;
    if (events & POLLNVAL) return End(EndReason::kReadError);
    if (events & POLLOUT) port_->FlushPendingOutput();
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

    for (;;) {
      const ssize_t n = ::read(portFd, buffer + held, kReadBufferSize - held);
      if (n > 0) {
        held += static_cast<unsigned>(n);
        lastByte = Clock::now();
        if (held == kReadBufferSize) handOver();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // End of file or EIO: the device has gone (modem unplugged, far end closed).
      // What arrived before is real and still goes up.
      handOver();
      return End(n == 0 || errno == EIO ? EndReason::kHangUp : EndReason::kReadError);
    }
    if (events & (POLLHUP | POLLERR)) {
      // Hung up with nothing left to read; polling on would spin.
      handOver();
      return End(EndReason::kHangUp);
    }
  }
}
