// Compare and write-back by the real engine against the simulated transmitter on
// virtual time: the device is changed past the program, as a technician at the
// device would, then the file is compared and written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Batches.h"
#include "ConfigFile.h"
#include "SensorSetup.h"
#include "Encodings.h"
#include "SimEngineFixture.h"

namespace {

using quillonsim::DeviceConfig;

class WriteBack : public SimEngineTest {
 protected:
  WriteBack() { table.Build(); }

  // The whole configuration as the program reads it.
  DeviceConfiguration Read() {
    for (std::uint8_t command : batches::kConfigurationRead) {
      EXPECT_EQ(Run(command), 1) << "command " << int(command);
    }
    return ConfigurationFromRecord(hart.record, table);
  }

  // A request straight to the device, past the program; the answer's data.
  std::vector<std::uint8_t> Ask(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
    quillonsim::CSimDevice& d = line->Device(0);
    hartframe::Request request;
    request.longFrame = true;
    request.address = d.LongAddress();
    request.command = command;
    request.data = std::move(data);
    const auto reply = d.Handle(request, Seconds());
    EXPECT_TRUE(reply && reply->responseCode == 0) << "command " << int(command);
    return reply ? reply->data : std::vector<std::uint8_t>{};
  }
  static void PutFloat(std::vector<std::uint8_t>& out, float value) {
    const auto bytes = FloatToWire(value);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }

  // The plan carried out with the engine, then read back: the result table.
  std::vector<WriteResult> Restore(const DeviceConfiguration& file, bool withIdentity,
                                   std::vector<std::vector<std::uint8_t>>* planOut = nullptr) {
    const DeviceConfiguration before = Read();
    const auto plan = PlanWriteBack(file, before, withIdentity);
    if (planOut) *planOut = plan;
    DeviceRecord proposal = hart.record;
    EXPECT_EQ(PrepareWriteBack(file, table, proposal), nullptr);
    WriteBackRun run(plan, proposal.pollingAddress);
    for (int command = run.Next(); command >= 0; command = run.Next())
      if (auto moved =
              run.Done(Run(WriteRequest(static_cast<std::uint8_t>(command), proposal)) == 1,
                       &hart.lastOutcome()))
        target.pollingAddress = *moved;
    const DeviceConfiguration after = Read();
    return WriteBackResults(file, before, &after, withIdentity, run.outcomes());
  }

  static std::set<std::string> Differing(const DeviceConfiguration& a,
                                         const DeviceConfiguration& b) {
    std::set<std::string> keys;
    for (const ComparedField& c : CompareConfigurations(a, b)) {
      if (c.differs) keys.insert(InfoOf(c.field).key);
    }
    return keys;
  }

  static std::map<std::string, WriteStatus> ByKey(const std::vector<WriteResult>& results) {
    std::map<std::string, WriteStatus> out;
    for (const WriteResult& w : results) out[InfoOf(w.field).key] = w.status;
    return out;
  }

  SensorTypeTable table;
};

TEST_F(WriteBack, RoundTripListsExactlyTheChangedFieldsAndLeavesIdentityAlone) {
  MakeLine();
  const DeviceConfiguration saved = Read();
  EXPECT_EQ(saved.identity.manufacturer, 0x26);
  EXPECT_EQ(saved.identity.deviceId, 0x5A0001u);
  EXPECT_EQ(saved.identity.softwareRevision, 2);
  EXPECT_EQ(saved.identity.hardwareRevision, 1);
  EXPECT_EQ(saved.tag, "TT101");
  // The file as it goes to disk and comes back.
  DeviceConfiguration file;
  ConfigFileError error;
  ASSERT_TRUE(ParseConfiguration(ConfigurationToJson(saved), table, file, error))
      << ConfigErrorText(error);

  // At the device: another span end, display and tag.
  std::vector<std::uint8_t> range{32};
  PutFloat(range, 150.0f);
  PutFloat(range, 0.0f);
  Ask(35, range);
  Ask(187, {1, 2, 1});
  std::vector<std::uint8_t> ident;
  for (const std::string& packed : {PackAscii("TT-999", 8), PackAscii("BOILER FEED", 16)})
    ident.insert(ident.end(), packed.begin(), packed.end());
  ident.insert(ident.end(), {14, 3, 124});
  Ask(18, ident);

  EXPECT_EQ(Differing(file, Read()),
            (std::set<std::string>{"upper_range", "display_mode", "decimals", "alarm", "tag"}));

  std::vector<std::vector<std::uint8_t>> plan;
  const auto results = ByKey(Restore(file, false, &plan));
  // The sensor page's batch without the writes that would change nothing.
  EXPECT_EQ(plan, (std::vector<std::vector<std::uint8_t>>{{0, 35, 187, 42}}));
  for (const char* key : {"upper_range", "display_mode", "decimals", "alarm"})
    EXPECT_EQ(results.at(key), WriteStatus::kWritten) << key;
  EXPECT_EQ(results.at("tag"), WriteStatus::kSkipped);
  EXPECT_EQ(results.at("sensor1_type"), WriteStatus::kUnchanged);
  EXPECT_EQ(results.at("polling_address"), WriteStatus::kUnchanged);
  EXPECT_EQ(results.count("device_id"), 0u);  // what the device is, never written
  EXPECT_EQ(Differing(file, Read()), (std::set<std::string>{"tag"}));

  const auto identity = ByKey(Restore(file, true, &plan));
  EXPECT_EQ(plan, (std::vector<std::vector<std::uint8_t>>{{0, 18}}));
  EXPECT_EQ(identity.at("tag"), WriteStatus::kWritten);
  EXPECT_EQ(identity.at("upper_range"), WriteStatus::kUnchanged);
  EXPECT_TRUE(Differing(file, Read()).empty());
}

TEST_F(WriteBack, ARefusedWriteIsReportedAndNothingUnwrittenCountsAsWritten) {
  struct Case {
    int refused;
    std::map<std::string, WriteStatus> expected;
  };
  const Case cases[] = {
      // Midway through the sensor batch: what went before stands, the reset is not
      // sent, the next batch (damping) goes on.
      {187,
       {{"sensor1_offset", WriteStatus::kWritten},
        {"display_mode", WriteStatus::kRefused},
        {"damping", WriteStatus::kWritten}}},
      // First write of the batch: the rest of it is never sent.
      {35,
       {{"upper_range", WriteStatus::kRefused},
        {"sensor1_offset", WriteStatus::kNotSent},
        {"display_mode", WriteStatus::kNotSent},
        {"damping", WriteStatus::kWritten}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    quillonsim::LineFaults faults;
    faults.responseCode = {quillonsim::FaultWhen::Kind::kAll, 0, c.refused};
    faults.responseCodeValue = 7;  // in write-protect mode
    MakeLine({Steady()}, faults);
    DeviceConfiguration file = Read();
    file.sensor1Offset = 0.25f;
    file.displayMode = 2;
    file.damping = 4.0f;
    file.upperRange = 120.0f;
    const std::vector<WriteResult> results = Restore(file, false);
    const DeviceConfiguration after = Read();
    const auto byKey = ByKey(results);
    for (const auto& [key, status] : c.expected) {
      EXPECT_EQ(WriteStatusName(byKey.at(key)), std::string(WriteStatusName(status))) << key;
    }
    for (const WriteResult& w : results) {
      // Written means the device has it; anything else means it has not.
      EXPECT_EQ(w.status == WriteStatus::kWritten || w.status == WriteStatus::kUnchanged,
                FieldEqual(file, after, w.field))
          << InfoOf(w.field).key << " " << WriteStatusName(w.status);
      if (w.status == WriteStatus::kRefused) {
        // The device's own reason, not a guess between refusal and silence.
        EXPECT_NE(w.detail.find("response code 7"), std::string::npos) << w.detail;
      }
    }
  }
}

TEST_F(WriteBack, PollingAddressMovesLastAndTheReadBackFollowsIt) {
  MakeLine();
  DeviceConfiguration file = Read();
  file.identity.pollingAddress = 3;
  file.message = "MOVED";
  std::vector<std::vector<std::uint8_t>> plan;
  const auto results = ByKey(Restore(file, true, &plan));
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.back(), (std::vector<std::uint8_t>{0, 6}));
  EXPECT_EQ(target.pollingAddress, 3);
  EXPECT_EQ(hart.record.pollingAddress, 3);
  EXPECT_EQ(line->Device(0).PollingAddress(), 3);
  EXPECT_EQ(results.at("polling_address"), WriteStatus::kWritten);
  EXPECT_EQ(results.at("message"), WriteStatus::kWritten);
}

TEST_F(WriteBack, WithoutAReadBackNothingAnsweredCountsAsWritten) {
  quillonsim::LineFaults faults;
  faults.silent = {quillonsim::FaultWhen::Kind::kAll, 0, 187};
  MakeLine({Steady()}, faults);
  DeviceConfiguration file = Read();
  file.displayMode = 1;
  file.damping = 3.0f;
  file.finalAssembly = "ABCDEF";
  const DeviceConfiguration before = Read();
  DeviceRecord proposal = hart.record;
  ASSERT_EQ(PrepareWriteBack(file, table, proposal), nullptr);
  WriteBackRun run(PlanWriteBack(file, before, false), proposal.pollingAddress);
  EXPECT_EQ(run.Total(), 3 + 2 + 2);  // 0 187 42, 0 34, 0 19
  for (int command = run.Next(); command >= 0; command = run.Next())
    run.Done(Run(WriteRequest(static_cast<std::uint8_t>(command), proposal)) == 1,
             &hart.lastOutcome());
  EXPECT_EQ(run.Handled(), run.Total());
  // No read-back: what was answered is unconfirmed, not written.
  const auto byKey = ByKey(WriteBackResults(file, before, nullptr, false, run.outcomes()));
  EXPECT_EQ(byKey.at("display_mode"), WriteStatus::kRefused);
  EXPECT_EQ(byKey.at("damping"), WriteStatus::kUnconfirmed);
  EXPECT_EQ(byKey.at("final_assembly"), WriteStatus::kUnconfirmed);
}

TEST(WriteBackRunOrder, AnUnansweredCommand0EndsThePlanWithEveryWriteUnsent) {
  WriteBackRun run({{0, 35, 186, 42}, {0, 34}, {0, 6}}, 5);
  EXPECT_EQ(run.Next(), 0);
  EXPECT_EQ(run.Done(true), std::nullopt);
  run.Done(true);  // 35
  EXPECT_EQ(run.Next(), 186);
  run.Done(false);  // refused: 42 is not sent, the next batch starts
  EXPECT_EQ(run.Next(), 0);
  EXPECT_EQ(run.Done(false), std::nullopt);  // the device is gone: nobody moved
  EXPECT_TRUE(run.DeviceGone());
  EXPECT_EQ(run.Next(), -1);
  EXPECT_EQ(run.Handled(), run.Total());
  std::vector<std::pair<int, WriteOutcome::State>> got;
  for (const WriteOutcome& o : run.outcomes()) got.emplace_back(o.command, o.state);
  EXPECT_EQ(got, (std::vector<std::pair<int, WriteOutcome::State>>{{35, WriteOutcome::kAnswered},
                                                                   {186, WriteOutcome::kFailed},
                                                                   {34, WriteOutcome::kNotSent},
                                                                   {6, WriteOutcome::kNotSent}}));
}

TEST(WriteBackKind, AnotherTypeOrRevisionNeedsAConfirmation) {
  DeviceIdentity file{0x26, 8, 1, 0, 5, 1, 2, 1};
  DeviceIdentity device = file;
  device.deviceId = 2;
  device.softwareRevision = 3;
  device.hardwareRevision = 2;
  device.pollingAddress = 4;
  EXPECT_FALSE(OtherKindOfDevice(file, device));  // another unit of the same kind
  for (auto change : {+[](DeviceIdentity& d) { d.manufacturer = 0x11; },
                      +[](DeviceIdentity& d) { d.deviceType = 9; },
                      +[](DeviceIdentity& d) { d.deviceRevision = 2; }}) {
    DeviceIdentity other = device;
    change(other);
    EXPECT_TRUE(OtherKindOfDevice(file, other));
  }
}

}  // namespace
