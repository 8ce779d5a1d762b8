// Finding the devices on a loop: command 0 at each polling address in turn, a silent
// address no failure. The window's Search and `quillon-cli search` both run this.
// An empty address is given up after two transmissions, each ended as soon as no
// device can start an answer any more; the second finds a device whose first answer
// was spoiled.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "BatchRunner.h"

namespace hart {

class CSearch {
 public:
  // Polling addresses 0-15 on every loop; HART 6 and 7 devices also take 16-63.
  static constexpr int kLastAddress = 15;
  static constexpr int kLastAddressHart6 = 63;
  static constexpr CommandOptions kCommandOptions{2, true};

  explicit CSearch(int last = kLastAddress) : last_(last) {}

  struct Handlers {
    std::function<void(int address)> asking;  // command 0 is about to go to it
    std::function<void(int address)> found;   // a device answered there
    // The search ran through (not after Stop, nor when the port was lost).
    std::function<void(const std::vector<int>& found)> done;
  };

  // The batch to run (one command 0, asked again for each address) and its handlers.
  // The runner's target moves to each address in turn; after the search it is the
  // last address asked. A lost port ends the search through the handlers' `failed`.
  const std::uint8_t* commands() const { return kBatch; }
  std::size_t count() const { return 1; }
  BatchHandlers MakeHandlers(CBatchRunner& runner, Handlers handlers);

  const std::vector<int>& found() const { return found_; }
  int address() const { return address_; }
  int last() const { return last_; }

 private:
  static constexpr std::uint8_t kBatch[1] = {0};
  int last_;
  int address_ = 0;
  std::vector<int> found_;
};

}  // namespace hart
