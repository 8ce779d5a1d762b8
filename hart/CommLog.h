// The communication log: a ring of the newest entries on the line, filled by the
// engine as frames pass (and by the simulator's line through the link observer). The
// ring is allocated once when the log is made and pages are touched only as entries
// arrive. An entry is a small fixed record and its bytes, packed into a byte ring at
// the length the frame has; recording one takes no lock and reads no clock, so the
// receive thread neither allocates nor waits for a reader that formats. Readers copy
// entries out and drop any the recording side overwrote while they were being read.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "LinkObserver.h"

enum class FrameReject : std::uint8_t;

namespace hart {

struct LogEntry {
  // Longest frame: delimiter, five address bytes, command, count, 255 bytes, checksum.
  static constexpr std::size_t kMaxBytes = 264;

  std::uint64_t sequence;  // 1 for the first entry ever recorded
  std::uint64_t monotonicMs;
  std::int64_t wallMs;  // milliseconds since 1970 UTC
  LinkEventKind kind;
  FrameReject reason;
  std::uint8_t command;
  std::uint8_t attempt;
  std::uint8_t responseCode;  // accepted answers (and rejected frames that carry one)
  std::uint8_t deviceStatus;
  bool hasStatus;  // responseCode and deviceStatus were read from the frame
  std::uint16_t txWindowMs;
  std::uint16_t rxWindowMs;
  std::uint32_t sinceRequestMs;
  std::uint16_t preambles;
  std::uint32_t length;  // bytes on the line after the preambles; only kMaxBytes are kept
  std::array<std::uint8_t, kMaxBytes> bytes;

  std::size_t keptLength() const { return length < kMaxBytes ? length : kMaxBytes; }
  // Rejected, an answer with a refusal or a communication error, or a retransmission.
  bool failed() const;
};

class CCommLog final : public ILinkObserver {
 public:
  static constexpr std::size_t kDefaultCapacity = 100000;

  explicit CCommLog(std::size_t capacity = kDefaultCapacity);

  // One recording at a time (the engine records with its receive lock held); any
  // number of readers on other threads meanwhile. Inline: the engine records every
  // frame on its receive path, and a call there costs as much as the entry.
  void Record(const LinkEvent& event);
  void OnLinkEvent(const LinkEvent& event) override { Record(event); }

  // Told of every entry right after it was recorded, on the thread that recorded it
  // (for the command line's live trace). Set before the log is attached.
  void SetSink(std::function<void(const LogEntry&)> sink) { sink_ = std::move(sink); }
  // The wall clock the first entry is stamped with; later entries follow the
  // engine's monotonic clock from there. Tests set a fixed one. Set before the log
  // is attached.
  void SetWallClock(std::function<std::int64_t()> clock) { wallClock_ = std::move(clock); }

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const;
  // Sequence of the newest entry; 0 when nothing was recorded.
  std::uint64_t lastSequence() const;
  // Entries with a sequence above `after`, oldest first (those still in the ring).
  std::vector<LogEntry> Since(std::uint64_t after) const;
  void Clear();

 private:
  // What an entry keeps apart from its bytes, four words each written whole: the time;
  // the request and the frame as the engine handed them over; the time since the
  // request (low half) and where the bytes start in the arena (high half), written
  // last. The sequence is the entry's place in the ring, the wall time the log's
  // offset, the response code and status are read back from the bytes.
  struct Slot {
    std::uint64_t monotonicMs;
    std::uint64_t request;
    std::uint64_t frame;
    std::uint64_t place;
  };
  static constexpr std::size_t kWordsPerEntry = (LogEntry::kMaxBytes + 7) / 8;

  // Once, and only with a live trace: kept out of the recording path.
  [[gnu::cold, gnu::noinline]] void TakeWallOffset(std::uint64_t monotonicMs);
  [[gnu::cold, gnu::noinline]] void TellSink(std::size_t slot, std::uint64_t sequence);
  // Slot `slot` read into `out` as entry `sequence`.
  void Read(std::size_t slot, std::uint64_t sequence, LogEntry& out) const;

  std::size_t capacity_;
  // Every entry's bytes start on a word and take at most kWordsPerEntry words, so an
  // arena of capacity * kWordsPerEntry words always holds the bytes of the newest
  // `capacity` entries; the bytes of an entry that starts near the end run on into
  // kWordsPerEntry words of slack instead of wrapping.
  std::size_t arenaWords_;
  std::unique_ptr<Slot[]> slots_;           // left uninitialised: pages are touched as used
  std::unique_ptr<std::uint64_t[]> arena_;  // likewise
  // Recording side only.
  std::size_t nextSlot_ = 0;
  std::size_t nextWord_ = 0;
  bool haveOffset_ = false;
  // Written before the first entry is published, read only by those who saw it.
  std::int64_t wallOffset_ = 0;  // wall clock minus the engine's clock, taken at the first entry
  std::atomic<std::uint64_t> writing_{0};  // sequence of the entry being recorded, or the last
  std::atomic<std::uint64_t> last_{0};     // sequence of the newest complete entry
  std::atomic<std::uint64_t> cleared_{0};  // entries up to this sequence were cleared
  std::function<void(const LogEntry&)> sink_;
  std::function<std::int64_t()> wallClock_;
};

// Every word of the ring is written and read as an atomic (a plain move on the usual
// processors): a reader may meet a slot the recording side is reusing, and release
// and acquire tell it so through last_ (see Since).
namespace logring {
template <class T>
inline void Put(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}
template <class T>
inline T Get(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
// Up to seven bytes as one word in memory order. Only noise runs and empty frames
// are this short: kept out of the recording path.
[[gnu::cold, gnu::noinline]] std::uint64_t ShortWord(const std::uint8_t* bytes, std::size_t n);
}  // namespace logring

[[gnu::always_inline]] inline void CCommLog::Record(const LinkEvent& e) {
  using logring::Put;
  if (!haveOffset_) [[unlikely]]
    TakeWallOffset(e.monotonicMs);
  const std::uint64_t sequence = last_.load(std::memory_order_relaxed) + 1;
  // Announced before any of its words is written (see Since).
  writing_.store(sequence, std::memory_order_release);
  const std::size_t slot = nextSlot_;
  Slot& s = slots_[slot];
  Put(s.monotonicMs, e.monotonicMs);
  Put(s.request, e.request);
  Put(s.frame, e.frame);

  // The bytes go before their place: a reader that sees the slot's new place then
  // finds them written.
  const std::uint8_t* const bytes = e.bytes;
  const std::size_t kept =
      std::min<std::size_t>(LinkFrame::FromWord(e.frame).length, LogEntry::kMaxBytes);
  const std::size_t at = nextWord_;
  std::uint64_t* const out = arena_.get() + at;
  // Whole words, then the last eight bytes shifted down past those already taken;
  // fewer than eight bytes are read on their own, reading none beyond them.
  const std::size_t words = (kept + 7) / 8;
  if (kept >= 8) {
    for (std::size_t k = 0; k + 1 < words; ++k) {
      std::uint64_t w;
      std::memcpy(&w, bytes + 8 * k, 8);
      Put(out[k], w);
    }
    std::uint64_t last;
    std::memcpy(&last, bytes + kept - 8, 8);
    if constexpr (std::endian::native == std::endian::little)
      last >>= 8 * (8 * words - kept);
    else
      last <<= 8 * (8 * words - kept);
    Put(out[words - 1], last);
  } else if (kept > 0) {
    Put(out[0], logring::ShortWord(bytes, kept));
  }
  Put(s.place, std::min<std::uint64_t>(e.sinceRequestMs, 0xFFFFFFFFu) | std::uint64_t{at} << 32);

  const std::size_t next = at + words;
  nextWord_ = next >= arenaWords_ ? next - arenaWords_ : next;
  nextSlot_ = slot + 1 == capacity_ ? 0 : slot + 1;
  last_.store(sequence, std::memory_order_release);
  if (sink_) [[unlikely]]
    TellSink(slot, sequence);
}

}  // namespace hart
