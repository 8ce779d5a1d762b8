// The simulator as an I/O system (a HART multiplexer): cards of channels, one device
// on each channel, every one with its own state. The I/O system answers at its own
// address as a device of its own and lists and forwards to the devices behind it:
// command 74 (what it has), 84 (who is where), 75 (poll a channel) and 77 (a whole
// request to a sub-device, answered with the sub-device's whole answer). Its bytes are
// its own, apart from the program's tables.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Frame.h"
#include "SimDevice.h"

namespace quillonsim {

// Response codes of the I/O system's own commands.
namespace iorc {
inline constexpr std::uint8_t kInvalidSelection = 2;  // no such card, channel or index
inline constexpr std::uint8_t kNoSubDevice = 9;       // nothing answers on that channel
}  // namespace iorc

class CSimIoSystem {
 public:
  explicit CSimIoSystem(const IoSystemConfig& config);
  // Whether `command` is one of the I/O system's own.
  static bool Owns(std::uint8_t command);

  // The I/O system's own commands; nullopt for any other command (the I/O system
  // answers it as the device it is). `deviceStatus` is its own status byte.
  std::optional<Reply> Handle(const hartframe::Request& request, double seconds,
                              std::uint8_t deviceStatus, std::uint16_t ownType, std::uint32_t ownId,
                              const std::string& ownLongTag);

  // Tests and the command line: a device joins or leaves its channel while running.
  void SetPresent(int card, int channel, bool present);
  bool Present(int card, int channel) const;
  // A sub-device's own state, as the simulator keeps it (its tag, unpacked).
  std::string TagOf(int card, int channel) const;
  std::string LongTagOf(int card, int channel) const;
  int SlotCount() const { return static_cast<int>(slots_.size()); }

 private:
  struct Slot {
    int card;
    int channel;
    std::unique_ptr<CSimDevice> device;
    bool present = true;
    double slowSeconds = 0;  // the I/O system needs this long for each request
    int delayedPolls = 0;    // the device itself answers 33, then 34, this many times
    // A request the I/O system or the device works on, and when it is done.
    std::optional<std::vector<std::uint8_t>> working;
    double readyAt = 0;
    int pollsLeft = 0;
  };

  Slot* Find(int card, int channel);
  const Slot* Find(int card, int channel) const;
  Reply Forward(const hartframe::Request& request, double seconds, std::uint8_t status);
  std::vector<std::uint8_t> Summary(const Slot& slot, std::uint16_t index) const;

  IoSystemConfig config_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  int answers_ = 0;
};

}  // namespace quillonsim
