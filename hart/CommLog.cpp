#include "CommLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Frame.h"
#include "HartProtocol.h"
#include "ResponseCodes.h"

namespace hart {

bool LogEntry::failed() const {
  if (kind == LinkEventKind::kRejected || kind == LinkEventKind::kPortLost) return true;
  // A transmission after the first means the attempt before it went unanswered or wrong.
  if (kind == LinkEventKind::kSent) return attempt > 1;
  if (kind != LinkEventKind::kAccepted || !hasStatus) return false;
  const ResponseClass rc = ClassifyResponse(responseCode);
  return rc == ResponseClass::kRefused || rc == ResponseClass::kRetry;
}

std::uint64_t logring::ShortWord(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t w = 0;
  std::memcpy(&w, bytes, n);
  return w;
}

namespace {

using logring::Get;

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

CCommLog::CCommLog(std::size_t capacity)
    : capacity_(std::clamp<std::size_t>(capacity, 1, std::size_t{1} << 24)),
      arenaWords_(capacity_ * kWordsPerEntry),
      slots_(new Slot[capacity_]),
      arena_(new std::uint64_t[arenaWords_ + kWordsPerEntry]) {}

void CCommLog::TakeWallOffset(std::uint64_t monotonicMs) {
  // The wall clock is read once and then follows the engine's monotonic clock: a
  // clock call per frame would cost more than the rest of the entry.
  const std::int64_t wall =
      wallClock_ ? wallClock_()
                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  wallOffset_ = wall - static_cast<std::int64_t>(monotonicMs);
  haveOffset_ = true;
}

void CCommLog::TellSink(std::size_t slot, std::uint64_t sequence) {
  LogEntry entry;
  Read(slot, sequence, entry);
  sink_(entry);
}

void CCommLog::Read(std::size_t slot, std::uint64_t sequence, LogEntry& out) const {
  const Slot& s = slots_[slot];
  out.sequence = sequence;
  out.monotonicMs = Get(s.monotonicMs);
  out.wallMs = static_cast<std::int64_t>(out.monotonicMs) + wallOffset_;
  const auto request = LinkRequest::FromWord(Get(s.request));
  out.command = request.command;
  out.attempt = request.attempt;
  out.txWindowMs = request.txWindowMs;
  out.rxWindowMs = request.rxWindowMs;
  const auto frame = LinkFrame::FromWord(Get(s.frame));
  out.kind = frame.kind;
  out.reason = frame.kind == LinkEventKind::kRejected ? frame.reason : FrameReject::kChecksum;
  out.preambles = frame.preambles;
  out.length = frame.length;
  const std::uint64_t place = Get(s.place);
  out.sinceRequestMs = static_cast<std::uint32_t>(place);
  // A torn read may pair this place with another entry's length: the arena's slack
  // keeps even that inside it, and Since drops the entry.
  const std::size_t at = static_cast<std::size_t>(place >> 32);
  const std::size_t kept = out.keptLength();
  std::uint64_t words[kWordsPerEntry];
  for (std::size_t w = 0; w * 8 < kept; ++w) words[w] = Get(arena_[at + w]);
  std::memcpy(out.bytes.data(), words, kept);
  std::fill(out.bytes.begin() + static_cast<std::ptrdiff_t>(kept), out.bytes.end(), 0);
  // A master's request has no status bytes; a device's frame has, whichever side logs it.
  const std::size_t st = StatusAt(out.bytes.data(), kept);
  out.hasStatus = st != 0;
  out.responseCode = st ? out.bytes[st] : 0;
  out.deviceStatus = st ? out.bytes[st + 1] : 0;
}

std::size_t CCommLog::size() const {
  const std::uint64_t last = last_.load(std::memory_order_acquire);
  const std::uint64_t cleared = std::min(cleared_.load(std::memory_order_acquire), last);
  return static_cast<std::size_t>(std::min<std::uint64_t>(last - cleared, capacity_));
}

std::uint64_t CCommLog::lastSequence() const { return last_.load(std::memory_order_acquire); }

std::vector<LogEntry> CCommLog::Since(std::uint64_t after) const {
  const std::uint64_t last = last_.load(std::memory_order_acquire);
  std::uint64_t first = std::max(after, cleared_.load(std::memory_order_acquire)) + 1;
  if (last >= capacity_) first = std::max<std::uint64_t>(first, last - capacity_ + 1);
  std::vector<LogEntry> out;
  if (first > last) return out;
  out.resize(static_cast<std::size_t>(last - first + 1));
  std::size_t slot = static_cast<std::size_t>((first - 1) % capacity_);
  for (std::size_t k = 0; k < out.size(); ++k) {
    Read(slot, first + k, out[k]);
    if (++slot == capacity_) slot = 0;
  }
  // Whatever was read of an entry the recording side was writing over another came
  // with a release that made its announcement in writing_ visible: the entries
  // whose slots were reused by those announced since may be torn.
  const std::uint64_t reused = writing_.load(std::memory_order_acquire);
  if (reused >= first + capacity_) {
    const std::uint64_t torn = std::min<std::uint64_t>(reused - capacity_ - first + 1, out.size());
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(torn));
  }
  return out;
}

void CCommLog::Clear() { cleared_.store(last_.load(std::memory_order_acquire), std::memory_order_release); }

}  // namespace hart
