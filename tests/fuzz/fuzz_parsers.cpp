// Every parser on answers of any length in either frame form, from the asked
// address or another: the frame around the fuzzed body is well made (preambles,
// check byte), so the checks behind the frame are what is exercised. Checks that an
// answer is taken only when it fits (FuzzOracle.h), and that fields the frame does
// not hold keep their values.
//
// Input: [command index] [flags: bit 0 short form, bit 1 other address, bit 2 byte
// count as given instead of the body's length, bit 3 the device known as HART 7]
// [byte count] [response code] [body...].
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceStatus.h"
#include "EnginePeer.h"
#include "FakeLink.h"
#include "FuzzOracle.h"
#include "HartProtocol.h"
#include "VirtualEventLoop.h"

namespace {

void Ignore(void*, int, std::uint8_t) {}

bool Same(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const fuzzoracle::Answer& answer = fuzzoracle::kAnswers[data[0] % fuzzoracle::kAnswerCount];
  const std::uint8_t flags = data[1];
  const std::vector<std::uint8_t> body(data + 4, data + std::min<std::size_t>(size, 4 + 255));

  CVirtualEventLoop loop;
  LineLog log;
  CFakeLinkFactory links(loop, log);
  CHartProtocol hart(loop, &links);
  const CHartProtocolPeer peer(hart);
  hart.OpenPort(1);
  const hart::Target target = hart::Target::Long(5, {0xA6, 0x08, 0x01, 0x02, 0x03});
  hart.record.longAddress = *target.longAddress;
  // Values no answer of the right length leaves as they are.
  hart.record.pv = 123.5f;
  hart.record.damping = 7.25f;
  hart.record.lowerRangeValue = -9.5f;
  hart.record.sensor2Offset = 3.75f;
  hart.record.dateYear = 1999;
  if (flags & 8) hart.record.universalRevision = 7;
  const DeviceRecord before = hart.record;

  const bool shortForm = flags & 1;
  const bool hart7 = flags & 8;
  const bool otherAddress = flags & 2;
  std::vector<std::uint8_t> line(2, 0xFF);
  line.push_back(shortForm ? 0x06 : 0x86);
  if (shortForm) {
    line.push_back(static_cast<std::uint8_t>(0x80 | (otherAddress ? 6 : 5)));
  } else {
    line.insert(line.end(), {0xA6, 0x08, 0x01, 0x02, static_cast<std::uint8_t>(otherAddress ? 4 : 3)});
  }
  line.push_back(answer.command);
  const std::size_t count = (flags & 4) ? data[2] : std::min<std::size_t>(body.size() + 2, 255);
  line.push_back(static_cast<std::uint8_t>(count));
  line.push_back(data[3]);
  line.push_back(0x00);
  line.insert(line.end(), body.begin(), body.end());
  std::uint8_t x = 0;
  for (std::size_t i = 2; i < line.size(); ++i) x ^= line[i];
  line.push_back(x);

  hart.StartCommand(target, fuzzoracle::RequestFor(answer.command),
                    [](int ok, std::uint8_t command) { Ignore(nullptr, ok, command); });
  hart.OnBytesReceived(line.data(), static_cast<unsigned>(line.size()));
  loop.RunPosted();

  if (peer.responseValid() == 1) {
    const std::array<std::uint8_t, 5> asked =
        answer.command == 0 ? std::array<std::uint8_t, 5>{5, 0, 0, 0, 0}
                            : std::array<std::uint8_t, 5>{0xA6, 0x08, 0x01, 0x02, 0x03};
    fuzzoracle::CheckDoneFrom(peer.responseFrame().data(), peer.responseFrame().size(), answer, asked);
    // Data bytes the frame held; fields beyond them keep their values.
    const std::size_t held = peer.responseByteCount() - 2;
    const DeviceRecord& r = hart.record;
    if (answer.command == 1 && held < 5) fuzzoracle::Check(Same(r.pv, before.pv), "1: pv beyond the frame");
    if (answer.command == 15 && held < 15)
      fuzzoracle::Check(Same(r.damping, before.damping), "15: damping beyond the frame");
    if (answer.command == 15 && held < 11)
      fuzzoracle::Check(Same(r.lowerRangeValue, before.lowerRangeValue), "15: range beyond the frame");
    if (answer.command == 146 && held < 12)
      fuzzoracle::Check(Same(r.sensor2Offset, before.sensor2Offset), "146: offset beyond the frame");
    if (answer.command == 13 && held < 21)
      fuzzoracle::Check(r.dateYear == before.dateYear, "13: date beyond the frame");
    if (answer.command == 0 && held < 12)
      fuzzoracle::Check(r.longAddress == before.longAddress, "0: address from a short identity");
    const std::uint8_t* d = peer.responseFrame().data() + 10;  // long form's data
    if (answer.command == 0 && held >= 22 && body[4] >= 7)
      fuzzoracle::Check(r.manufacturerId == ((body[17] << 8) | body[18]), "0: HART 7 maker");
    if (answer.command == 0 && held >= 12 && (body[4] < 7 || held < 22))
      fuzzoracle::Check(r.manufacturerId == body[1], "0: maker from byte 1");
    // A warning's answer may be short; one carried out plainly holds one to four.
    if (answer.command == 3 && data[3] == 0)
      fuzzoracle::Check(held >= 9 && held <= 24 && r.dynamicCount == (held - 4) / 5,
                        "3: one to four variables");
    if (answer.command == 6 && data[3] == 0)
      fuzzoracle::Check(held == (hart7 ? 2u : 1u), "6: the revision's form");
    if (answer.command == 9)
      fuzzoracle::Check(r.deviceVariableCount <= 8 &&
                            r.deviceVariableCount == std::min<std::size_t>((held - 1) / 8, 8),
                        "9: slots");
    if (answer.command == 20 || answer.command == 22)
      fuzzoracle::Check(r.longTag.size() <= 64, "20: long tag of 32 Latin-1 characters");
    if (answer.command == 48) {
      fuzzoracle::Check(held >= 1 && r.additionalStatusLength == std::min<std::size_t>(held, 25),
                        "48: status bytes");
      fuzzoracle::Check(std::memcmp(r.additionalStatus.data(), d, r.additionalStatusLength) == 0,
                        "48: bytes as sent");
      for (const std::string& line : hart::AdditionalStatusLines(
               r, [](const char*, const char* english) { return std::string(english); }))
        fuzzoracle::Check(!line.empty(), "48: an empty line");
    }
  } else if (peer.accepting() == 1) {
    // Nothing taken: the record is untouched.
    fuzzoracle::Check(hart.record.longAddress == before.longAddress && Same(hart.record.pv, before.pv),
                      "record changed without an answer");
  }
  return 0;
}
