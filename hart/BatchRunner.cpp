#include "BatchRunner.h"

#include <algorithm>
#include <utility>

#include "DeviceKind.h"
#include "ChangeWatch.h"

namespace hart {

bool CBatchRunner::Start(const std::uint8_t* commands, std::size_t count, BatchHandlers handlers,
                         std::size_t from) {
  if (count > kMaxCommands) return false;
  std::vector<Request> requests(commands, commands + count);
  return Start(std::span<const Request>(requests), std::move(handlers), from);
}

bool CBatchRunner::Start(std::span<const Request> requests, BatchHandlers handlers,
                         std::size_t from) {
  const std::size_t count = requests.size();
  // A position past the end would send a stale command byte.
  if (busy() || count == 0 || count > kMaxCommands || from >= count || !Engine()) return false;
  std::uint8_t commands[kMaxCommands];
  for (std::size_t i = 0; i < count; ++i) commands[i] = requests[i].command;
  // Nothing of a batch goes out when one of its commands is not for this device.
  refusedCommand_ = -1;
  if (const int at = FirstRefused(commands + from, count - from, Engine()->record); at >= 0) {
    refusedCommand_ = commands[from + static_cast<std::size_t>(at)];
    return false;
  }
  // Nor when a write lacks the values it would send.
  for (std::size_t i = from; i < count; ++i)
    if (!RequestComplete(requests[i], Engine()->record)) return false;
  if (!Addressable(requests, from)) return false;
  ++generation_;
  std::copy_n(commands, count, batch_.commands);
  requests_.assign(requests.begin(), requests.end());
  batch_.count = static_cast<std::uint8_t>(count);
  batch_.index = static_cast<std::uint8_t>(from);
  handlers_ = std::move(handlers);
  Send();
  return true;
}

void CBatchRunner::Hold() {
  if (state_ == BatchState::kRunning) state_ = BatchState::kHeld;
}

void CBatchRunner::SetPollingAddress(std::uint8_t address) {
  if (address != target_.pollingAddress) target_ = Target::Polling(address);
}

bool CBatchRunner::Addressable(std::span<const Request> requests, std::size_t from) const {
  // A command 0 first finds the device.
  return target_.longAddress || from >= requests.size() ||
         ShortFrameCommand(requests[from].command);
}

bool CBatchRunner::Repeat(std::size_t from) {
  if (state_ != BatchState::kHeld || from >= batch_.count || !Engine()) return false;
  if (!Addressable(requests_, from)) return false;
  if (const int at = FirstRefused(batch_.commands + from, batch_.count - from, Engine()->record);
      at >= 0) {
    refusedCommand_ = batch_.commands[from + static_cast<std::size_t>(at)];
    return false;
  }
  batch_.index = static_cast<std::uint8_t>(from);
  Send();
  return true;
}

void CBatchRunner::End() {
  if (!busy()) return;
  state_ = BatchState::kIdle;
  ++generation_;
  handlers_ = {};
}

CBatchRunner::~CBatchRunner() {
  if (state_ != BatchState::kRunning) return;
  if (CHartProtocol* engine = Engine()) engine->Stop();
}

bool CBatchRunner::Stop() {
  const bool wasBusy = busy();
  batch_.index = batch_.count;
  state_ = BatchState::kStopped;
  ++generation_;
  handlers_ = {};
  // The transaction under way is abandoned: a late answer calls nothing.
  if (CHartProtocol* engine = Engine()) engine->Stop();
  return wasBusy;
}

void CBatchRunner::Reset() {
  state_ = BatchState::kIdle;
  ++generation_;
  batch_ = CommandBatch{};
  handlers_ = {};
}

void CBatchRunner::Send() {
  // The command 0 before it may have found another device: judged again here, the one
  // place every command of every batch passes.
  const std::uint8_t command = batch_.commands[batch_.index];
  if (AccessFor(command, Engine()->record) != CommandAccess::kAllowed) {
    refusedCommand_ = command;
    state_ = BatchState::kRunning;
    Advance(0, command);
    return;
  }
  if (handlers_.sending) handlers_.sending(batch_.index);
  state_ = BatchState::kRunning;
  Engine()->StartCommand(
      target_, requests_[batch_.index],
      [this](int ok, std::uint8_t command) { Advance(ok, command); },
      [this](std::uint8_t code, std::uint64_t elapsedMs) {
        if (state_ != BatchState::kRunning) return;
        if (auto waiting = handlers_.waiting) waiting(batch_.index, code, elapsedMs);
      },
      handlers_.options);
  if (handlers_.sent) handlers_.sent(batch_.index);
}

void CBatchRunner::Advance(int ok, std::uint8_t command) {
  // Stopped, or ended meanwhile: a late answer changes nothing.
  if (state_ != BatchState::kRunning) return;
  const Request& request = requests_[batch_.index];
  // The device that answered command 0 is the one the next commands go to (unless the
  // owner moved the target meanwhile).
  if (ok && Engine()->target().pollingAddress == target_.pollingAddress)
    TakeIdentity(target_, Engine()->lastReply());
  if (watch_) watch_->CommandEnded(Engine()->record, request, Engine()->lastOutcome());
  const std::uint64_t mine = generation_;
  const BatchStep step{ok != 0, command, batch_.index, Engine()->lastReply(), request};
  // Handlers are called through copies: one may start another batch, which replaces them.
  int next = kGoOn;
  if (auto hook = handlers_.step) next = hook(step);
  if (state_ != BatchState::kRunning || generation_ != mine) return;

  if (next >= 0 && next < batch_.count) {
    batch_.index = static_cast<std::uint8_t>(next);
    Send();
    return;
  }
  if (next == kGoOn && !step.ok) {
    if (auto failed = handlers_.failed) failed(step);
    if (state_ == BatchState::kRunning && generation_ == mine) End();
    return;
  }
  if (next == kGoOn && batch_.index + 1 < batch_.count) {
    ++batch_.index;
    Send();
    return;
  }
  batch_.index = batch_.count;
  if (auto done = handlers_.done) done(step);
  if (state_ == BatchState::kRunning && generation_ == mine) End();
}

}  // namespace hart
