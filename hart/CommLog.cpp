#include "CommLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Frame.h"
#include "HartProtocol.h"
#include "ResponseCodes.h"

namespace hart {

bool LogEntry::failed() const {
  if (kind == LinkEventKind::kRejected) return true;
  // A transmission after the first means the attempt before it went unanswered or wrong.
  if (kind == LinkEventKind::kSent) return attempt > 1;
  if (kind != LinkEventKind::kAccepted || !hasStatus) return false;
  const ResponseClass rc = ClassifyResponse(responseCode);
  return rc == ResponseClass::kRefused || rc == ResponseClass::kRetry;
}

CCommLog::CCommLog(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), ring_(new LogEntry[capacity_]) {}

namespace {

std::uint16_t Clamp16(long long v) {
  return static_cast<std::uint16_t>(std::clamp<long long>(v, 0, 0xFFFF));
}

// Where the status bytes of a slave frame sit, or 0 when the bytes are no such frame.
std::size_t StatusAt(const std::uint8_t* b, std::size_t length) {
  if (length == 0) return 0;
  std::size_t a = 0;
  if (b[0] == hartframe::kSlaveShort) a = 1;
  else if (b[0] == hartframe::kSlaveLong) a = 5;
  else return 0;
  const std::size_t at = 3 + a;
  return length > at + 1 && b[2 + a] >= 2 ? at : 0;
}

}  // namespace

void CCommLog::OnLinkEvent(const LinkEvent& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The wall clock is read once and then follows the engine's monotonic clock: a
  // clock call per frame would cost more than the rest of the entry.
  if (!wallClock_ && !haveOffset_) {
    wallOffset_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count() -
                  static_cast<std::int64_t>(e.monotonicMs);
    haveOffset_ = true;
  }
  const std::int64_t wall =
      wallClock_ ? wallClock_() : static_cast<std::int64_t>(e.monotonicMs) + wallOffset_;
  LogEntry& s = ring_[(next_ - 1) % capacity_];
  s.sequence = next_++;
  s.monotonicMs = e.monotonicMs;
  s.wallMs = wall;
  s.kind = e.kind;
  s.reason = e.kind == LinkEventKind::kRejected ? e.reason : FrameReject::kChecksum;
  s.command = e.command;
  s.attempt = e.attempt;
  s.txWindowMs = Clamp16(e.txWindowMs);
  s.rxWindowMs = Clamp16(e.rxWindowMs);
  s.sinceRequestMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.sinceRequestMs, 0xFFFFFFFFu));
  s.preambles = Clamp16(e.preambles);
  s.length = static_cast<std::uint32_t>(e.length);
  const std::size_t kept = s.keptLength();
  if (kept) std::memcpy(s.bytes.data(), e.bytes, kept);
  // A master's request has no status bytes; a device's frame has, whichever side logs it.
  const std::size_t at = StatusAt(e.bytes, kept);
  s.hasStatus = at != 0;
  s.responseCode = at ? e.bytes[at] : 0;
  s.deviceStatus = at ? e.bytes[at + 1] : 0;
  if (sink_) sink_(s);
}

std::size_t CCommLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::min<std::uint64_t>(next_ - 1 - cleared_, capacity_));
}

std::uint64_t CCommLog::lastSequence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_ - 1;
}

std::vector<LogEntry> CCommLog::Since(std::uint64_t after) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t last = next_ - 1;
  std::uint64_t first = std::max(after, cleared_) + 1;
  if (last >= capacity_) first = std::max<std::uint64_t>(first, last - capacity_ + 1);
  std::vector<LogEntry> out;
  if (first > last) return out;
  out.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::uint64_t q = first; q <= last; ++q) out.push_back(ring_[(q - 1) % capacity_]);
  return out;
}

void CCommLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  cleared_ = next_ - 1;
}

}  // namespace hart
