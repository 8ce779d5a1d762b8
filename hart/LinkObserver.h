// Watching the line: what the engine tells an observer about every transmission and
// every answer it took or turned away. The engine calls it from the user-interface
// thread (transmissions) and from the receive thread (answers, with the rx lock held),
// so an observer must be quick, must not allocate per byte and must not call back
// into the engine. Calls never overlap: each one happens before the next.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FrameReject : std::uint8_t;

namespace hart {

enum class LinkEventKind : std::uint8_t {
  kSent,      // a request went onto the line
  kAccepted,  // the answer of this attempt
  kRejected,  // a frame or a run of bytes that was not taken (see `reason`)
  kPortLost,  // the line went away: the request on it ends without an answer
};

// The request on the line: set once per transmission and handed on unchanged with
// every frame of that attempt. It packs into one word (`Word`), as a log keeps it.
struct LinkRequest {
  std::uint8_t command = 0;  // the command of the request on the line
  std::uint8_t attempt = 0;  // transmission number of that request, 1 to 6
  std::uint16_t txWindowMs = 0;
  std::uint16_t rxWindowMs = 0;

  // Shifts, not a copy of the bytes: the fields were just stored one by one, and
  // reading them back as one word would wait for the stores to drain.
  constexpr std::uint64_t Word() const {
    return std::uint64_t{command} | std::uint64_t{attempt} << 8 | std::uint64_t{txWindowMs} << 16 |
           std::uint64_t{rxWindowMs} << 32;
  }
  static constexpr LinkRequest FromWord(std::uint64_t w) {
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint16_t>(w >> 16), static_cast<std::uint16_t>(w >> 32)};
  }
};

// What is new with each frame; one word as well.
struct LinkFrame {
  LinkEventKind kind = LinkEventKind::kSent;
  FrameReject reason{};         // kRejected only
  std::uint16_t preambles = 0;  // preamble bytes ahead of `bytes`, not included
  std::uint32_t length = 0;     // bytes at `bytes`

  constexpr std::uint64_t Word() const {
    return std::uint64_t{static_cast<std::uint8_t>(kind)} |
           std::uint64_t{static_cast<std::uint8_t>(reason)} << 8 | std::uint64_t{preambles} << 16 |
           std::uint64_t{length} << 32;
  }
  static constexpr LinkFrame FromWord(std::uint64_t w) {
    return {static_cast<LinkEventKind>(static_cast<std::uint8_t>(w)),
            static_cast<FrameReject>(static_cast<std::uint8_t>(w >> 8)),
            static_cast<std::uint16_t>(w >> 16), static_cast<std::uint32_t>(w >> 32)};
  }
};

// A frame is told as a packed record of a few words: an observer that keeps them
// stores each whole, and the engine packs the request once per transmission.
struct LinkEvent {
  std::uint64_t monotonicMs = 0;     // the engine's clock
  std::uint64_t sinceRequestMs = 0;  // answers: time since the request's transmission
  std::uint64_t request = 0;         // LinkRequest::Word()
  std::uint64_t frame = 0;           // LinkFrame::Word()
  const std::uint8_t* bytes = nullptr;
};

class ILinkObserver {
 public:
  virtual ~ILinkObserver() = default;
  virtual void OnLinkEvent(const LinkEvent& event) = 0;
};

}  // namespace hart
