// The whole link on a Windows COM port: the engine with the overlapped port and its
// receive thread, against quillon-sim. tools/test-windows.sh starts the simulator
// (--steady --temperature=45) on a Linux pseudo-terminal that Wine shows as the port
// named by QUILLON_TEST_COM ("COM1"); without it the cases are skipped.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "HartProtocol.h"
#include "PortNames.h"
#include "SerialLink.h"
#include "SerialPort.h"
#include "StdEventLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Wine gives a device to every opener; Windows refuses a second one.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

int TestPort() {
  const char* name = std::getenv("QUILLON_TEST_COM");
  return name ? StrictPortNumber(name) : 0;
}

class ComLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestPort() == 0) GTEST_SKIP() << "QUILLON_TEST_COM names no port";
    hart.portNumber = TestPort();
  }

  // Runs one command to its completion: 1 done, 0 failed, -1 no completion in 10 s.
  int Run(const hart::Request& request) {
    int result = -1;
    hart.StartCommand(target, request, [&result](int ok, std::uint8_t) { result = ok; });
    if (!loop.RunUntil([&] { return result != -1; }, 10000)) return -1;
    hart::TakeIdentity(target, hart.lastReply());
    return result;
  }

  hart::Target target;  // whom Run sends to

  CStdEventLoop loop;
  CSerialLinkFactory links;
  CHartProtocol hart{loop, &links};
};

TEST_F(ComLink, GetBatchReturnsTheSimulatorsValues) {
  ASSERT_EQ(hart.EnsureOpen(), 1) << PortErrorText(links.lastOpen().error) << " "
                                  << links.lastOpen().path;
  EXPECT_EQ(links.lastOpen().path, "\\\\.\\" + PortName(TestPort()));
  for (int command : {0, 1, 2}) {
    const auto begin = Clock::now();
    EXPECT_EQ(Run(command), 1) << "command " << command;
    // Answered on the first transmission: one transmit and one response window.
    EXPECT_LT(Clock::now() - begin,
              milliseconds(2 * (hart::TxWindowMs(command) + hart::RxWindowMs(command))));
  }
  EXPECT_EQ(hart.record.longAddress[1], 8);  // device type
  EXPECT_NEAR(hart.record.pv, 45.0f, 0.01f);
  EXPECT_NEAR(hart.record.loopCurrent, 4.0f + 16.0f * 0.45f, 0.01f);
  hart.ClosePort();
  // Closed means given back: the port opens again at once.
  ASSERT_EQ(hart.EnsureOpen(), 1);
  EXPECT_EQ(Run(0), 1);
}

TEST_F(ComLink, AHeldPortIsBusyForASecondOpener) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not hold a COM port for one opener";
  ASSERT_EQ(hart.EnsureOpen(), 1);
  CSerialPort second;
  EXPECT_EQ(second.Open(TestPort()), 0);
  EXPECT_EQ(second.lastError(), PortError::kBusy);
  // The holder is not disturbed.
  EXPECT_EQ(Run(0), 1);
}

TEST_F(ComLink, APortWindowsDoesNotHaveIsMissing) {
  CSerialPort port;
  EXPECT_EQ(port.Open(kLastPortNumber), 0);
  EXPECT_EQ(port.lastError(), PortError::kMissing);
  EXPECT_EQ(port.path(), "\\\\.\\COM" + std::to_string(kLastPortNumber));
  EXPECT_EQ(port.Open(kLastPortNumber + 1), 0);  // beyond COM256 there is no name
  EXPECT_EQ(port.lastError(), PortError::kMissing);
}

TEST_F(ComLink, WritesNeverWaitAndTheQueueDrains) {
  CSerialPort port;
  ASSERT_EQ(port.Open(TestPort()), 1);
  // A burst far beyond what 1200 baud sends in the time it takes to hand it over: the
  // calls return at once, and the line drains it. Bytes of no frame the simulator
  // answers (no delimiter), so it stays silent.
  const std::vector<std::uint8_t> chunk(600, 0x00);
  const auto begin = Clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(port.Write(chunk.data(), chunk.size()), 1);
  EXPECT_LT(Clock::now() - begin, milliseconds(200));
  const auto deadline = Clock::now() + milliseconds(30000);
  while (port.OutputPending() && Clock::now() < deadline) loop.RunFor(50);
  EXPECT_FALSE(port.OutputPending());
}

}  // namespace
