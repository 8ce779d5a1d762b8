// The engine on virtual time over a recording port, with a callback that remembers
// every completion and the time it came.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "BatchRunner.h"
#include "EnginePeer.h"
#include "FakeLink.h"
#include "Frame.h"
#include "HartProtocol.h"
#include "Target.h"
#include "VirtualEventLoop.h"

struct Completion {
  int ok;
  std::uint8_t command;
  std::uint64_t at;
};

class EngineTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::array<std::uint8_t, 5> kLong = {0xA6, 0x08, 0x01, 0x02, 0x03};

  void SetUp() override {
    ASSERT_EQ(hart.OpenPort(1), 1);
  }

  static void Record(void* context, int ok, std::uint8_t command) {
    auto* self = static_cast<EngineTest*>(context);
    self->done.push_back({ok, command, self->loop.NowMs()});
  }

  // Starts `command` and lets the loop run until the request is on the line (after
  // an answer the engine leaves the other master its turn first).
  void Start(int command) {
    hart.StartCommand(target, this, &EngineTest::Record, command);
    loop.AdvanceUntil([this] { return hart.phase() != TransactionPhase::kWaitingForLine; }, 5000);
  }
  // The same with a request that carries its parameters.
  void Start(const hart::Request& request) {
    hart.StartCommand(target, request, [this](int ok, std::uint8_t command) {
      done.push_back({ok, command, loop.NowMs()});
    });
    loop.AdvanceUntil([this] { return hart.phase() != TransactionPhase::kWaitingForLine; }, 5000);
  }

  // Hands bytes to the engine as the receive thread would, then lets the loop run
  // what was posted.
  void Receive(const Bytes& bytes) {
    hart.OnBytesReceived(bytes.data(), static_cast<unsigned>(bytes.size()));
    loop.RunPosted();
  }

  // A long-frame answer from the device at kLong.
  static Bytes Answer(std::uint8_t command, const Bytes& data, std::uint8_t code = 0,
                      int byteCount = -1) {
    return hartframe::BuildResponse(true, kLong, command, code, 0, data, 5, byteCount);
  }

  // Answers every write after `delayMs` with whatever `reply` returns for it.
  void AnswerWrites(int delayMs, std::function<Bytes(const Bytes&)> reply) {
    log.onWrite = [this, delayMs, reply](const Bytes& request) {
      Bytes answer = reply(request);
      if (answer.empty()) return;
      loop.StartTimer(delayMs, [this, answer] { Receive(answer); });
    };
  }

  CVirtualEventLoop loop;
  LineLog log;
  CFakeLinkFactory links{loop, log};
  CHartProtocol hart{loop, &links};
  // Whom the requests go to: polling address 0, the device at kLong.
  hart::Target target = hart::Target::Long(0, kLong);
  CHartProtocolPeer peer{hart};
  std::vector<Completion> done;
};
