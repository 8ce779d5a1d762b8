// One request while the simulated device works on it, shared by its command tables.
#pragma once

#include <cstdint>
#include <vector>

#include "SimDevice.h"

namespace quillonsim {

struct Exchange {
  std::uint8_t command;
  double seconds;
  const std::vector<std::uint8_t>&
      d;  // the request's data, at least as many bytes as the table asks for
  std::vector<std::uint8_t> out;
  std::uint8_t code = rc::kOk;
  bool wrote = false;  // the stored configuration changed
  bool reset = false;  // the device starts again once the answer is out

  // A write that was carried out answers with the bytes it took.
  void Stored(std::size_t n) {
    wrote = true;
    Echo(n);
  }
  void Echo(std::size_t n) { out.assign(d.begin(), d.begin() + static_cast<long>(n)); }
};

// A row of a command table: the request bytes a command needs (fewer: "too few data
// bytes", nothing done) and its handler.
struct SimEntry {
  std::uint8_t command;
  std::uint8_t requestBytes;
  void (*handler)(CSimDevice&, Exchange&);
};

// Another maker's device: its own command 0, 6, 7, 9, 20, 22, 38 and 48 (the rest of
// the universal and common-practice set it shares with the family's transmitter).
struct SimUniversal {
  static const SimEntry* Find(std::uint8_t command);
  static void Identity(CSimDevice& dev, Exchange& x);
  static void WritePollingAddress(CSimDevice& dev, Exchange& x);
  static void ReadLoopConfiguration(CSimDevice& dev, Exchange& x);
  static void DynamicVariables(CSimDevice& dev, Exchange& x);
  static void DeviceVariables(CSimDevice& dev, Exchange& x);
  static void ReadLongTag(CSimDevice& dev, Exchange& x);
  static void WriteLongTag(CSimDevice& dev, Exchange& x);
  static void ResetConfigChanged(CSimDevice& dev, Exchange& x);
  static void AdditionalStatus(CSimDevice& dev, Exchange& x);
  // Sets up what only another maker's device has.
  static void PowerUp(CSimDevice& dev);
};

}  // namespace quillonsim
