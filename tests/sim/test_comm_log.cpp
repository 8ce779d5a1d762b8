// The communication log against the simulated transmitter on virtual time: what the
// engine sent and heard, with the bytes as HART frames them, and why it turned
// frames away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "CommLog.h"
#include "CommLogFormat.h"
#include "Frame.h"
#include "SimEngineFixture.h"

namespace {

using hart::LinkEventKind;
using hart::LogEntry;
using Kind = quillonsim::FaultWhen::Kind;

class CommLogTest : public SimEngineTest {
 protected:
  void SetUp() override {
    SimEngineTest::SetUp();
    journal.SetWallClock([] { return std::int64_t{1765785600000}; });  // 2025-12-15 08:00 UTC
    hart.SetObserver(&journal);
  }
  void TearDown() override { hart.SetObserver(nullptr); }

  std::vector<LogEntry> All() const { return journal.Since(0); }
  static std::vector<std::uint8_t> Bytes(const LogEntry& e) {
    return {e.bytes.begin(), e.bytes.begin() + static_cast<std::ptrdiff_t>(e.keptLength())};
  }
  static std::size_t Count(const std::vector<LogEntry>& v, LinkEventKind kind) {
    return static_cast<std::size_t>(
        std::count_if(v.begin(), v.end(), [kind](const LogEntry& e) { return e.kind == kind; }));
  }

  hart::CCommLog journal{1000};
};

// A slave frame as HART lays it out: delimiter, address, command, byte count, response
// code, field device status, data, checksum that makes the whole frame XOR to zero.
void ExpectAnswerFrame(const LogEntry& e, std::uint8_t command) {
  const auto b = e.bytes;
  const bool longFrame = command != 0;
  const std::size_t a = longFrame ? 5 : 1;
  EXPECT_EQ(b[0], longFrame ? 0x86 : 0x06) << int(command);
  EXPECT_EQ(b[1 + a], command);
  EXPECT_EQ(e.length, b[2 + a] + a + 4u) << int(command);
  EXPECT_EQ(hartframe::XorChecksum(b.data(), e.length), 0) << int(command);
  EXPECT_EQ(e.preambles, 5);
  EXPECT_TRUE(e.hasStatus);
  EXPECT_EQ(e.responseCode, b[3 + a]);
  EXPECT_EQ(e.deviceStatus, b[4 + a]);
}

TEST_F(CommLogTest, GetLogsThreeRequestsAndThreeAnswersWithTheirBytes) {
  MakeLine();
  ASSERT_TRUE(RunBatch({0, 1, 2}));
  const auto v = All();
  ASSERT_EQ(v.size(), 6u);
  ASSERT_EQ(log.writes.size(), 3u);
  const std::uint8_t commands[] = {0, 1, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    const LogEntry& tx = v[2 * i];
    const LogEntry& rx = v[2 * i + 1];
    EXPECT_EQ(tx.kind, LinkEventKind::kSent);
    EXPECT_EQ(rx.kind, LinkEventKind::kAccepted);
    EXPECT_EQ(tx.command, commands[i]);
    EXPECT_EQ(rx.command, commands[i]);
    EXPECT_EQ(tx.attempt, 1);
    // The logged request is what went onto the line, its preambles counted apart.
    std::vector<std::uint8_t> line(tx.preambles, 0xFF);
    const auto bytes = Bytes(tx);
    line.insert(line.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(line, log.writes[i].bytes);
    EXPECT_GE(tx.preambles, 5);
    ExpectAnswerFrame(rx, commands[i]);
    EXPECT_EQ(rx.responseCode, 0);
    EXPECT_EQ(tx.monotonicMs, log.writes[i].at);
    EXPECT_GT(rx.monotonicMs, tx.monotonicMs);
    EXPECT_EQ(rx.sinceRequestMs, rx.monotonicMs - tx.monotonicMs);
    EXPECT_FALSE(rx.failed());
  }
  // Command 0 in the short form from the primary master to polling address 0, built
  // by hand, and the two 0xFF the request ends with.
  EXPECT_EQ(Bytes(v[0]), (std::vector<std::uint8_t>{0x02, 0x80, 0x00, 0x00, 0x82, 0xFF, 0xFF}));
  const std::string line = hart::FormatLogLine(v[3], hart::EnglishText);
  EXPECT_NE(line.find("RX 1 "), std::string::npos) << line;
  EXPECT_NE(line.find("RC 0 Success"), std::string::npos) << line;
  EXPECT_NE(line.find("status: OK"), std::string::npos) << line;
  EXPECT_NE(line.find("[5 FF] 86"), std::string::npos) << line;
}

TEST_F(CommLogTest, SilentDeviceLogsSixTransmissionsAndTheirWindows) {
  quillonsim::LineFaults faults;
  faults.silent.kind = Kind::kAll;
  MakeLine({Steady()}, faults);
  EXPECT_EQ(Run(1), 0);
  const auto v = All();
  ASSERT_EQ(v.size(), 6u);  // nothing heard, nothing but the transmissions
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].kind, LinkEventKind::kSent);
    EXPECT_EQ(v[i].command, 1);
    EXPECT_EQ(v[i].attempt, i + 1);
    EXPECT_EQ(v[i].txWindowMs, 200);
    EXPECT_EQ(v[i].rxWindowMs, 500);
    if (i) EXPECT_GE(v[i].monotonicMs - v[i - 1].monotonicMs, 700u);
  }
  EXPECT_NE(hart::FormatLogLine(v[5], hart::EnglishText).find("attempt 6 | tx 200 ms, rx 500 ms"),
            std::string::npos);
}

TEST_F(CommLogTest, DamagedAnswersAreLoggedAsRejectedWithTheReason) {
  struct Case {
    const char* name;
    void (*set)(quillonsim::LineFaults&);
    FrameReject reason;
    const char* word;
  };
  const Case cases[] = {
      {"bad checksum", [](quillonsim::LineFaults& f) { f.badChecksum = {Kind::kFirst, 1}; },
       FrameReject::kChecksum, "rejected: checksum"},
      {"noise",
       [](quillonsim::LineFaults& f) {
         f.noise = {Kind::kFirst, 1};
         f.noisePattern = {0x12, 0x34, 0x56};
       },
       FrameReject::kNoise, "rejected: noise"},
      {"wrong command", [](quillonsim::LineFaults& f) { f.wrongCommand = {Kind::kFirst, 1}; },
       FrameReject::kWrongCommand, "rejected: wrong command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.Clear();
    quillonsim::LineFaults faults;
    c.set(faults);
    MakeLine({Steady()}, faults);
    EXPECT_EQ(Run(0), 1);  // taken on the second transmission
    const auto v = All();
    const auto bad = std::find_if(v.begin(), v.end(),
                                  [](const LogEntry& e) { return e.kind == LinkEventKind::kRejected; });
    ASSERT_NE(bad, v.end());
    EXPECT_EQ(bad->reason, c.reason);
    EXPECT_EQ(bad->command, 0);
    EXPECT_TRUE(bad->failed());
    EXPECT_NE(hart::LogResult(*bad, hart::EnglishText).find(c.word), std::string::npos)
        << hart::FormatLogLine(*bad, hart::EnglishText);
    if (c.reason == FrameReject::kNoise) {
      EXPECT_EQ(Bytes(*bad), (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
      EXPECT_EQ(Count(v, LinkEventKind::kAccepted), 1u);  // the answer behind the noise is taken
    }
    EXPECT_NE(hart::FormatLogJson(*bad, hart::EnglishText).find("\"result\":\"rejected\""),
              std::string::npos);
  }
}

TEST_F(CommLogTest, AnswerAfterStopIsLoggedAsLate) {
  quillonsim::LineTiming timing;
  timing.turnaroundSeconds = 1.0;  // the answer comes after the response window
  MakeLine({Steady()}, {}, timing);
  hart.StartCommand(target, this, &SimEngineTest::Record, 0);
  loop.AdvanceBy(300);
  hart.Stop();
  loop.AdvanceBy(3000);
  EXPECT_TRUE(done.empty());
  const auto v = All();
  ASSERT_EQ(Count(v, LinkEventKind::kSent), 1u);
  EXPECT_EQ(Count(v, LinkEventKind::kAccepted), 0u);
  ASSERT_GE(Count(v, LinkEventKind::kRejected), 1u);
  for (const LogEntry& e : v) {
    if (e.kind != LinkEventKind::kRejected) continue;
    EXPECT_EQ(e.reason, FrameReject::kLate);
    EXPECT_GT(e.sinceRequestMs, 650u);
    EXPECT_NE(hart::LogWindow(e, hart::EnglishText).find("after the windows"), std::string::npos);
  }
}

// However many preambles the device sends, the answer's entry counts them all and
// lists none: runs shorter and longer than a word, and the answer alone or behind
// noise that leaves fewer bytes ahead of the run than a word holds.
TEST_F(CommLogTest, AnswersCountTheirPreamblesWhateverTheRun) {
  for (const int preambles : {2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 17, 20}) {
    for (const bool noisy : {false, true}) {
      SCOPED_TRACE(testing::Message() << preambles << " preambles" << (noisy ? ", noise first" : ""));
      journal.Clear();
      quillonsim::LineTiming timing;
      timing.preambles = preambles;
      quillonsim::LineFaults faults;
      if (noisy) {
        faults.noise = {Kind::kAll, 1};
        faults.noisePattern = {0x12, 0x34, 0x56};
      }
      MakeLine({Steady()}, faults, timing);
      ASSERT_EQ(Run(0), 1);
      const auto v = All();
      const auto answer = std::find_if(
          v.begin(), v.end(), [](const LogEntry& e) { return e.kind == LinkEventKind::kAccepted; });
      ASSERT_NE(answer, v.end());
      EXPECT_EQ(answer->preambles, preambles);
      EXPECT_EQ(answer->bytes[0], 0x06);  // the delimiter: no preamble listed
      EXPECT_EQ(hartframe::XorChecksum(answer->bytes.data(), answer->length), 0);
    }
  }
}

TEST(CommLogRing, KeepsTheNewestEntriesWhenFull) {
  hart::CCommLog ring(4);
  const std::uint8_t byte = 0x42;
  for (int i = 1; i <= 10; ++i) {
    hart::LinkEvent e;
    e.monotonicMs = static_cast<std::uint64_t>(i);
    e.bytes = &byte;
    e.frame = hart::LinkFrame{LinkEventKind::kSent, FrameReject::kChecksum, 0, 1}.Word();
    ring.OnLinkEvent(e);
  }
  EXPECT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring.lastSequence(), 10u);
  auto v = ring.Since(0);
  ASSERT_EQ(v.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(v[i].monotonicMs, 7 + i);
  v = ring.Since(8);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].sequence, 9u);
  ring.Clear();
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_TRUE(ring.Since(0).empty());
  EXPECT_EQ(hart::CCommLog().capacity(), 100000u);
}

// The bytes of an entry as the ring stores them: byte i of entry `n` is n + 7i, so an
// entry read with another's bytes, or cut, shows.
std::vector<std::uint8_t> PatternBytes(std::uint64_t n, std::size_t length) {
  std::vector<std::uint8_t> b(length);
  for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(n + 7 * i);
  return b;
}

// Everything about entry `n` follows from n, so a reader can check what it got.
hart::LinkEvent PatternEvent(std::uint64_t n, const std::vector<std::uint8_t>& bytes) {
  hart::LinkEvent e;
  const auto kind = static_cast<LinkEventKind>(n % 3);
  e.frame =
      hart::LinkFrame{
          kind, kind == LinkEventKind::kRejected ? FrameReject::kNoise : FrameReject::kChecksum,
          static_cast<std::uint16_t>(n % 21), static_cast<std::uint32_t>(bytes.size())}
          .Word();
  e.monotonicMs = 1000 + n;
  e.request =
      hart::LinkRequest{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(1 + n % 6),
                        static_cast<std::uint16_t>(n % 600), static_cast<std::uint16_t>(n % 700)}
          .Word();
  e.sinceRequestMs = n * 3;
  e.bytes = bytes.data();
  return e;
}

void ExpectPatternEntry(const LogEntry& e, std::size_t length) {
  const std::uint64_t n = e.sequence;
  EXPECT_EQ(e.monotonicMs, 1000 + n);
  EXPECT_EQ(e.kind, static_cast<LinkEventKind>(n % 3));
  EXPECT_EQ(e.command, static_cast<std::uint8_t>(n));
  EXPECT_EQ(e.attempt, 1 + n % 6);
  EXPECT_EQ(e.txWindowMs, n % 600);
  EXPECT_EQ(e.rxWindowMs, n % 700);
  EXPECT_EQ(e.sinceRequestMs, n * 3);
  EXPECT_EQ(e.preambles, n % 21);
  ASSERT_EQ(e.length, length);
  const auto want = PatternBytes(n, std::min(length, LogEntry::kMaxBytes));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), e.bytes.begin())) << "entry " << n;
}

// Entries of every length, short and long, the ring's byte store wrapping many times:
// the newest ones always read back whole, and a frame longer than the longest keeps
// its first bytes and its length.
TEST(CommLogRing, BytesOfEveryLengthSurviveTheWrap) {
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 19, 23, 63, 64, 200, 263, 264, 265, 300};
  hart::CCommLog ring(5);
  for (std::uint64_t n = 1; n <= 200; ++n) {
    const std::size_t length = lengths[n % std::size(lengths)];
    const auto bytes = PatternBytes(n, length);
    ring.OnLinkEvent(PatternEvent(n, bytes));
    const auto v = ring.Since(0);
    ASSERT_EQ(v.size(), std::min<std::uint64_t>(n, 5));
    for (const LogEntry& e : v) ExpectPatternEntry(e, lengths[e.sequence % std::size(lengths)]);
  }
}

// A reader on another thread while the ring wraps under it, again and again: what it
// is given is whole, never part of one entry and part of the one recorded over it,
// and comes in order.
TEST(CommLogRing, ReaderNeverSeesAnEntryBeingOverwritten) {
  const std::size_t lengths[] = {3, 19, 28, 45, 264};
  // The pattern of entry n depends on n modulo 256 only.
  std::vector<std::vector<std::uint8_t>> patterns;
  for (std::uint64_t n = 0; n < 256; ++n) patterns.push_back(PatternBytes(n, LogEntry::kMaxBytes));
  hart::CCommLog ring(4);
  constexpr int kReads = 5000;
  std::atomic<int> reads{0};
  std::uint64_t written = 0;
  std::thread writer([&] {
    while (reads.load() < kReads) {
      ++written;
      hart::LinkEvent e = PatternEvent(written, patterns[written % 256]);
      auto frame = hart::LinkFrame::FromWord(e.frame);
      frame.length = static_cast<std::uint32_t>(lengths[written % 5]);
      e.frame = frame.Word();
      ring.OnLinkEvent(e);
    }
  });
  while (ring.lastSequence() == 0) std::this_thread::yield();
  std::size_t seen = 0;
  for (; reads.load() < kReads && !testing::Test::HasFailure(); ++reads) {
    std::uint64_t previous = 0;
    for (const LogEntry& e : ring.Since(0)) {
      EXPECT_GT(e.sequence, previous);
      previous = e.sequence;
      ExpectPatternEntry(e, lengths[e.sequence % 5]);
      ++seen;
    }
  }
  reads.store(kReads);
  writer.join();
  EXPECT_EQ(ring.lastSequence(), written);
  EXPECT_GT(seen, 0u);
}

TEST(CommLogFormat, CsvAndJsonCarryTheSameEntry) {
  LogEntry e{};
  e.wallMs = 1765785600123;
  e.monotonicMs = 4321;
  e.kind = LinkEventKind::kAccepted;
  e.command = 35;
  e.responseCode = 9;
  e.deviceStatus = 0x41;
  e.hasStatus = true;
  e.preambles = 5;
  e.length = 3;
  e.bytes[0] = 0x86;
  e.bytes[1] = 0x1A;
  e.bytes[2] = 0x22;
  const std::string csv = hart::FormatLogCsv(e, hart::EnglishText);
  EXPECT_EQ(csv.rfind("2025-12-15 08:00:00.123,4321,RX,35,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",86 1A 22"), std::string::npos);
  // A text with a comma is quoted, so every row has the header's columns.
  const auto columns = [](const std::string& s) {
    int n = 1;
    bool quoted = false;
    for (char ch : s) {
      if (ch == '"') quoted = !quoted;
      if (ch == ',' && !quoted) ++n;
    }
    return n;
  };
  EXPECT_EQ(columns(csv), columns(hart::LogCsvHeader()));
  const std::string json = hart::FormatLogJson(e, hart::EnglishText);
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');
  EXPECT_NE(json.find("\"response_code\":9"), std::string::npos) << json;
  EXPECT_NE(json.find("\"device_status\":65"), std::string::npos);
}

}  // namespace
