/*
 * Tests the serial-port helpers with a fake machine on which only chosen COM numbers open.
 * ProbePorts tries numbers through a CHartProtocol built on the fake factory and lists those that
 * opened, leaving nothing open. ChoosePort picks between a stored name and the probed list, and
 * PortNumberFromName reads the number out of a "COMn" name.
 */
#include <gtest/gtest.h>

#include <set>

#include "HartProtocol.h"
#include "Ports.h"
#include "VirtualEventLoop.h"

namespace {

// A machine on which only some COM numbers can be opened; counts what is left open.
struct Machine : ILinkFactory {
  struct Port : IHartPort {
    explicit Port(Machine& m) : machine(m) {}
    // Logs every number tried and counts successful opens so the test can check that each probed
    // port was closed again.
    int Open(int n) override {
      machine.tried.push_back(n);
      if (!machine.openable.count(n)) return 0;
      ++machine.open;
      return 1;
    }
    void Close() override {
      // Keeps the open count from going below zero on a Close without an Open.
      if (machine.open > 0) --machine.open;
    }
    int SetRts() override { return 1; }
    int ClearRts() override { return 1; }
    int Write(const std::uint8_t*, std::size_t) override { return 1; }
    Machine& machine;
  };
  std::unique_ptr<IHartPort> CreatePort() override { return std::make_unique<Port>(*this); }

  std::set<int> openable;
  std::vector<int> tried;
  int open = 0;
};

TEST(Ports, ProbeListsTheOpenablePortsAscendingAndLeavesNoneOpen) {
  CVirtualEventLoop loop;
  Machine machine;
  machine.openable = {12, 1, 3, 17};
  CHartProtocol hart(loop, &machine);
  // COM17 is openable but missing from the list: probing stops at COM16, as the tried count and
  // last number show.
  EXPECT_EQ(ProbePorts(hart), QStringList({"COM1", "COM3", "COM12"}));
  EXPECT_EQ(machine.tried.size(), 16u);
  EXPECT_EQ(machine.tried.back(), 16);
  EXPECT_EQ(machine.open, 0);
  EXPECT_EQ(hart.isOpen, 0);
}

TEST(Ports, StoredPortIsUsedOnlyWhenItWasFound) {
  const QStringList found = {"COM1", "COM3"};
  EXPECT_EQ(ChoosePort(found, QStringLiteral("COM3")), QStringLiteral("COM3"));
  // A stored port that was not found falls back to the first found port.
  EXPECT_EQ(ChoosePort(found, QStringLiteral("COM5")), QStringLiteral("COM1"));
  EXPECT_EQ(ChoosePort(found, QString()), QStringLiteral("COM1"));
  // With nothing found there is no port, even if one is stored.
  EXPECT_EQ(ChoosePort({}, QStringLiteral("COM3")), QString());
}

TEST(Ports, NumberIsTheDigitsAfterThePrefix) {
  const struct {
    const char* name;
    int number;
  } cases[] = {{"COM1", 1},  {"COM12", 12}, {"COM16", 16}, {"COM", 0},
               {"COMx3", 0}, {"COM7a", 7},  {"", 0},       {"COM99999999999", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(PortNumberFromName(QString::fromUtf8(c.name)), c.number) << c.name;
  }
}

}  // namespace
