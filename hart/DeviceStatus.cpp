/*
 * Turns the status bytes a HART device reports into text. DeviceStatusTexts picks the entries of a
 * fixed table whose bit is set in the field device status byte. AdditionalStatusLines walks the
 * command 48 bytes of a DeviceRecord by their position. It names the defined bits through the
 * caller's lookup, which takes a key and an English fallback, and shows every other byte in
 * hexadecimal. Neither keeps state: each call builds and returns a new vector.
 */
#include "DeviceStatus.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "DeviceRecord.h"

namespace hart {

namespace {
// The entries run from bit 0x80 down to 0x01, and that order is what makes DeviceStatusTexts
// return the most significant bit first.
constexpr std::array<StatusText, 8> kStatusTexts{{
    {kFieldDeviceMalfunction, "stsMalfunction", "Field device malfunction"},
    {kConfigurationChanged, "stsConfigChanged", "Configuration changed"},
    {kColdStart, "stsColdStart", "Cold start"},
    {kMoreStatusAvailable, "stsMoreStatus", "More status available"},
    {kLoopCurrentFixed, "stsCurrentFixed", "Loop current fixed"},
    {kLoopCurrentSaturated, "stsCurrentSaturated", "Loop current saturated"},
    {kNonPrimaryVariableOutOfLimits, "stsNonPvOutOfLimits", "Non-primary variable out of limits"},
    {kPrimaryVariableOutOfLimits, "stsPvOutOfLimits", "Primary variable out of limits"},
}};
}  // namespace

std::vector<StatusText> DeviceStatusTexts(std::uint8_t status) {
  std::vector<StatusText> texts;
  for (const StatusText& t : kStatusTexts) {
    // Each entry tests its own single bit. Status 0x50 gives "Configuration changed" and then
    // "More status available"; status 0 gives an empty vector.
    if (status & t.bit) texts.push_back(t);
  }
  return texts;
}

}  // namespace hart

namespace hart {

namespace {

struct BitText {
  std::uint8_t bit;
  const char* key;
  const char* english;
};

// Extended device status (also byte 16 of command 0 on HART 6/7).
constexpr BitText kExtended[] = {
    {0x01, "st48MaintenanceRequired", "Maintenance required"},
    {0x02, "st48VariableAlert", "Device variable alert"},
    {0x04, "st48PowerFailure", "Critical power failure"},
    {0x08, "st48Failure", "Failure"},
    {0x10, "st48OutOfSpec", "Out of specification"},
    {0x20, "st48FunctionCheck", "Function check"},
};
// Standardized status 0.
constexpr BitText kStandard0[] = {
    {0x01, "st48Simulation", "Simulation active"},
    {0x02, "st48NonVolatile", "Non-volatile memory defect"},
    {0x04, "st48Volatile", "Volatile memory defect"},
    {0x08, "st48Watchdog", "Watchdog reset executed"},
    {0x10, "st48Supply", "Power supply conditions out of range"},
    {0x20, "st48Environment", "Environmental conditions out of range"},
    {0x40, "st48Electronics", "Electronic defect"},
    {0x80, "st48Locked", "Device configuration locked"},
};
// Standardized status 1.
constexpr BitText kStandard1[] = {
    {0x01, "st48StatusSimulation", "Status simulation active"},
    {0x02, "st48DiscreteSimulation", "Discrete variable simulation active"},
    {0x04, "st48EventOverflow", "Event notification overflow"},
};
// Standardized status 2 (I/O systems and their sub-devices).
constexpr BitText kStandard2[] = {
    {0x01, "st48SubListChanged", "Sub-device list changed"},
    {0x02, "st48DuplicateMaster", "Duplicate master detected"},
    {0x04, "st48SubMismatch", "Sub-device mismatch"},
    {0x08, "st48SubDuplicateIds", "Sub-devices with duplicate IDs found"},
    {0x10, "st48StaleData", "Stale data notice"},
};

// Writes two upper-case hex digits per byte with a single blank between bytes: {0x0A, 0xFF} gives
// "0A FF", and n of 0 gives an empty string. The four-character buffer holds two digits and the
// terminator.
std::string HexBytes(const std::uint8_t* p, int n) {
  std::string out;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    if (i) out += ' ';
    out += b;
  }
  return out;
}

// Lets the caller skip a range of all-zero bytes, so a device that reports nothing there adds no
// line.
bool AnySet(const std::uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return true;
  return false;
}

// The words of the set bits HART defines; what is left over in hexadecimal.
template <std::size_t N>
void Words(std::uint8_t byte, const BitText (&table)[N], const char* leftKey,
           const char* leftEnglish, const StatusLookup& lookup, std::vector<std::string>& out) {
  // Each named bit is cleared as it is found, so only the bits the table lacks are left. For
  // example, 0x41 against kExtended gives "Maintenance required" and then "Other status bits:
  // 0x40".
  std::uint8_t left = byte;
  for (const BitText& t : table) {
    if (byte & t.bit) {
      out.push_back(lookup(t.key, t.english));
      left = static_cast<std::uint8_t>(left & ~t.bit);
    }
  }
  if (left) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", left);
    out.push_back(lookup(leftKey, leftEnglish) + ": " + hex);
  }
}

// "Analog output 2 saturated" for each set bit: bit 0 is the first channel.
void Channels(std::uint8_t byte, const char* key, const char* english, const StatusLookup& lookup,
              std::vector<std::string>& out) {
  // Adds one line per set bit, lowest bit first, so 0x05 gives output 1 and output 3. The text is
  // looked up again for each bit because the first "%1" is replaced in place. A translation
  // without "%1" is used unchanged.
  for (int bit = 0; bit < 8; ++bit) {
    if (!(byte & (1u << bit))) continue;
    std::string text = lookup(key, english);
    if (const auto at = text.find("%1"); at != std::string::npos)
      text.replace(at, 2, std::to_string(bit + 1));
    out.push_back(text);
  }
}

}  // namespace

// Bytes 0-5 and 14 onward belong to the device; bytes 6-13 are defined by HART. An index is read
// only when the reported length n exceeds it, so a short answer just yields fewer lines.
std::vector<std::string> AdditionalStatusLines(const DeviceRecord& r, const StatusLookup& lookup) {
  std::vector<std::string> out;
  const std::uint8_t* a = r.additionalStatus.data();
  const int n = r.additionalStatusLength;
  const std::string deviceOwn = lookup("st48DeviceSpecific", "Device-specific status");
  // Bytes 0-5 become a single hex line, and only when at least one of them is nonzero.
  if (n > 0 && AnySet(a, std::min(n, 6)))
    out.push_back(deviceOwn + ": " + HexBytes(a, std::min(n, 6)));
  // From revision 6 on, each defined byte is decoded on its own. Bytes 7 and 12 have no bit table,
  // so each shows as one hex byte, and only when nonzero.
  if (r.universalRevision >= 6) {
    if (n > 6) Words(a[6], kExtended, "st48OtherBits", "Other status bits", lookup, out);
    if (n > 7 && a[7])
      out.push_back(lookup("st48Mode", "Operating mode") + ": " + HexBytes(a + 7, 1));
    if (n > 8) Words(a[8], kStandard0, "st48OtherBits", "Other status bits", lookup, out);
    if (n > 9) Words(a[9], kStandard1, "st48OtherBits", "Other status bits", lookup, out);
    if (n > 10) Channels(a[10], "st48Saturated", "Analog output %1 saturated", lookup, out);
    if (n > 11) Words(a[11], kStandard2, "st48OtherBits", "Other status bits", lookup, out);
    if (n > 12 && a[12])
      out.push_back(lookup("st48Standard3", "Standardized status 3") + ": " + HexBytes(a + 12, 1));
    if (n > 13) Channels(a[13], "st48Fixed", "Analog output %1 fixed", lookup, out);
  } else if (n > 6 && AnySet(a + 6, std::min(n, 14) - 6)) {
    // HART 5: operating modes, then the analog outputs saturated and fixed.
    out.push_back(lookup("st48Modes", "Operating modes and outputs") + ": " +
                  HexBytes(a + 6, std::min(n, 14) - 6));
  }
  // The bytes after byte 13 are device-specific again and share the deviceOwn label with bytes
  // 0-5.
  if (n > 14 && AnySet(a + 14, n - 14)) out.push_back(deviceOwn + ": " + HexBytes(a + 14, n - 14));
  return out;
}

}  // namespace hart
