// Watching the line: what the engine tells an observer about every transmission and
// every answer it took or turned away. The engine calls it from the user-interface
// thread (transmissions) and from the receive thread (answers, with the rx lock held),
// so an observer must be quick, must not allocate per byte and must not call back
// into the engine. Calls never overlap: each one happens before the next.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FrameReject;

namespace hart {

enum class LinkEventKind : std::uint8_t {
  kSent,      // a request went onto the line
  kAccepted,  // the answer of this attempt
  kRejected,  // a frame or a run of bytes that was not taken (see `reason`)
};

struct LinkEvent {
  LinkEventKind kind = LinkEventKind::kSent;
  FrameReject reason{};           // kRejected only
  std::uint64_t monotonicMs = 0;  // the engine's clock
  std::uint8_t command = 0;       // the command of the request on the line
  std::uint8_t attempt = 0;       // transmission number of that request, 1 to 6
  std::uint16_t txWindowMs = 0;   // windows of that request
  std::uint16_t rxWindowMs = 0;
  std::uint64_t sinceRequestMs = 0;  // answers: time since the request's transmission
  std::uint16_t preambles = 0;       // preamble bytes ahead of `bytes`, not included
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
};

class ILinkObserver {
 public:
  virtual ~ILinkObserver() = default;
  virtual void OnLinkEvent(const LinkEvent& event) = 0;
};

}  // namespace hart
