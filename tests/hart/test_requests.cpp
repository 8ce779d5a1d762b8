// Requests carry their values to the line and answers come back as replies: a batch
// of the runner against a device that answers as HART publishes (a write echoes what
// it took), frames laid out by hand.
#include <gtest/gtest.h>

#include "BatchRunner.h"
#include "ChangeWatch.h"
#include "Encodings.h"
#include "EngineFixture.h"
#include "HandFrames.h"

namespace {

using namespace handframes;

// Command 0's data: manufacturer 0x26, type 0x08, HART 5, id 01 02 03.
const Bytes kIdentity = {0xFE, 0x26, 0x08, 5, 5, 1, 1, 0, 0, 0x01, 0x02, 0x03};

Bytes FloatBytes(float v) {
  const auto w = FloatToWire(v);
  return Bytes(w.begin(), w.end());
}

class Requests : public EngineTest, public hart::IWriteObserver {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The device at polling address 0 answers command 0, refuses the commands in
    // `refuse` with `refuseCode`, and echoes every other request's data.
    AnswerWrites(60, [this](const Bytes& request) -> Bytes {
      if (request.size() > 10 && request[10] == 0x02)
        return Cat(
            {Ff(5),
             Checked(Cat({{0x06, 0x80, 0x00, static_cast<std::uint8_t>(kIdentity.size() + 2), 0, 0},
                          kIdentity}))});
      const std::uint8_t command = request[16];
      const Bytes data(request.begin() + 18, request.begin() + 18 + request[17]);
      if (command == refuse) return LongAnswer(command, refuseCode, {});
      if (command == 13) return LongAnswer(13, 0, tagAnswer);
      return LongAnswer(command, 0, echo.empty() ? data : echo);
    });
    runner.SetChangeWatch(&watch);
    watch.SetObserver(this);
  }
  void OnWrite(const hart::WriteReport& report) override { reports.push_back(report); }

  // Runs the batch to its end; the steps and how it ended.
  bool Run(std::span<const hart::Request> batch) {
    steps.clear();
    ended = false;
    succeeded = false;
    hart::BatchHandlers h;
    h.step = [this](const hart::BatchStep& s) {
      steps.push_back(s);
      return hart::kGoOn;
    };
    h.done = [this](const hart::BatchStep&) { ended = succeeded = true; };
    h.failed = [this](const hart::BatchStep&) { ended = true; };
    if (!runner.Start(batch, h)) return false;
    loop.AdvanceUntil([this] { return ended; }, 60000);
    return ended;
  }

  hart::CBatchRunner runner{&hart};
  hart::CChangeWatch watch;
  std::vector<hart::WriteReport> reports;
  std::vector<hart::BatchStep> steps;
  bool ended = false;
  bool succeeded = false;
  int refuse = -1;
  std::uint8_t refuseCode = 0;
  Bytes echo;       // what the device answers a write with, when not its request
  Bytes tagAnswer;  // command 13's data
};

TEST_F(Requests, TheRepliesCarryOutcomeAndDataAndTheRequestItsValues) {
  const hart::Request batch[] = {0, hart::Request::FixCurrent(12.0f)};
  ASSERT_TRUE(Run(batch));
  ASSERT_TRUE(succeeded);
  ASSERT_EQ(steps.size(), 2u);
  // On the line: 82 A6 08 01 02 03, command 28 (40), count 4, 12.0 = 41 40 00 00.
  EXPECT_EQ(log.writes.back().bytes,
            Cat({Ff(10),
                 Checked({0x82, 0xA6, 0x08, 0x01, 0x02, 0x03, 0x28, 0x04, 0x41, 0x40, 0x00, 0x00}),
                 Ff(2)}));
  const hart::BatchStep& fix = steps[1];
  EXPECT_EQ(fix.request.command, 40);
  EXPECT_EQ(fix.request.Get<hart::ValueParams>()->value, 12.0f);
  EXPECT_EQ(fix.reply.command, 40);
  EXPECT_EQ(fix.reply.outcome.result, hart::CommandResult::kOk);
  EXPECT_EQ(fix.reply.outcome.transmissions, 1);
  EXPECT_EQ(fix.reply.Float(0), 12.0f);
  EXPECT_EQ(fix.reply.Float(1), std::nullopt);
  EXPECT_EQ(hart.record.fixedCurrent, 12.0f) << "what the device answered";
  // Command 0's reply carries its identity bytes.
  EXPECT_EQ(Bytes(steps[0].reply.data().begin(), steps[0].reply.data().end()), kIdentity);
}

TEST_F(Requests, ARefusedWriteComesBackRefusedAndLeavesTheRecord) {
  refuse = 40;
  refuseCode = 11;  // in multidrop mode
  const hart::Request batch[] = {0, hart::Request::FixCurrent(12.0f)};
  ASSERT_TRUE(Run(batch));
  EXPECT_FALSE(succeeded);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_FALSE(steps[1].ok);
  EXPECT_EQ(steps[1].reply.outcome.result, hart::CommandResult::kRefused);
  EXPECT_EQ(steps[1].reply.outcome.responseCode, 11);
  EXPECT_TRUE(steps[1].reply.data().empty());
  EXPECT_EQ(hart.record.fixedCurrent, 0.0f);
}

TEST_F(Requests, AWriteWithoutItsValuesIsNotStarted) {
  const std::uint8_t bare[] = {0, 40};
  EXPECT_FALSE(runner.Start(bare, 2, {}));
  const hart::Request wrongShape[] = {0, hart::Request(40, hart::TextParams{"12"})};
  EXPECT_FALSE(runner.Start(wrongShape, {}));
  EXPECT_TRUE(log.writes.empty());
  EXPECT_FALSE(runner.busy());
}

// The device history gets a write's new values from its request, its old ones from
// what the device last told.
TEST_F(Requests, TheHistoryTakesTheNewValueFromTheRequest) {
  const std::string tag = PackAscii("TT101", 8);
  const std::string descriptor = PackAscii("LOOP 4", 16);
  tagAnswer = Cat(
      {Bytes(tag.begin(), tag.end()), Bytes(descriptor.begin(), descriptor.end()), {14, 3, 124}});
  const hart::Request read[] = {0, 13};
  ASSERT_TRUE(Run(read));
  ASSERT_NE(watch.Known("tag"), nullptr);
  EXPECT_EQ(*watch.Known("tag"), "TT101");

  // Written lower case: it goes out, and is recorded, as the device will keep it.
  const hart::Request write[] = {
      0, hart::Request::WriteTagDescriptorDate("tt202", "LOOP 4", 2024, 3, 14)};
  ASSERT_TRUE(Run(write));
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].fields.size(), 1u) << "descriptor and date were as read";
  EXPECT_EQ(reports[0].fields[0].name, "tag");
  EXPECT_EQ(reports[0].fields[0].oldValue, "TT101");
  EXPECT_EQ(reports[0].fields[0].newValue, "TT202");
  EXPECT_EQ(reports[0].result, hart::CommandResult::kOk);
  EXPECT_EQ(*watch.Known("tag"), "TT202");

  // A refused range write: recorded with the values asked, the known ones stay.
  refuse = 35;
  refuseCode = 7;  // write protected
  const hart::Request range[] = {0, hart::Request::WriteRange(UnitText(32), 150.0f, -20.0f)};
  ASSERT_TRUE(Run(range));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].result, hart::CommandResult::kRefused);
  ASSERT_EQ(reports[1].fields.size(), 3u);
  EXPECT_EQ(reports[1].fields[1].name, "upper_range_value");
  EXPECT_EQ(reports[1].fields[1].newValue, "150");
  EXPECT_EQ(reports[1].fields[2].newValue, "-20");

  // The sensor setup, field by field from the request.
  refuse = -1;
  const hart::Request sensors[] = {0,
                                   hart::Request::WriteSensorSetup({3, 255, 0x21, 0x01, 0.5f, 0})};
  ASSERT_TRUE(Run(sensors));
  ASSERT_EQ(reports.size(), 3u);
  const auto& f = reports[2].fields;
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[0].newValue, "3");
  EXPECT_EQ(f[1].newValue, "255");
  EXPECT_EQ(f[2].newValue, "1");  // sensor 1 wiring
  EXPECT_EQ(f[3].newValue, "2");  // sensor 2 wiring
  EXPECT_EQ(f[6].name, "sensor1_offset");
  EXPECT_EQ(f[6].newValue, "0.5");
}

// The device model: each value with the command that read it and when; a write from
// elsewhere shows as a change since a page showed the value, and what the page did
// not show stays as it was.
TEST_F(Requests, TheModelKeepsEachValueWithItsCommandAndTimeAndTellsWhatChanged) {
  const std::string tag = PackAscii("TT101", 8);
  const std::string descriptor = PackAscii("LOOP 4", 16);
  tagAnswer = Cat(
      {Bytes(tag.begin(), tag.end()), Bytes(descriptor.begin(), descriptor.end()), {14, 3, 124}});
  const hart::Request read[] = {0, 13};
  ASSERT_TRUE(Run(read));
  const hart::DeviceIdentity device{0x26, 0x2608, 0x010203};
  ASSERT_NE(watch.device(), nullptr);
  EXPECT_EQ(*watch.device(), device);
  const hart::ModelValue* shownTag = watch.model().Value(device, "tag");
  ASSERT_NE(shownTag, nullptr);
  EXPECT_EQ(shownTag->text, "TT101");
  EXPECT_EQ(shownTag->command, 13);
  EXPECT_GT(shownTag->atMs, 0u);
  const std::uint64_t shown = watch.model().version();

  // Read again: the same values are no change.
  ASSERT_TRUE(Run(read));
  EXPECT_FALSE(watch.model().ChangedSince(device, "tag", shown));

  // Another page writes the tag: the tag changed since, the descriptor did not.
  const hart::Request write[] = {
      0, hart::Request::WriteTagDescriptorDate("TT202", "LOOP 4", 2024, 3, 14)};
  ASSERT_TRUE(Run(write));
  EXPECT_TRUE(watch.model().ChangedSince(device, "tag", shown));
  EXPECT_FALSE(watch.model().ChangedSince(device, "descriptor", shown));
  EXPECT_EQ(watch.model().Value(device, "tag")->command, 18);
  // Another device is another entry.
  EXPECT_EQ(watch.model().Of(hart::DeviceIdentity{0x26, 0x2608, 0x010204}), nullptr);
}

}  // namespace
