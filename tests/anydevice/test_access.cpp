/*
 * Tests which commands hart::AccessFor and hart::CBatchRunner let through to a device. Each test
 * first identifies a device by feeding the engine a hand-built command 0 answer, then checks the
 * access verdict, the runner's refusal, or the command byte of every request it wrote.
 */
#include <gtest/gtest.h>

#include "BatchRunner.h"
#include "DeviceKind.h"
#include "EngineFixture.h"
#include "HandFrames.h"

namespace {

using namespace handframes;

class Access : public EngineTest {
 protected:
  // Polls address 0 and answers with a short-frame command 0 reply, then lets the engine settle.
  // Later requests use the long address learned from that answer.
  void Identify(const Bytes& data) {
    target.pollingAddress = 0;
    Start(0);
    Receive(Frame(false, {0x80}, 0, data));
    ASSERT_EQ(peer.responseValid(), 1);
    loop.AdvanceBy(1000);
    // The next requests go to the device that answered.
    target.longAddress = hart.record.longAddress;
    runner.SetTarget(target);
  }
  // The runner works on the fixture's engine and gets its target only in Identify.
  hart::CBatchRunner runner{&hart};
};

TEST_F(Access, WhichCommandsADeviceGets) {
  using hart::CommandAccess;
  struct Case {
    const char* what;
    Bytes identity;
    int command;
    CommandAccess access;
  };
  // Each case pairs an identity with one command and the verdict expected for that device.
  const Case cases[] = {
      {"family, its own read", Identity5(0x26, 0x08), 147, CommandAccess::kAllowed},
      {"family, universal", Identity5(0x26, 0x08), 15, CommandAccess::kAllowed},
      {"family's maker, another type", Identity5(0x26, 0x21), 147, CommandAccess::kFamilyOnly},
      {"other maker, same type number", Identity5(0x11, 0x08), 186, CommandAccess::kFamilyOnly},
      {"HART 7, device-specific", Identity7(0xE0A5, 0x11, 0x11), 147, CommandAccess::kFamilyOnly},
      {"HART 7, long tag", Identity7(0xE0A5, 0x11, 0x11), 20, CommandAccess::kAllowed},
      {"HART 5, long tag", Identity5(0x11, 0x08), 20, CommandAccess::kNeedsHart6},
      {"HART 5, device variables", Identity5(0x26, 0x08), 9, CommandAccess::kNeedsHart6},
      {"no layout", Identity5(0x26, 0x08), 4, CommandAccess::kNotInSet},
      {"HART 7, additional status", Identity7(0xE0A5, 0x11, 0x11), 48, CommandAccess::kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each time so no case inherits the previous case's identity.
    hart.record = DeviceRecord{};
    Identify(c.identity);
    EXPECT_EQ(hart::AccessFor(c.command, hart.record), c.access);
  }
  DeviceRecord unknown;
  // An empty record is treated like another maker's device for the family's command.
  EXPECT_EQ(hart::AccessFor(147, unknown), CommandAccess::kFamilyOnly) << "never identified";
}

// Nothing of a batch goes out when the device is known not to take one of its commands.
TEST_F(Access, RunnerRefusesBeforeSending) {
  Identify(Identity7(0xE0A5, 0x11, 0x11));
  // The refusal must come before anything is written, so the write count must not change.
  const std::size_t before = log.writes.size();
  const std::uint8_t sensorRead[] = {15, 147, 146};
  // The batch fails on 147 even though 15 ahead of it is allowed.
  EXPECT_FALSE(runner.Start(sensorRead, 3, {}));
  EXPECT_EQ(runner.refusedCommand(), 147);
  EXPECT_EQ(log.writes.size(), before);
  EXPECT_FALSE(runner.busy());
}

// Command 0 at the head of a batch may find another device: the family's command
// behind it is judged on that answer and never written.
TEST_F(Access, JudgedAgainAfterTheBatchsOwnCommandZero) {
  Identify(Identity5(0x26, 0x08));
  bool failed = false;
  hart::BatchHandlers h;
  h.failed = [&](const hart::BatchStep& s) {
    failed = true;
    EXPECT_EQ(s.command, 147);
  };
  const std::uint8_t batch[] = {0, 147};
  // Every write is answered 50 ms later with a HART 7 identity, so the batch's command 0 finds a
  // device of another kind.
  log.onWrite = [this](const Bytes&) {
    loop.StartTimer(50,
                    [this] { Receive(Frame(false, {0x80}, 0, Identity7(0xE0A5, 0x11, 0x11))); });
  };
  ASSERT_TRUE(runner.Start(batch, 2, h));
  loop.AdvanceBy(3000);
  EXPECT_TRUE(failed);
  EXPECT_EQ(runner.refusedCommand(), 147);
  // Offset 16 is the byte each written request is checked at; it must never be 147.
  for (const auto& w : log.writes) EXPECT_NE(w.bytes[16], 147) << "device-specific written";
}

TEST_F(Access, TheFamilyStillGetsItsOwn) {
  Identify(Identity5(0x26, 0x08));
  const std::uint8_t batch[] = {147};
  ASSERT_TRUE(runner.Start(batch, 1, {}));
  EXPECT_EQ(runner.refusedCommand(), -1);
  EXPECT_EQ(log.writes.back().bytes[16], 147);
}

}  // namespace
