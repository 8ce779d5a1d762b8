// One batch of HART commands on the one link: the commands go out one after another,
// the batch moves on when a command was carried out, ends when one was not, and after
// Stop takes no notice of an answer still on its way. The window, its pages, the trend
// page, the configuration files and the command line all run their batches here; none
// of them advances a batch itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "Batches.h"
#include "HartProtocol.h"
#include "Target.h"

// The batch in progress: the command numbers of its requests (up to forty) and the
// position of the one running.
struct CommandBatch {
  std::uint8_t commands[40] = {};
  std::uint8_t count = 0;  // valid entries in commands
  std::uint8_t index = 0;  // the command now running
};

namespace hart {

class CChangeWatch;

enum class BatchState {
  kIdle,     // no batch: the link is free
  kRunning,  // a command of the batch is on the line, or its answer is being handled
  kHeld,     // the batch ran through and its owner keeps the link for a repeat
  kStopped,  // Stop came: whatever is still on its way is ignored; the link is free
};

// A command of the batch has ended.
struct BatchStep {
  bool ok = false;           // carried out, perhaps with a warning
  std::uint8_t command = 0;  // the command answered (meaningless when !ok)
  std::size_t index = 0;     // its position in the batch
  // What came back for it: the outcome (result, response code, device status) and the
  // answer's data. The record holds what the parsers took from it as well.
  Reply reply;
  // The request as it went out, with its parameters.
  Request request;
};

// What a step hook may answer besides a position to run next.
inline constexpr int kGoOn = -1;        // the next position, the end, or the failure
inline constexpr int kRunThrough = -2;  // the batch is complete now, whatever is left

// What an owner hears of its batch. Every member may be empty.
struct BatchHandlers {
  // A command is about to go out (position in the batch).
  std::function<void(std::size_t index)> sending;
  // It went out.
  std::function<void(std::size_t index)> sent;
  // A command ended, carried out or not: kGoOn for the usual rule, kRunThrough, or
  // the position to run next (even after a failure: a search asks every address).
  std::function<int(const BatchStep&)> step;
  // The batch ran through. Unless the owner holds it (Hold) or starts another, the
  // batch is over once this returns.
  std::function<void(const BatchStep&)> done;
  // A command was not carried out; the batch is over once this returns.
  std::function<void(const BatchStep&)> failed;
  // The device is working on the command at `index` (a delayed response, `code` 33,
  // 34 or 36) and is asked again; `elapsedMs` since it first said so.
  std::function<void(std::size_t index, std::uint8_t code, std::uint64_t elapsedMs)> waiting;
  // How hard each command of the batch is tried (a search gives an empty address up soon).
  CommandOptions options;
};

class CBatchRunner {
 public:
  static constexpr std::size_t kMaxCommands = sizeof(CommandBatch::commands);

  // Every command goes to `engine`, which outlives the runner.
  explicit CBatchRunner(CHartProtocol* engine) : engine_(engine) {}
  // A command still on the line is abandoned, so its end never reaches a runner gone.
  ~CBatchRunner();
  CBatchRunner(const CBatchRunner&) = delete;
  CBatchRunner& operator=(const CBatchRunner&) = delete;

  // Sends requests[from] and goes on from there. False, with nothing changed, while a
  // batch runs or is held, for an empty or too long batch, a start past its end,
  // without an engine, when a request lacks the parameters its command needs, or when
  // a long-frame command would go out before any device answered at the target.
  bool Start(std::span<const Request> requests, BatchHandlers handlers, std::size_t from = 0);
  bool Start(std::initializer_list<Request> requests, BatchHandlers handlers,
             std::size_t from = 0) {
    return Start(std::span<const Request>(requests.begin(), requests.size()), std::move(handlers),
                 from);
  }
  // A batch of plain command numbers (reads, and the writes that take no parameters).
  bool Start(const std::uint8_t* commands, std::size_t count, BatchHandlers handlers,
             std::size_t from = 0);
  bool Start(batches::Batch commands, BatchHandlers handlers, std::size_t from = 0) {
    return Start(commands.begin(), commands.size(), std::move(handlers), from);
  }
  // Keeps the link after the batch ran through (from within done).
  void Hold();
  // Runs the held batch again from `from` with the same handlers; false unless held.
  bool Repeat(std::size_t from);
  // The batch is over: the link is free. Nothing happens when none runs.
  void End();
  // Abandons the batch: the engine calls nothing more for the command on the line.
  // True when a batch was running or held.
  bool Stop();
  // Forgets everything without a word (a fresh engine).
  void Reset();

  BatchState state() const { return state_; }
  // A batch runs or is held: no other may start.
  bool busy() const { return state_ == BatchState::kRunning || state_ == BatchState::kHeld; }
  bool stopped() const { return state_ == BatchState::kStopped; }
  const CommandBatch& batch() const { return batch_; }
  // The request at `index` of the batch (its parameters).
  const Request& request(std::size_t index) const { return requests_[index]; }
  // The command the device may not be sent (hart/DeviceKind.h) that ended the last
  // batch, or refused it at Start, before it went out; -1 when none did.
  int refusedCommand() const { return refusedCommand_; }
  // The engine the commands go to.
  CHartProtocol* engine() const { return Engine(); }
  // The device the commands go to: each command takes the target as it stands when
  // it goes out. A command 0 answered there gives the target its long address, so
  // the batch's later commands (and later batches) reach the device that answered.
  const Target& target() const { return target_; }
  void SetTarget(const Target& target) { target_ = target; }
  // Another polling address forgets the long address: a device answers there first.
  void SetPollingAddress(std::uint8_t address);
  // Told of the end of every command, before the owner's handlers (the device history).
  void SetChangeWatch(CChangeWatch* watch) { watch_ = watch; }

 private:
  void Advance(int ok, std::uint8_t command);
  void Send();
  CHartProtocol* Engine() const { return engine_; }

  // Whether requests[from..] can reach the target: a long-frame command needs the
  // long address, known already or from a command 0 before it.
  bool Addressable(std::span<const Request> requests, std::size_t from) const;

  CHartProtocol* engine_;
  Target target_;
  BatchState state_ = BatchState::kIdle;
  CommandBatch batch_;
  std::vector<Request> requests_;
  BatchHandlers handlers_;
  // Counts batches, so a handler can tell that its batch made way for another.
  std::uint64_t generation_ = 0;
  int refusedCommand_ = -1;
  CChangeWatch* watch_ = nullptr;
};

}  // namespace hart
