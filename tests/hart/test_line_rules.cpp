// What a master on a shared HART loop must take as its answer and how it words what
// the device said, against frames laid out by hand.
#include <gtest/gtest.h>

#include "BatchRunner.h"
#include "EngineFixture.h"
#include "HandFrames.h"
#include "OutcomeText.h"

namespace {

using namespace handframes;

class LineRules : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    hart.record.longAddress = kLong;
  }
  // Every transmission is answered with `line` after 60 ms.
  void AnswerAlways(const Bytes& line) {
    AnswerWrites(60, [line](const Bytes&) { return line; });
  }
  void RunToEnd() { loop.AdvanceUntil([this] { return !done.empty(); }, 60000); }
};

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
    hart.record.pv = 0.0f;
    AnswerAlways(c.line);
    const std::size_t before = log.writes.size();
    Start(1);
    RunToEnd();
    ASSERT_EQ(done.size(), 1u) << c.name;
    EXPECT_EQ(hart.lastOutcome().result, c.result) << c.name;
    EXPECT_EQ(static_cast<int>(log.writes.size() - before), c.transmissions) << c.name;
    EXPECT_EQ(hart.record.pv, c.result == CommandResult::kOk ? 25.0f : 0.0f) << c.name;
  }
}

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
  int n = 0;
  AnswerWrites(60, [&n](const Bytes&) { return n++ == 0 ? LongAnswer(42, 32, {}) : Bytes{}; });
  Start(42);
  RunToEnd();
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kBusy);
  // Never a word: silent.
  done.clear();
  log.onWrite = nullptr;
  Start(42);
  RunToEnd();
  EXPECT_EQ(hart.lastOutcome().result, CommandResult::kNoAnswer);
  EXPECT_NE(hart::FailureMessage(hart.lastOutcome(), hart::EnglishText).find("did not answer"),
            std::string::npos);
}

TEST_F(LineRules, Command0RefusedWithTheStatusBytesAloneIsARefusalAtOnce) {
  hart.record.pollingAddress = 0;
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
      const std::uint8_t code = c.codes[std::min(n++, c.codes.size() - 1)];
      return LongAnswer(18, code, code == 0 ? tagData : Bytes{});
    });
    std::vector<std::pair<int, std::uint64_t>> waits;
    hart::CBatchRunner runner(&hart);
    hart::BatchHandlers h;
    h.waiting = [&](std::size_t index, std::uint8_t code, std::uint64_t elapsed) {
      EXPECT_EQ(index, 0u);
      waits.push_back({code, elapsed});
    };
    bool ended = false;
    h.done = [&](const hart::BatchStep&) { ended = true; };
    h.failed = [&](const hart::BatchStep&) { ended = true; };
    const std::size_t before = log.writes.size();
    const std::uint8_t batch[] = {18};
    ASSERT_TRUE(runner.Start(batch, 1, h));
    loop.AdvanceUntil([&] { return ended; }, 60000);
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(hart.lastOutcome().result, c.result) << c.name;
    EXPECT_EQ(log.writes.size() - before, c.codes.size()) << c.name;
    for (std::size_t i = before + 1; i < log.writes.size(); ++i)
      EXPECT_EQ(log.writes[i].bytes, log.writes[before].bytes) << c.name << " identical request";
    std::size_t delayedAnswers = 0;
    for (std::uint8_t code : c.codes) delayedAnswers += code == 33 || code == 34 || code == 36;
    EXPECT_EQ(waits.size(), delayedAnswers) << c.name;
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_GT(waits[i].second, waits[i - 1].second);
    if (c.result == CommandResult::kDropped)
      EXPECT_NE(hart::FailureMessage(hart.lastOutcome(), hart::EnglishText).find("dropped"),
                std::string::npos);
  }
}

TEST_F(LineRules, ADeviceForeverRunningIsGivenUpWithinTheLimit) {
  AnswerWrites(60, [](const Bytes&) { return LongAnswer(18, 34, {}); });
  Start(18);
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

}  // namespace
