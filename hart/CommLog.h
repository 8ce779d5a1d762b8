// The communication log: a ring of the newest entries on the line, filled by the
// engine through the link observer. The ring is allocated once when the log is made;
// recording an entry copies it into its slot under a short lock, so the receive
// thread neither allocates nor waits for a reader that formats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "LinkObserver.h"

enum class FrameReject;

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

class CCommLog : public ILinkObserver {
 public:
  static constexpr std::size_t kDefaultCapacity = 100000;

  explicit CCommLog(std::size_t capacity = kDefaultCapacity);

  void OnLinkEvent(const LinkEvent& event) override;

  // Told of every entry right after it was recorded, on the thread that recorded it
  // (for the command line's live trace). Set before the log is attached.
  void SetSink(std::function<void(const LogEntry&)> sink) { sink_ = std::move(sink); }
  // The wall clock; tests set a fixed one.
  void SetWallClock(std::function<std::int64_t()> clock) { wallClock_ = std::move(clock); }

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const;
  // Sequence of the newest entry; 0 when nothing was recorded.
  std::uint64_t lastSequence() const;
  // Entries with a sequence above `after`, oldest first (those still in the ring).
  std::vector<LogEntry> Since(std::uint64_t after) const;
  void Clear();

 private:
  std::size_t capacity_;
  std::unique_ptr<LogEntry[]> ring_;  // left uninitialised: pages are touched as used
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;  // sequence of the next entry
  std::uint64_t cleared_ = 0;  // entries up to this sequence were cleared
  std::function<void(const LogEntry&)> sink_;
  std::function<std::int64_t()> wallClock_;
  bool haveOffset_ = false;
  std::int64_t wallOffset_ = 0;  // wall clock minus the engine's clock, taken at the first entry
};

}  // namespace hart
