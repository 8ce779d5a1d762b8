// The real engine talking to the simulated transmitter on virtual time: every write
// goes into the simulator's line, and each answer byte reaches the engine when the
// simulated 1200 baud line has carried it, plus the 50 ms of silence after which a
// serial read returns.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FakeLink.h"
#include "Frame.h"
#include "HartProtocol.h"
#include "Session.h"
#include "SimLine.h"
#include "Target.h"
#include "VirtualEventLoop.h"

class SimEngineTest : public ::testing::Test {
 protected:
  struct Completion {
    int ok;
    std::uint8_t command;
  };

  // Builds the line; call before the first command. Devices default to one steady
  // transmitter at polling address 0 with real line timing.
  void MakeLine(std::vector<quillonsim::DeviceConfig> devices = {Steady()},
                quillonsim::LineFaults faults = {}, quillonsim::LineTiming timing = {}) {
    std::vector<quillonsim::CSimDevice> built;
    for (const auto& config : devices) built.emplace_back(config);
    line = std::make_unique<quillonsim::CSimLine>(std::move(built), timing, faults);
    log.onWrite = [this](const std::vector<std::uint8_t>& bytes) {
      line->Receive(bytes.data(), bytes.size(), Seconds());
      Deliver();
    };
  }

  static quillonsim::DeviceConfig Steady() {
    quillonsim::DeviceConfig config;
    config.swingCelsius = 0;
    config.jitterCelsius = 0;
    return config;
  }

  void SetUp() override { ASSERT_EQ(hart.OpenPort(1), 1); }

  double Seconds() const { return static_cast<double>(loop.NowMs()) / 1000.0; }

  // Hands the next due answer byte to the engine at its time on the line.
  void Deliver() {
    const auto due = line->NextDue();
    if (!due || delivering_) return;
    delivering_ = true;
    const auto at = static_cast<std::uint64_t>(std::ceil((*due + kReadSilence) * 1000.0));
    const int ms = at > loop.NowMs() ? static_cast<int>(at - loop.NowMs()) : 0;
    loop.StartTimer(ms, [this, due = *due] {
      delivering_ = false;
      const auto bytes = line->TakeDue(due);
      hart.OnBytesReceived(bytes.data(), static_cast<unsigned>(bytes.size()));
      loop.RunPosted();
      Deliver();
    });
  }

  static void Record(void* context, int ok, std::uint8_t command) {
    static_cast<SimEngineTest*>(context)->done.push_back({ok, command});
  }

  // Runs one command to its completion; returns ok.
  int Run(const hart::Request& request) {
    const std::size_t before = done.size();
    hart.StartCommand(target, request,
                      [this](int ok, std::uint8_t command) { Record(this, ok, command); });
    const bool finished = loop.AdvanceUntil([&] { return done.size() > before; }, 20000);
    EXPECT_TRUE(finished) << "command " << +request.command << " never completed";
    if (!finished) return 0;
    // As a runner does: the device that answered command 0 is the one asked next.
    hart::TakeIdentity(target, hart.lastReply());
    return done.back().ok;
  }
  int Run(int command) { return Run(hart::Request(static_cast<std::uint8_t>(command))); }

  // Command 0 at the target's polling address, then the others; true when all succeed.
  bool RunBatch(std::initializer_list<hart::Request> requests) {
    for (const hart::Request& request : requests) {
      if (Run(request) != 1) return false;
    }
    return true;
  }

  // The requests written so far, with their command numbers and times.
  struct Written {
    int command;
    std::uint64_t at;
  };
  std::vector<Written> WrittenRequests() const {
    std::vector<Written> written;
    for (const auto& w : log.writes) {
      hartframe::Request request;
      std::size_t consumed = 0;
      if (hartframe::FindRequest(w.bytes.data(), w.bytes.size(), request, consumed) ==
          hartframe::ScanResult::kFound)
        written.push_back({request.command, w.at});
    }
    return written;
  }

  static constexpr double kReadSilence = 0.050;

  CVirtualEventLoop loop;
  LineLog log;
  CFakeLinkFactory links{loop, log};
  // The session a program would make: engine, runner and communication log.
  hart::CSession session{loop, &links};
  CHartProtocol& hart = session.engine();
  std::unique_ptr<quillonsim::CSimLine> line;
  std::vector<Completion> done;
  // Whom Run sends to.
  hart::Target target;

 private:
  bool delivering_ = false;
};
