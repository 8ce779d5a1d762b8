// The engine over the real serial port and receive thread, with a scripted
// transmitter on the far end of a pseudo-terminal, on real time.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Frame.h"
#include "HartProtocol.h"
#include "PtyPair.h"
#include "SerialLink.h"
#include "StdEventLoop.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::array<std::uint8_t, 5> kLong = {0xA6, 0x08, 0x01, 0x02, 0x03};
constexpr int kPort = 7;

// What the device does with one request.
struct Reply {
  Bytes answer;         // written after the turnaround; empty: stay silent
  bool hangUp = false;  // close the line after writing `answer`
};

// A transmitter on the far end: finds each request in the byte stream and answers
// it as the script says.
class ScriptedDevice {
 public:
  using Script = std::function<Reply(const hartframe::Request&, int index)>;

  // thread_ is the last member, so stop_, requests_, mutex_ and seen_ are all constructed before
  // Run starts using them.
  ScriptedDevice(PtyPair& pty, Script script)
      : pty_(pty), script_(std::move(script)), thread_([this] { Run(); }) {}
  // join also waits out an Answer in progress, turnaround sleep included; the device is local to
  // each test body, so it is joined before the fixture's pty it refers to is destroyed.
  ~ScriptedDevice() {
    stop_ = true;
    thread_.join();
  }

  int requests() const { return requests_.load(); }
  std::vector<hartframe::Request> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void Run() {
    Bytes pending;
    while (!stop_) {
      pollfd pfd{pty_.farEnd(), POLLIN, 0};
      // fd is -1 after CloseFarEnd, poll times out every 10 ms when idle, and POLLHUP without
      // POLLIN lands here as well; the sleep keeps the loop from spinning.
      if (pfd.fd < 0 || ::poll(&pfd, 1, 10) <= 0 || (pfd.revents & POLLIN) == 0) {
        // Hung up, or nobody has the device side open right now.
        std::this_thread::sleep_for(milliseconds(5));
        continue;
      }
      std::uint8_t buffer[256];
      const ssize_t n = ::read(pfd.fd, buffer, sizeof buffer);
      if (n <= 0) continue;
      pending.insert(pending.end(), buffer, buffer + n);
      // One read can hold part of a request or several requests, so bytes accumulate in pending
      // and the scan repeats; consumed bytes are erased even when the result is not kFound.
      for (;;) {
        hartframe::Request request;
        std::size_t consumed = 0;
        const auto result =
            hartframe::FindRequest(pending.data(), pending.size(), request, consumed);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
        if (result != hartframe::ScanResult::kFound) break;
        Answer(request);
      }
    }
  }

  void Answer(const hartframe::Request& request) {
    // index is read before the script runs and the count is raised after, so the script sees 0 for
    // the first request, and requests() rises before the turnaround and the send.
    const int index = requests_.load();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(request);
    }
    const Reply reply = script_(request, index);
    requests_.fetch_add(1);
    std::this_thread::sleep_for(milliseconds(20));  // the device's turnaround
    if (!reply.answer.empty()) pty_.Send(reply.answer);
    // After this the engine's side sees a hang-up, and Run only sleeps because farEnd() is -1.
    if (reply.hangUp) pty_.CloseFarEnd();
  }

  PtyPair& pty_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<hartframe::Request> seen_;
  std::thread thread_;
};

Bytes IdentityAnswer() {
  return hartframe::BuildResponse(false, {0x80, 0, 0, 0, 0}, 0, 0, 0,
                                  {0xFE, 0x26, 0x08, 5, 5, 1, 1, 0, 0, 0x01, 0x02, 0x03});
}
Bytes LongAnswer(std::uint8_t command, const Bytes& data) {
  return hartframe::BuildResponse(true, kLong, command, 0, 0, data);
}
// 41 C8 00 00 is 25.0 as a big-endian IEEE single, which the batch test expects in hart.record.pv.
Bytes Pv25() {
  return LongAnswer(1, {32, 0x41, 0xC8, 0, 0});
}
// The two big-endian singles are 12.0 and 50.0, expected as loop current and percent of range.
Bytes Current12mA50Percent() {
  return LongAnswer(2, {0x41, 0x40, 0, 0, 0x42, 0x48, 0, 0});
}

struct Completion {
  int ok;
  std::uint8_t command;
};

class EngineOverPty : public ::testing::Test {
 protected:
  void SetUp() override { hart.portNumber = kPort; }

  static void Record(void* context, int ok, std::uint8_t command) {
    static_cast<EngineOverPty*>(context)->done.push_back({ok, command});
  }
  void Start(int command) { hart.StartCommand(target, this, &EngineOverPty::Record, command); }
  // Runs the loop until `count` completions have come, at most `timeoutMs`; as a runner
  // does, the device that answered command 0 is the one asked next.
  bool RunUntilDone(std::size_t count, int timeoutMs) {
    // The loop's result is returned as is; TakeIdentity runs even when the wait timed out.
    const bool ended = loop.RunUntil([&] { return done.size() >= count; }, timeoutMs);
    hart::TakeIdentity(target, hart.lastReply());
    return ended;
  }

  PtyPair pty;
  CStdEventLoop loop;
  // Only the key for kPort resolves, to the pty's device side; every other key gives an empty
  // string, no settings lookup is given and the by-id directory does not exist.
  CSerialLinkFactory links{{[this](const std::string& key) {
                              return key == "QUILLON_COM" + std::to_string(kPort) ? pty.devicePath()
                                                                                  : std::string();
                            },
                            {},
                            "/nonexistent"}};
  hart::Target target;  // whom Start sends to
  CHartProtocol hart{loop, &links};
  std::vector<Completion> done;
};

TEST_F(EngineOverPty, GetBatchReadsTheDevice) {
  ScriptedDevice device(pty, [](const hartframe::Request& r, int) {
    switch (r.command) {
      case 0:
        return Reply{IdentityAnswer()};
      case 1:
        return Reply{Pv25()};
      case 2:
        return Reply{Current12mA50Percent()};
    }
    return Reply{};
  });
  ASSERT_EQ(hart.EnsureOpen(), 1);
  for (int command : {0, 1, 2}) {
    Start(command);
    ASSERT_TRUE(RunUntilDone(done.size() + 1, 5000)) << "command " << command;
    EXPECT_EQ(done.back().ok, 1) << "command " << command;
    EXPECT_EQ(done.back().command, command);
  }
  EXPECT_EQ(device.requests(), 3);
  EXPECT_EQ(hart.record.longAddress, kLong);
  EXPECT_EQ(hart.record.pv, 25.0f);
  EXPECT_EQ(hart.record.loopCurrent, 12.0f);
  EXPECT_EQ(hart.record.percentOfRange, 50.0f);
  ASSERT_EQ(device.seen().size(), 3u);
  // The first request is short-frame since target has no long address yet; the later ones go to
  // kLong, which RunUntilDone took from the command 0 answer.
  EXPECT_FALSE(device.seen()[0].longFrame);
  EXPECT_TRUE(device.seen()[1].longFrame);
  EXPECT_EQ(device.seen()[2].address, kLong);
}

TEST_F(EngineOverPty, ChecksumErrorThenGoodAnswerSucceedsOnTheSecondTransmission) {
  ScriptedDevice device(pty, [](const hartframe::Request&, int index) {
    Bytes answer = Pv25();
    // Corrupting the last byte of the first answer makes the engine transmit again; the second
    // answer is intact, so two requests in all.
    if (index == 0) answer.back() ^= 0x5A;
    return Reply{answer};
  });
  target.longAddress = kLong;
  ASSERT_EQ(hart.EnsureOpen(), 1);
  Start(1);
  ASSERT_TRUE(RunUntilDone(1, 5000));
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(device.requests(), 2);
}

TEST_F(EngineOverPty, SilentDeviceIsWrittenSixTimesThenGivenUp) {
  ScriptedDevice device(pty, [](const hartframe::Request&, int) { return Reply{}; });
  target.longAddress = kLong;
  ASSERT_EQ(hart.EnsureOpen(), 1);
  Start(1);
  // Six attempts of a 200 ms transmit window plus a 500 ms response window, with 3 s to spare.
  ASSERT_TRUE(RunUntilDone(1, 6 * 700 + 3000));
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(device.requests(), 6);
  for (const auto& request : device.seen()) EXPECT_EQ(request.command, 1);
}

TEST_F(EngineOverPty, StopDuringTheResponseWindowGivesNoCallbackAndTheNextCommandWorks) {
  ScriptedDevice device(pty, [](const hartframe::Request&, int index) {
    return index == 0 ? Reply{} : Reply{Pv25()};
  });
  target.longAddress = kLong;
  ASSERT_EQ(hart.EnsureOpen(), 1);
  Start(1);
  // requests() rises once the request is parsed, before the 20 ms turnaround, so this returns as
  // soon as the first request is seen.
  ASSERT_TRUE(loop.RunUntil([&] { return device.requests() == 1; }, 3000));
  loop.RunFor(350);  // past the 200 ms transmit window, inside the 500 ms response window
  hart.Stop();
  // Two seconds would cover further attempts, so a count still at one shows Stop ended them as
  // well as the callback.
  loop.RunFor(2000);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(device.requests(), 1);

  Start(1);
  ASSERT_TRUE(RunUntilDone(1, 5000));
  EXPECT_EQ(done[0].ok, 1);
  EXPECT_EQ(device.requests(), 2);
}

TEST_F(EngineOverPty, DeviceHangingUpMidAnswerFailsTheCommand) {
  ScriptedDevice device(pty, [](const hartframe::Request&, int) {
    const Bytes answer = Pv25();
    // Only the first 8 bytes go out before the far end closes, so no whole answer ever arrives.
    return Reply{Bytes(answer.begin(), answer.begin() + 8), true};
  });
  target.longAddress = kLong;
  ASSERT_EQ(hart.EnsureOpen(), 1);
  Start(1);
  ASSERT_TRUE(RunUntilDone(1, 6 * 700 + 3000));
  EXPECT_EQ(done[0].ok, 0);
  EXPECT_EQ(device.requests(), 1);
  const auto begin = Clock::now();
  hart.ClosePort();
  EXPECT_LT(Clock::now() - begin, milliseconds(500));
  EXPECT_EQ(hart.isOpen, 0);
}

TEST_F(EngineOverPty, ClosingWithAReadPendingIsPromptAndTheLinkReopens) {
  ASSERT_EQ(hart.OpenPort(kPort), 1);
  EXPECT_EQ(hart.EnsureOpen(), 1);  // already open: the port is left alone
  const auto begin = Clock::now();
  hart.ClosePort();
  EXPECT_LT(Clock::now() - begin, milliseconds(500));
  EXPECT_EQ(hart.OpenPort(kPort), 1);
  hart.ClosePort();
}

// The start-up probe: OpenPort and ClosePort over COM1..COM16 find exactly the ports
// that can be opened, and say why the others cannot.
TEST(PortProbe, FindsExactlyTheOpenablePorts) {
  // held9's device side is already held open by holder, so the probe expects it busy; free3 and
  // free12 are open only on their master sides.
  PtyPair free3, free12, held9;
  CSerialPort holder;
  ASSERT_EQ(holder.OpenPath(held9.devicePath()), 1);
  const std::map<std::string, std::string> env = {{"QUILLON_COM3", free3.devicePath()},
                                                  {"QUILLON_COM9", held9.devicePath()},
                                                  {"QUILLON_COM12", free12.devicePath()},
                                                  {"QUILLON_COM5", "/dev/quillon-absent"}};
  // Keys absent from env, like COM5's entry, give a path that does not exist, so only 3, 9 and 12
  // reach a real device.
  CSerialLinkFactory links({[&](const std::string& key) {
                              auto it = env.find(key);
                              return it == env.end() ? std::string("/dev/quillon-absent")
                                                     : it->second;
                            },
                            {},
                            "/nonexistent"});
  CStdEventLoop loop;
  CHartProtocol hart{loop, &links};
  std::vector<int> found;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    if (hart.OpenPort(n)) found.push_back(n);
    // Only 9 and 5 have their error checked: busy for the held pty, missing for the absent path.
    if (n == 9) {
      EXPECT_EQ(links.lastOpen().error, PortError::kBusy);
    } else if (n == 5) {
      EXPECT_EQ(links.lastOpen().error, PortError::kMissing);
    }
    hart.ClosePort();
  }
  EXPECT_EQ(found, (std::vector<int>{3, 12}));
}

}  // namespace
