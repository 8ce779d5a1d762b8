#include "CommLog.h"

#include <algorithm>
#include <bit>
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

namespace {

// Every word of the ring is written and read as an atomic (a plain move on the usual
// processors): a reader may meet a slot the recording side is reusing, and release
// and acquire tell it so through last_ (see Since).
template <class T>
void Put(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}
template <class T>
T Get(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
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

// `n` bytes (at most eight) as one word in memory order, reading none beyond them.
std::uint64_t Tail(const std::uint8_t* bytes, std::size_t n, std::size_t before) {
  std::uint64_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (before + n >= 8) {
      // The last eight bytes, shifted down past those already taken.
      std::memcpy(&w, bytes + n - 8, 8);
      return w >> (8 * (8 - n));
    }
  }
  std::memcpy(&w, bytes, n);
  return w;
}

}  // namespace

CCommLog::CCommLog(std::size_t capacity)
    : capacity_(std::clamp<std::size_t>(capacity, 1, std::size_t{1} << 24)),
      arenaWords_(capacity_ * kWordsPerEntry),
      slots_(new Slot[capacity_]),
      arena_(new std::uint64_t[arenaWords_ + kWordsPerEntry]) {}

void CCommLog::OnLinkEvent(const LinkEvent& e) {
  if (!haveOffset_) [[unlikely]]
    TakeWallOffset(e.monotonicMs);
  const std::uint64_t sequence = last_.load(std::memory_order_relaxed) + 1;
  // Announced before any of its words is written (see Since).
  writing_.store(sequence, std::memory_order_release);
  const std::size_t slot = nextSlot_;
  Slot& s = slots_[slot];
  const std::uint8_t* const bytes = e.bytes;
  const std::size_t length = e.length;
  const auto reason = e.kind == LinkEventKind::kRejected ? e.reason : FrameReject::kChecksum;
  Put(s.monotonicMs, e.monotonicMs);
  Put(s.timing, std::min<std::uint64_t>(e.sinceRequestMs, 0xFFFFFFFFu) |
                    std::uint64_t{e.txWindowMs} << 32 | std::uint64_t{e.rxWindowMs} << 48);
  Put(s.facts, std::uint64_t{e.preambles} | std::uint64_t{static_cast<std::uint8_t>(e.kind)} << 16 |
                   std::uint64_t{static_cast<std::uint8_t>(reason)} << 24 |
                   std::uint64_t{e.command} << 32 | std::uint64_t{e.attempt} << 40);

  // The bytes go before their place: a reader that sees the slot's new place then
  // finds them written.
  const std::size_t kept = std::min(length, LogEntry::kMaxBytes);
  const std::size_t at = nextWord_;
  std::uint64_t* const out = arena_.get() + at;
  const std::size_t whole = kept / 8;
  for (std::size_t k = 0; k < whole; ++k) {
    std::uint64_t w;
    std::memcpy(&w, bytes + 8 * k, 8);
    Put(out[k], w);
  }
  if (kept % 8) Put(out[whole], Tail(bytes + 8 * whole, kept % 8, 8 * whole));
  Put(s.place, std::uint64_t{at} << 32 | std::min<std::uint64_t>(length, 0xFFFFFFFFu));

  const std::size_t next = at + (kept + 7) / 8;
  nextWord_ = next >= arenaWords_ ? next - arenaWords_ : next;
  nextSlot_ = slot + 1 == capacity_ ? 0 : slot + 1;
  last_.store(sequence, std::memory_order_release);
  if (sink_) [[unlikely]]
    TellSink(slot, sequence);
}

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
  const std::uint64_t timing = Get(s.timing);
  out.sinceRequestMs = static_cast<std::uint32_t>(timing);
  out.txWindowMs = static_cast<std::uint16_t>(timing >> 32);
  out.rxWindowMs = static_cast<std::uint16_t>(timing >> 48);
  const std::uint64_t facts = Get(s.facts);
  out.preambles = static_cast<std::uint16_t>(facts);
  out.kind = static_cast<LinkEventKind>(static_cast<std::uint8_t>(facts >> 16));
  out.reason = static_cast<FrameReject>(static_cast<std::uint8_t>(facts >> 24));
  out.command = static_cast<std::uint8_t>(facts >> 32);
  out.attempt = static_cast<std::uint8_t>(facts >> 40);
  const std::uint64_t place = Get(s.place);
  out.length = static_cast<std::uint32_t>(place);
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
