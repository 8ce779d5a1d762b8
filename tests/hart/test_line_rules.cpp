// What a master on a shared HART loop must take as its answer and how it words what
// the device said, against frames laid out by hand.
#include <gtest/gtest.h>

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

}  // namespace
