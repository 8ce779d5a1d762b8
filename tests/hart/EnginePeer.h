// The test seam of the engine: read-only views of the transaction's buffers, for the
// tests that pin how the receive path collects and takes a frame.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "HartProtocol.h"

class CHartProtocolPeer {
 public:
  explicit CHartProtocolPeer(CHartProtocol& hart) : hart_(hart) {}

  // The answer of the current attempt was taken and parsed into the record.
  int responseValid() const { return hart_.responseValid_; }
  // Bytes on the line still belong to the current attempt.
  int accepting() const {
    std::lock_guard<std::mutex> lock(hart_.rxMutex_);
    return hart_.accepting_ ? 1 : 0;
  }
  // Bytes held for the frame search.
  int rxCount() const {
    std::lock_guard<std::mutex> lock(hart_.rxMutex_);
    return hart_.rxCount_;
  }
  // Length of the request frame built for the current command (0: no layout).
  int txLength() const { return hart_.txLength_; }
  // The last answer taken, as the parsers saw it.
  const std::array<std::uint8_t, CHartProtocol::kResponseFrameSize>& responseFrame() const {
    return hart_.responseFrame_;
  }
  std::uint8_t responseByteCount() const { return hart_.responseByteCount_; }

 private:
  CHartProtocol& hart_;
};
