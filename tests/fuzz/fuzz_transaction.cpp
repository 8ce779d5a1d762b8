// The whole transaction on virtual time, fed a fuzzed line: any bytes in any chunks
// at any moments, over all six attempts. Checks that the command completes exactly
// once, and only from a frame that answers it (FuzzOracle.h). The communication log
// records the line meanwhile, in a ring small enough to wrap: a request it gives back
// starts with a master's delimiter, an answer it took is a whole frame with its
// checksum, and there is one transmission per request sent. And the other way round:
// the answer asked for, cut into any pieces, is taken.
//
// Input: [command index] [polling address, manufacturer bits] then chunks of
// [delay in 4 ms steps] [length] [bytes...].
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "CommLog.h"
#include "EnginePeer.h"
#include "FakeLink.h"
#include "Frame.h"
#include "FuzzOracle.h"
#include "HartProtocol.h"
#include "VirtualEventLoop.h"

namespace {

struct Done {
  int count = 0;
  int ok = -1;
};

void OnDone(void* context, int ok, std::uint8_t) {
  auto* d = static_cast<Done*>(context);
  ++d->count;
  d->ok = ok;
}

// Liveness: a receive path that turned everything away would pass every check above.
// The answer the command asked for, laid out here from the frame layout (preambles,
// delimiter, the address asked with the primary master's bit, command, count, response
// code 0, device status, data, check byte), reaches a fresh engine in pieces cut where
// the input says: it must be taken, on the first transmission.
void CheckLiveness(const std::uint8_t* data, std::size_t size, const fuzzoracle::Answer& answer,
                   std::uint8_t pollingAddress, const std::array<std::uint8_t, 5>& longAddress) {
  CVirtualEventLoop loop;
  LineLog log;
  CFakeLinkFactory links(loop, log);
  CHartProtocol hart(loop, &links);
  hart.OpenPort(1);
  const hart::Target target = hart::Target::Long(pollingAddress, longAddress);
  const bool longForm = answer.command != 0;
  // An answer whose length varies gets the shortest HART publishes for a carried-out one.
  const int count = fuzzoracle::ShortestAnswer(answer);
  std::vector<std::uint8_t> line(2 + data[1] % 19, 0xFF);
  const std::size_t start = line.size();
  line.push_back(longForm ? 0x86 : 0x06);
  if (longForm) {
    line.push_back(static_cast<std::uint8_t>(0x80 | longAddress[0]));
    line.insert(line.end(), longAddress.begin() + 1, longAddress.end());
  } else {
    line.push_back(static_cast<std::uint8_t>(0x80 | pollingAddress));
  }
  line.push_back(answer.command);
  line.push_back(static_cast<std::uint8_t>(count));
  line.push_back(0x00);  // response code: carried out
  line.push_back(data[size - 1] & 0x3F);  // device status
  // Data without preamble bytes: a frame nested in the data could be taken in place of
  // the answer still arriving, which this check does not judge.
  for (int i = 2; i < count; ++i) {
    const std::uint8_t b = data[static_cast<std::size_t>(i) % size];
    line.push_back(b == 0xFF ? 0x7F : b);
  }
  std::uint8_t check = 0;
  for (std::size_t i = start; i < line.size(); ++i) check ^= line[i];
  line.push_back(check);

  Done done;
  hart.StartCommand(target, fuzzoracle::RequestFor(answer.command),
                    [&done](int ok, std::uint8_t command) { OnDone(&done, ok, command); });
  std::size_t k = 0;
  for (std::size_t at = 0; at < line.size(); ++k) {
    const std::size_t n = std::min<std::size_t>(1 + data[(k + 2) % size] % 16, line.size() - at);
    hart.OnBytesReceived(line.data() + at, static_cast<unsigned>(n));
    loop.RunPosted();
    at += n;
  }
  loop.AdvanceBy(20000);
  fuzzoracle::Check(done.count == 1 && done.ok == 1, "a valid answer was not taken");
  fuzzoracle::Check(hart.lastOutcome().transmissions == 1, "a valid answer was not taken at once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const fuzzoracle::Answer& answer = fuzzoracle::kAnswers[data[0] % fuzzoracle::kAnswerCount];
  CVirtualEventLoop loop;
  LineLog log;
  CFakeLinkFactory links(loop, log);
  CHartProtocol hart(loop, &links);
  const CHartProtocolPeer peer(hart);
  hart::CCommLog journal(16);
  int sent = 0;
  journal.SetSink([&sent](const hart::LogEntry& e) {
    if (e.kind == hart::LinkEventKind::kSent) {
      ++sent;
      fuzzoracle::Check(e.length > 0 && (e.bytes[0] == 0x02 || e.bytes[0] == 0x82),
                        "logged request without its delimiter");
    }
    if (e.kind == hart::LinkEventKind::kAccepted)
      fuzzoracle::Check(e.length <= hart::LogEntry::kMaxBytes && e.preambles >= 2 &&
                            (e.bytes[0] == 0x06 || e.bytes[0] == 0x86) &&
                            hartframe::XorChecksum(e.bytes.data(), e.length) == 0,
                        "logged answer is not the frame taken");
  });
  hart.SetObserver(&journal);
  hart.OpenPort(1);
  const hart::Target target = hart::Target::Long(
      static_cast<std::uint8_t>(data[1] & 0x0F),
      {static_cast<std::uint8_t>(0x80 | (data[1] >> 4)), 0x08, 0x01, 0x02, 0x03});
  const std::array<std::uint8_t, 5> asked =
      answer.command == 0 ? std::array<std::uint8_t, 5>{target.pollingAddress, 0, 0, 0, 0}
                          : *target.longAddress;

  // The chunks, each handed over at its moment as the receive thread would.
  std::uint64_t at = 0;
  std::size_t i = 2;
  while (i + 2 <= size) {
    at += static_cast<std::uint64_t>(data[i]) * 4;
    std::size_t n = data[i + 1];
    i += 2;
    if (n > size - i) n = size - i;
    std::vector<std::uint8_t> chunk(data + i, data + i + n);
    i += n;
    loop.StartTimer(static_cast<int>(at), [&hart, &loop, chunk] {
      hart.OnBytesReceived(chunk.data(), static_cast<unsigned>(chunk.size()));
      loop.RunPosted();
    });
  }

  Done done;
  hart.StartCommand(target, fuzzoracle::RequestFor(answer.command),
                    [&done](int ok, std::uint8_t command) { OnDone(&done, ok, command); });
  loop.AdvanceBy(at + 20000);
  fuzzoracle::Check(done.count == 1, "the command did not complete exactly once");
  const CommandOutcome& o = hart.lastOutcome();
  fuzzoracle::Check(o.transmissions >= 1 && o.transmissions <= 6, "transmissions out of 1..6");
  fuzzoracle::Check(static_cast<int>(log.writes.size()) == o.transmissions,
                    "writes and transmissions differ");
  fuzzoracle::Check(sent == o.transmissions, "the log's transmissions and the engine's differ");
  if (done.ok == 1) {
    fuzzoracle::CheckDoneFrom(peer.responseFrame().data(), peer.responseFrame().size(), answer, asked);
  }
  // A refusal stops the sending: the attempt that brought it was the last.
  if (o.result == CommandResult::kRefused)
    fuzzoracle::Check(!fuzzoracle::IsWarning(o.responseCode) && o.responseCode != 0 &&
                          o.responseCode != 32 && (o.responseCode & 0x80) == 0,
                      "refused on a code that is no refusal");
  // QUILLON_FUZZ_VERBOSE=1: one line per input, to see what a corpus reaches.
  static const bool verbose = std::getenv("QUILLON_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    std::printf("command %u result %d code %u transmissions %d\n", answer.command,
                static_cast<int>(o.result), o.responseCode, o.transmissions);
  // A master's request never carries the burst-mode bit.
  fuzzoracle::Check((hart.record.longAddress[0] & 0x40) == 0, "long address with the burst bit");
  hart.SetObserver(nullptr);
  CheckLiveness(data, size, answer, target.pollingAddress, *target.longAddress);
  return 0;
}
