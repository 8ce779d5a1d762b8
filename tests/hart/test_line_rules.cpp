// What a master on a shared HART loop must take as its answer and how it words what
// the device said, against frames laid out by hand.
#include <gtest/gtest.h>

#include "BatchRunner.h"
#include "EngineFixture.h"
#include "HandFrames.h"
#include "OutcomeText.h"

namespace {

using namespace handframes;

// These tests address kLong. AnswerAlways replies to each write with the same bytes 60 ms later.
class LineRules : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    target.longAddress = kLong;
  }
  // Every transmission is answered with `line` after 60 ms.
  void AnswerAlways(const Bytes& line) {
    AnswerWrites(60, [line](const Bytes&) { return line; });
  }
  void RunToEnd() {
    loop.AdvanceUntil([this] { return !done.empty(); }, 60000);
  }
};

// An answer carrying the handheld's address 0x26 (bit 7 clear), or a burst frame with delimiter
// 0x81, is not ours. It draws six transmissions and ends as kNoAnswer. When our answer follows
// either in the same reply, it is taken at the first transmission. An answer addressed 0xE6 from a
// device in burst mode still counts.
TEST_F(LineRules, OnlyAnswersToThePrimaryMasterAreTaken) {
  struct Case {
    const char* name;
    Bytes line;
    CommandResult result;
    int transmissions;
  };
  const Bytes toHandheld = LongAnswer(1, 0, kPv25, 5, 0x26);
  const Bytes burst = Cat({Ff(5), Checked({0x81, 0xE6, 0x08, 0x01, 0x02, 0x03, 0x01, 0x07, 0x00,
                                           0x00, 0x20, 0x41, 0xC8, 0x00, 0x00})});
  const Case cases[] = {
      {"answer to the secondary master", toHandheld, CommandResult::kNoAnswer, 6},
      {"burst frame", burst, CommandResult::kNoAnswer, 6},
      {"handheld's answer, then ours", Cat({toHandheld, LongAnswer(1, 0, kPv25)}),
       CommandResult::kOk, 1},
      {"burst frame, then ours", Cat({burst, LongAnswer(1, 0, kPv25)}), CommandResult::kOk, 1},
      {"ours from a device in burst mode", LongAnswer(1, 0, kPv25, 5, 0xE6), CommandResult::kOk, 1},
  };
  for (const Case& c : cases) {
    done.clear();
    // Resetting pv stops an earlier case's success from hiding a failure.
    hart.record.pv = 0.0f;
    AnswerAlways(c.line);
    // Writes pile up across cases, so each case counts from before.
    const std::size_t before = log.writes.size();
    Start(1);
    RunToEnd();
    ASSERT_EQ(done.size(), 1u) << c.name;
    EXPECT_EQ(hart.lastOutcome().result, c.result) << c.name;
    EXPECT_EQ(static_cast<int>(log.writes.size() - before), c.transmissions) << c.name;
    EXPECT_EQ(hart.record.pv, c.result == CommandResult::kOk ? 25.0f : 0.0f) << c.name;
  }
}

// Code 32 (busy), 0x88 and 0xC0 each use all six transmissions, yet the device answered. The
// message must name command 42, contain the expected words in any case, and never say "did not
// answer".
TEST_F(LineRules, ADeviceThatAnsweredIsNotCalledSilent) {
  struct Case {
    std::uint8_t code;
    CommandResult result;
    const char* words;  // in the English message
  };
  const Case cases[] = {
      {32, CommandResult::kBusy, "answered busy"},
      {0x88, CommandResult::kDamagedRequests, "damaged"},
      {0xC0, CommandResult::kDamagedRequests, "check the modem and the line"},
  };
  for (const Case& c : cases) {
    done.clear();
    AnswerAlways(LongAnswer(42, c.code, {}));
    const std::size_t before = log.writes.size();
    Start(42);
    RunToEnd();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].ok, 0);
    EXPECT_EQ(hart.lastOutcome().result, c.result) << int{c.code};
    EXPECT_EQ(log.writes.size() - before, 6u) << int{c.code};
    const std::string text = hart::FailureMessage(hart.lastOutcome(), hart::EnglishText);
    std::string lower = text;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find(c.words), std::string::npos) << text;
    EXPECT_NE(text.find("command 42"), std::string::npos) << text;
    EXPECT_EQ(text.find("did not answer"), std::string::npos) << text;
  }
  // Busy at first, then silent: it did answer, busy.
  done.clear();
  // Busy on the first transmission and silent after that still ends as kBusy.
  int n = 0;
  AnswerWrites(60, [&n](const Bytes&) { return n++ == 0 ? LongAnswer(42, 32, {}) : Bytes{}; });
  Start(42);
  RunToEnd();
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kBusy);
  // Never a word: silent.
  done.clear();
  // No answer at all gives kNoAnswer and the "did not answer" wording.
  log.onWrite = nullptr;
  Start(42);
  RunToEnd();
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kNoAnswer);
  EXPECT_NE(hart::FailureMessage(hart.lastOutcome(), hart::EnglishText).find("did not answer"),
            std::string::npos);
}

// A command 0 refusal with only code and status (count 2, code 64) ends as kRefused after one
// write.
TEST_F(LineRules, Command0RefusedWithTheStatusBytesAloneIsARefusalAtOnce) {
  target.pollingAddress = 0;
  // 06, address 0x80 (primary master, polling address 0), command 0, count 2, code 64.
  AnswerAlways(Cat({Ff(5), Checked({0x06, 0x80, 0x00, 0x02, 0x40, 0x00})}));
  Start(0);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kRefused);
  EXPECT_EQ(hart.lastOutcome().responseCode, 64);
  EXPECT_EQ(log.writes.size(), 1u);
}

// Write tag, descriptor and date (18) answered with delayed responses: the same
// request goes again until the device tells the outcome.
TEST_F(LineRules, DelayedResponsesAreAskedAgainWithTheIdenticalRequest) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> codes;  // one answer per transmission; 0 carried out
    CommandResult result;
  };
  const Bytes tagData(21, 0x00);
  // In these codes, 33, 34 and 36 ask for the request again, 0 means carried out, and 35 ends it
  // as dropped.
  const Case cases[] = {
      {"initiated, running twice, done", {33, 34, 34, 0}, CommandResult::kOk},
      {"another master's request first", {36, 36, 0}, CommandResult::kOk},
      {"initiated, then dropped", {33, 35}, CommandResult::kDropped},
      {"busy, initiated, done", {32, 33, 0}, CommandResult::kOk},
  };
  for (const Case& c : cases) {
    done.clear();
    std::size_t n = 0;
    AnswerWrites(60, [&](const Bytes&) {
      // std::min repeats the last code for any extra transmission. For example, {33, 35} answers
      // 33 first and 35 after that.
      const std::uint8_t code = c.codes[std::min(n++, c.codes.size() - 1)];
      return LongAnswer(18, code, code == 0 ? tagData : Bytes{});
    });
    std::vector<std::pair<int, std::uint64_t>> waits;
    // The runner calls waiting for each delayed answer, with step index 0 and the time elapsed so
    // far.
    hart::CBatchRunner runner(&hart);
    runner.SetTarget(target);
    hart::BatchHandlers h;
    h.waiting = [&](std::size_t index, std::uint8_t code, std::uint64_t elapsed) {
      EXPECT_EQ(index, 0u);
      waits.push_back({code, elapsed});
    };
    bool ended = false;
    h.done = [&](const hart::BatchStep&) { ended = true; };
    h.failed = [&](const hart::BatchStep&) { ended = true; };
    const std::size_t before = log.writes.size();
    const hart::Request batch[] = {hart::Request::WriteTagDescriptorDate("TT-1", "", 2024, 6, 1)};
    ASSERT_TRUE(runner.Start(batch, h));
    loop.AdvanceUntil([&] { return ended; }, 60000);
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(hart.lastOutcome().result, c.result) << c.name;
    // One transmission per listed code, each byte-identical to the first.
    EXPECT_EQ(log.writes.size() - before, c.codes.size()) << c.name;
    for (std::size_t i = before + 1; i < log.writes.size(); ++i)
      EXPECT_EQ(log.writes[i].bytes, log.writes[before].bytes) << c.name << " identical request";
    std::size_t delayedAnswers = 0;
    // Busy (32) is not a delayed response, so {32, 33, 0} gives one wait. The elapsed times must
    // strictly grow.
    for (std::uint8_t code : c.codes) delayedAnswers += code == 33 || code == 34 || code == 36;
    EXPECT_EQ(waits.size(), delayedAnswers) << c.name;
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_GT(waits[i].second, waits[i - 1].second);
    if (c.result == CommandResult::kDropped)
      EXPECT_NE(hart::FailureMessage(hart.lastOutcome(), hart::EnglishText).find("dropped"),
                std::string::npos);
  }
}

// A device that answers 34 forever is given up as kDelayedTimeout. This happens no earlier than
// kDelayedLimitMs and at most 3000 ms after it. More than ten requests go out, none closer
// together than kDelayedPollMs.
TEST_F(LineRules, ADeviceForeverRunningIsGivenUpWithinTheLimit) {
  AnswerWrites(60, [](const Bytes&) { return LongAnswer(18, 34, {}); });
  Start(hart::Request::WriteTagDescriptorDate("TT-1", "", 2024, 6, 1));
  loop.AdvanceUntil([this] { return !done.empty(); }, 120000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kDelayedTimeout);
  EXPECT_GE(done[0].at, static_cast<std::uint64_t>(CHartProtocol::kDelayedLimitMs));
  // At most one more exchange past the limit.
  EXPECT_LE(done[0].at, static_cast<std::uint64_t>(CHartProtocol::kDelayedLimitMs) + 3000);
  // Asked again about every poll period, never faster.
  EXPECT_GT(log.writes.size(), 10u);
  for (std::size_t i = 1; i < log.writes.size(); ++i)
    EXPECT_GE(log.writes[i].at - log.writes[i - 1].at,
              static_cast<std::uint64_t>(CHartProtocol::kDelayedPollMs));
  const std::string text = hart::FailureMessage(hart.lastOutcome(), hart::EnglishText);
  EXPECT_NE(text.find("still working"), std::string::npos) << text;
}

// The bytes of `line` as a 1200-baud line delivers them: one every character time
// (11 bits), the first at `startMs`.
void DeliverAtLineSpeed(CVirtualEventLoop& loop, CHartProtocol& hart, const Bytes& line,
                        std::uint64_t startMs) {
  // Byte i is due at startMs + i × 11000 / 1200 with integer division: +0, +9, +18, +27 ms, and so
  // on.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::uint64_t at = startMs + i * 11000 / 1200;
    const std::uint8_t b = line[i];
    // The byte is captured by value and delivered alone, and posted work runs straight after, as
    // it would for a real read.
    loop.StartTimer(static_cast<int>(at - loop.NowMs()), [&hart, &loop, b] {
      hart.OnBytesReceived(&b, 1);
      loop.RunPosted();
    });
  }
}

// Turnaround is counted from 200 ms after the write, when the modem is released. The engine must
// take the whole answer, even one ending past the 700 ms window, without a resend.
TEST_F(LineRules, ASlowDeviceWithManyPreamblesIsTakenWhole) {
  struct Case {
    int turnaroundMs;  // from the end of the request (the modem released at 200 ms)
    int preambles;
  };
  // Up to the slave time-out, with up to twenty preambles: the answer of the last
  // case ends about 790 ms after the request went out, past the 700 ms window.
  const Case cases[] = {{20, 5},
                        {150, 20},
                        {CHartProtocol::kSlaveTimeOutMs, 5},
                        {CHartProtocol::kSlaveTimeOutMs, 20}};
  for (const Case& c : cases) {
    done.clear();
    hart.record.pv = 0.0f;
    log.onWrite = [this, c](const Bytes&) {
      DeliverAtLineSpeed(loop, hart, LongAnswer(1, 0, kPv25, c.preambles),
                         loop.NowMs() + 200 + static_cast<std::uint64_t>(c.turnaroundMs));
    };
    const std::size_t before = log.writes.size();
    Start(1);
    const std::uint64_t sent = log.writes.back().at;
    RunToEnd();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].ok, 1) << c.turnaroundMs << "/" << c.preambles;
    EXPECT_EQ(log.writes.size() - before, 1u) << c.turnaroundMs << "/" << c.preambles;
    EXPECT_EQ(hart.record.pv, 25.0f);
    // Done with the check byte: 16 frame bytes after the preambles.
    const std::uint64_t last = sent + 200 + static_cast<std::uint64_t>(c.turnaroundMs) +
                               static_cast<std::uint64_t>(c.preambles + 15) * 11000 / 1200;
    // The last byte's index is preambles + 15, since the frame has 16 bytes. With 150 ms and 20
    // preambles: 35 × 11000 / 1200 = 320, so completion is at sent + 670.
    EXPECT_EQ(done[0].at, last) << c.turnaroundMs << "/" << c.preambles;
  }
}

// A batch of command 1 then command 2, each answered 250 ms after its write.
TEST_F(LineRules, NextRequestLeavesTheOtherMasterItsTurnAfterOurAnswer) {
  AnswerWrites(250, [](const Bytes& request) {
    return request[16] == 1 ? LongAnswer(1, 0, kPv25)
                            : LongAnswer(2, 0, {0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0});
  });
  hart::CBatchRunner runner(&hart);
  runner.SetTarget(target);
  bool ended = false;
  hart::BatchHandlers h;
  h.done = [&](const hart::BatchStep&) { ended = true; };
  const std::uint8_t batch[] = {1, 2};
  ASSERT_TRUE(runner.Start(batch, 2, h));
  loop.AdvanceUntil([&] { return ended; }, 10000);
  ASSERT_TRUE(ended);
  ASSERT_EQ(log.writes.size(), 2u);
  // The second write waits kLinkGrantMs past the first answer, leaving the other master its turn.
  EXPECT_EQ(log.writes[1].at, 250u + CHartProtocol::kLinkGrantMs);
  EXPECT_EQ(loop.NowMs(), log.writes[1].at + 250) << "the batch ends with the last answer";
}

// Each case gets its own loop, link log and engine, so traffic heard in one case does not carry
// over. The command starts at 1000, and the first write and the first RTS edge must both come at
// keyedAt.
TEST_F(LineRules, TheModemIsKeyedOnlyWhenTheLoopIsFree) {
  const Bytes burst = Cat({Ff(8), Checked({0x81, 0xE6, 0x08, 0x01, 0x02, 0x03, 0x01, 0x07, 0x00,
                                           0x00, 0x20, 0x41, 0xC8, 0x00, 0x00})});
  // The handheld (secondary master, bit 7 clear) asks the device for command 1, and
  // the device answers it.
  const Bytes handheldAsks =
      Cat({Ff(5), Checked({0x82, 0x26, 0x08, 0x01, 0x02, 0x03, 0x01, 0x00})});
  const Bytes deviceAnswersIt = LongAnswer(1, 0, kPv25, 5, 0x26);
  struct Case {
    const char* name;
    std::vector<Bytes> heard;  // in order, 100 ms apart, the last at 1000 ms
    std::uint64_t keyedAt;
  };
  const Case cases[] = {
      {"nothing heard", {}, 1000},
      {"after a burst frame: at once", {burst}, 1000 + CHartProtocol::kHoldMs},
      {"the handheld's request: its answer is waited for",
       {handheldAsks},
       1000 + CHartProtocol::kQuietPrimaryMs},
      {"the handheld's exchange has ended: at once",
       {handheldAsks, deviceAnswersIt},
       1000 + CHartProtocol::kHoldMs},
      {"noise: the loop must be quiet first",
       {{0x13, 0x57, 0x9B}},
       1000 + CHartProtocol::kQuietPrimaryMs},
  };
  for (const Case& c : cases) {
    CVirtualEventLoop vloop;
    LineLog vlog;
    CFakeLinkFactory vlinks(vloop, vlog);
    CHartProtocol engine(vloop, &vlinks);
    ASSERT_EQ(engine.OpenPort(1), 1);

    // Heard frames are 100 ms apart and the last lands at 1000, so two frames arrive at 900 and
    // 1000.
    const std::uint64_t first = 1000 - 100 * (c.heard.empty() ? 0 : c.heard.size() - 1);
    for (std::size_t i = 0; i < c.heard.size(); ++i) {
      vloop.AdvanceTo(first + 100 * i);
      engine.OnBytesReceived(c.heard[i].data(), static_cast<unsigned>(c.heard[i].size()));
    }
    vloop.AdvanceTo(1000);
    engine.StartCommand(hart::Target::Long(0, kLong), 1, [](int, std::uint8_t) {});
    vloop.AdvanceBy(1000);
    ASSERT_FALSE(vlog.writes.empty()) << c.name;
    EXPECT_EQ(vlog.writes[0].at, c.keyedAt) << c.name;
    ASSERT_FALSE(vlog.rts.empty());
    EXPECT_EQ(vlog.rts[0].at, c.keyedAt) << c.name << ": keyed with the write, not before";
  }
}

// Another station's carrier is present until 430 ms, and the write must wait for it to drop.
TEST_F(LineRules, CarrierOfAnotherStationHoldsTheModemBack) {
  log.carrier = [this] { return loop.NowMs() < 430 ? 1 : 0; };
  AnswerWrites(250, [](const Bytes&) { return LongAnswer(1, 0, kPv25); });
  hart.StartCommand(target, this, &EngineTest::Record, 1);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  ASSERT_EQ(log.writes.size(), 1u);
  EXPECT_GE(log.writes[0].at, 430u);
  // The write may come up to one kUnderWayPollMs after the carrier drops.
  EXPECT_LT(log.writes[0].at, 430u + CHartProtocol::kUnderWayPollMs);
}

// As secondary master, the engine sends the first address byte 0x26 and short address 00. It
// passes over an answer to the primary master (0xA6) that precedes its own.
TEST_F(LineRules, AsTheSecondaryMasterItAddressesAndTakesAsTheSecondary) {
  hart.SetPrimaryMaster(false);
  AnswerWrites(250, [](const Bytes&) {
    return Cat({LongAnswer(1, 0, {0x20, 0x42, 0x00, 0x00, 0x00}, 5, 0xA6),  // to the primary
                LongAnswer(1, 0, kPv25, 5, 0x26)});
  });
  Start(1);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(hart.record.pv, 25.0f) << "the answer to the primary master was passed over";
  // Ten preambles, 82 26 08 01 02 03 01 00, its check byte, two preambles.
  const Bytes expected =
      Cat({Ff(10), Checked({0x82, 0x26, 0x08, 0x01, 0x02, 0x03, 0x01, 0x00}), Ff(2)});
  ASSERT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(log.writes[0].bytes, expected);
  // Command 0 in the short frame: 02 00 00 00 and its check byte.
  hart.SetPrimaryMaster(false);
  target.pollingAddress = 0;
  log.onWrite = nullptr;
  Start(0);
  EXPECT_EQ(log.writes.back().bytes, Cat({Ff(10), Checked({0x02, 0x00, 0x00, 0x00}), Ff(2)}));
}

// Answers to command 0 arrive at line speed 180 ms after each write (150 keyed plus 30). An empty
// address is given up after two transmissions. An answer spoiled by flipping its check byte is
// followed by a good one on the second transmission.
TEST_F(LineRules, ASearchGivesUpAnEmptyAddressSoonAndStillFindsASpoiledFirstAnswer) {
  // 06 80 00: command 0 from polling address 0, count 14 (code, status, 12 bytes).
  const Bytes identity =
      Cat({Ff(5), Checked({0x06, 0x80, 0x00, 0x0E, 0x00, 0x00, 0xFE, 0xA6, 0x08, 0x05, 0x05, 0x01,
                           0x01, 0x00, 0x00, 0x01, 0x02, 0x03})});
  const CommandOptions search{2, true};
  struct Case {
    const char* name;
    int spoiled;  // answers spoiled before a good one; -1 silent
    bool found;
    int transmissions;
  };
  const Case cases[] = {
      {"empty address", -1, false, 2},
      {"answers at once", 0, true, 1},
      {"first answer spoiled", 1, true, 2},
  };
  for (const Case& c : cases) {
    int n = 0;
    log.onWrite = [&, c](const Bytes&) {
      if (c.spoiled < 0) return;
      Bytes a = identity;
      // Only the first c.spoiled answers get a flipped check byte.
      if (n++ < c.spoiled) a.back() ^= 0x21;
      DeliverAtLineSpeed(loop, hart, a, loop.NowMs() + 150 + 30);
    };
    std::vector<int> oks;
    const std::uint64_t t0 = loop.NowMs();
    const std::size_t before = log.writes.size();
    hart.StartCommand(
        target, 0, [&](int ok, std::uint8_t) { oks.push_back(ok); }, nullptr, search);
    loop.AdvanceUntil([&] { return !oks.empty(); }, 10000);
    ASSERT_EQ(oks.size(), 1u) << c.name;
    EXPECT_EQ(oks[0] == 1, c.found) << c.name;
    EXPECT_EQ(static_cast<int>(log.writes.size() - before), c.transmissions) << c.name;
    // The empty-address search must end within two rounds of keying and quiet time, plus the
    // pause, one back-off and one link grant.
    if (c.spoiled < 0) {
      // Twice the request and the link quiet time, the pause and a back-off at most.
      EXPECT_LE(loop.NowMs() - t0, 2u * (150 + CHartProtocol::kQuietPrimaryMs) + 100 +
                                       CHartProtocol::kBackoffMaxMs + CHartProtocol::kLinkGrantMs)
          << c.name;
    }
    loop.AdvanceBy(500);
  }
}

// On a reliable link with a 1500 ms network timeout, a silent device gets a single write and ends
// as kNoAnswer at exactly 1500.
TEST_F(LineRules, AReliableLinkSendsNothingBlindlyAgain) {
  hart.ClosePort();
  log.networkTimeoutMs = 1500;
  log.reliable = true;
  ASSERT_EQ(hart.OpenPort(1), 1);
  Start(1);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kNoAnswer);
  EXPECT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(done[0].at, 1500u);
  // The device's own "busy" still brings the request again.
  done.clear();
  int n = 0;
  AnswerWrites(40, [&n](const Bytes&) {
    return n++ == 0 ? LongAnswer(1, 32, {}) : LongAnswer(1, 0, kPv25);
  });
  Start(1);
  RunToEnd();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ok, 1);
  // The busy answer brings one resend: two transmissions, the third write counted across both
  // commands.
  EXPECT_EQ(log.writes.size(), 3u);
  EXPECT_EQ(hart.lastOutcome().transmissions, 2);
}

}  // namespace
