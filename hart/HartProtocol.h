// The HART master: frames a request for its target, keys the modem, writes,
// waits out the command's transmit and response windows, retries up to five times
// and reports the outcome to a completion callback on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include <functional>

#include "CommandTable.h"
#include "DeviceRecord.h"
#include "EventLoop.h"
#include "HartPort.h"
#include "LinkObserver.h"
#include "Request.h"
#include "ResponseCodes.h"

// Completion of a command: ok 1 carried out (possibly with a warning), 0 not. `command`
// is the command byte of the last accepted frame (meaningless when ok is 0). Why, how
// many transmissions it took and what the answer held is in CHartProtocol::lastReply().
using CommandDone = std::function<void(int ok, std::uint8_t command)>;
// The device works on the command (delayed response 33/34, or 36 while it works on
// another master's): its response code and the time since it first said so.
using CommandProgress = std::function<void(std::uint8_t code, std::uint64_t elapsedMs)>;
// How hard a command tries: the transmissions without a usable answer before it is
// given up, and whether a line that stays silent after the request ends the attempt
// as soon as no device can answer any more (a search asks many empty addresses).
struct CommandOptions {
  int transmissions = 6;
  bool quickOnSilence = false;
};

// The same as a plain function with a context pointer.
using CommandCallback = void (*)(void* context, int ok, std::uint8_t command);

// Where the transaction stands (user-interface thread).
enum class TransactionPhase {
  kIdle,              // nothing on the line and no window running
  kWaitingForLine,    // another station is on the loop: the modem is keyed when it is free
  kTransmitting,      // the modem is keyed: the transmit window runs
  kAwaitingAnswer,    // the modem is released: the response window runs
  kPauseBeforeRetry,  // quiet before the request goes out again (command 0, a delayed answer)
};

// How a command ended, and what came back: hart/Request.h.
using hart::CommandOutcome;
using hart::CommandResult;

// Why a frame (or bytes) on the line was not taken as the answer; for a log.
enum class FrameReject : std::uint8_t {
  kChecksum,      // the longitudinal parity does not add up
  kCount,         // the byte count does not fit the command's answer
  kNoise,         // bytes that are no part of any frame were dropped
  kLate,          // bytes after the answer was taken, or between transactions
  kWrongCommand,  // an answer to another command
  kWrongForm,     // short frame to a long-frame request or the other way round
  kWrongAddress,  // an answer from another device
};

class CHartProtocol;
namespace hart {
class CCommLog;
}

class CHartProtocol : public ILinkReceiver {
 public:
  static constexpr int kTxFrameSize = static_cast<int>(hart::kRequestFrameSize);
  // Room for 20 preambles, line noise and the longest frame a byte count allows
  // (delimiter, five address bytes, command, count, 255 bytes, checksum).
  static constexpr int kRxBufferSize = 512;
  static constexpr int kRxHeld = 511;
  static constexpr int kResponseFrameSize = 264;
  // A delimiter counts only after this many preamble bytes.
  static constexpr int kMinPreambles = 2;
  // While the port still holds bytes of the request at the end of the transmit
  // window, the modem stays keyed; it is looked at again this often.
  static constexpr int kDrainPollMs = 2;
  static constexpr int kMaxRetries = 5;
  // HART's data-link times at 1200 baud (a character is 11 bits, 9.17 ms): a device
  // starts its answer within the slave time-out (28 characters); a master that hears
  // nothing waits the link quiet time (33 characters for the primary, 41 for the
  // secondary master); after its own exchange a master leaves the other master the
  // link grant time (8 characters); HOLD is 2 characters.
  static constexpr int kSlaveTimeOutMs = 257;
  static constexpr int kQuietPrimaryMs = 303;
  static constexpr int kQuietSecondaryMs = 376;
  static constexpr int kLinkGrantMs = 74;
  static constexpr int kHoldMs = 19;
  // Bytes heard this recently mean an answer is under way at the end of a window; it
  // is waited for at most this long past the window (20 preambles and the longest
  // frame), looked at this often.
  static constexpr int kUnderWayGapMs = 40;
  static constexpr int kAnswerTailMs = 2700;
  static constexpr int kUnderWayPollMs = 10;
  // Resends wait a random extra time up to this, so they do not fall into step with
  // a burst-mode device or another master.
  static constexpr int kBackoffMaxMs = 120;
  // A loop that never falls quiet (carrier stuck, endless noise) is transmitted into
  // after this long all the same: the attempt then fails as it would have.
  static constexpr int kMaxLineWaitMs = 2000;
  static constexpr int kCommand0RetryPauseMs = 100;
  // A device working on a request (delayed response) is asked again this often, and
  // one working on another master's request (36) after a longer pause; it is given up
  // when it has not finished within the limit.
  static constexpr int kDelayedPollMs = 250;
  static constexpr int kConflictPauseMs = 1000;
  static constexpr int kDelayedLimitMs = 30000;

  CHartProtocol(IEventLoop& loop, ILinkFactory* links);
  virtual ~CHartProtocol();
  CHartProtocol(const CHartProtocol&) = delete;
  CHartProtocol& operator=(const CHartProtocol&) = delete;

  // The loop the engine's timers run on; the trend page's sampling timer shares it.
  IEventLoop& eventLoop() const { return loop_; }

  // Link
  int EnsureOpen();
  // The factory the next OpenPort uses (the serial line, or a network link).
  void SetLinks(ILinkFactory* links) { links_ = links; }
  ILinkFactory* links() const { return links_; }
  int OpenPort(int n);
  void ClosePort();
  int portNumber = 0;  // no port 0: nothing opens until a port is selected
  int isOpen = 0;

  // Transactions (user-interface thread). A new command takes over from one that is
  // still under way or abandoned; `done` is called once, on this thread, unless the
  // command is stopped first.
  // The request is framed once, from its parameters, the address of its target and
  // the device's revision in the record; a request its command cannot lay out (or a
  // long-frame command to a target no device answered at yet) sends nothing and ends
  // unanswered. An answer counts only from the target.
  void StartCommand(const hart::Target& to, const hart::Request& request, CommandDone done,
                    CommandProgress progress = nullptr, CommandOptions options = {});
  void StartCommand(const hart::Target& to, int command, CommandDone done,
                    CommandProgress progress = nullptr, CommandOptions options = {}) {
    StartCommand(to, hart::Request(static_cast<std::uint8_t>(command)), std::move(done),
                 std::move(progress), options);
  }
  // The primary master (the default) or the secondary master (a handheld's role, for a
  // loop whose primary master is a control system or a multiplexer). Takes effect
  // with the next transmission.
  void SetPrimaryMaster(bool primary) { primary_ = primary; }
  bool primaryMaster() const { return primary_; }
  // The same with a plain function and its context pointer (tests, benchmarks).
  void StartCommand(const hart::Target& to, void* context, CommandCallback callback, int command);
  // Abandons the command under way without any completion. Its windows run out: the
  // modem is released when the transmit window ends, and an answer within the
  // response window still lands in the record. A pause before a retry ends at once
  // and nothing more is sent.
  void Stop();
  TransactionPhase phase() const { return phase_; }

  // Receiving (receive thread)
  void OnBytesReceived(const std::uint8_t* bytes, unsigned length) override;
  // The receive thread ended because the line hung up or failed; the command under
  // way ends with kPortLost on the user-interface thread (posted).
  void OnLinkLost() override;
  // The line was lost since the port was opened; commands end at once with kPortLost.
  bool portLost() const { return portLost_; }

  // How the last completed command ended (user-interface thread).
  const CommandOutcome& lastOutcome() const { return lastReply_.outcome; }
  // Its outcome with the data of the answer that decided it.
  const hart::Reply& lastReply() const { return lastReply_; }
  // The request under way, or the last one, and whom it went to.
  const hart::Request& request() const { return activeRequest_; }
  const hart::Target& target() const { return target_; }

  // Told of every frame or run of bytes not taken as the answer, on the receive
  // thread, with the rx lock held: it must not call back into the engine.
  using RejectHook =
      std::function<void(FrameReject reason, const std::uint8_t* bytes, std::size_t length)>;
  void SetRejectHook(RejectHook hook);
  // Records every transmission and every answer taken or turned away (see
  // LinkObserver.h); nullptr to stop. User-interface thread; once it returns, the
  // receive thread no longer writes to the old log.
  void SetObserver(hart::CCommLog* log);

  DeviceRecord record;

 private:
  // Tests look at the transaction's buffers through it (tests/hart/EnginePeer.h).
  friend class CHartProtocolPeer;

  // What the answer to the request on the line must look like (set by Send).
  struct Expected {
    std::uint8_t command = 0;
    bool longFrame = false;
    std::array<std::uint8_t, 5> address{};  // short form: address[0] is the polling address
    std::uint64_t sentAtMs = 0;             // for the observer: when it went
    // Bit 7 of the answer's first address byte: the master the answer is meant for.
    std::uint8_t masterBit = 0x80;
  };

  // What was heard last on the loop, for when the modem may be keyed.
  enum class Heard : std::uint8_t {
    kNothing,        // nothing since the port opened
    kOurAnswer,      // the answer of our own exchange
    kStationDone,    // a device's frame that ends another exchange (a burst, an answer to the other master)
    kOtherRequest,   // the other master's request: its answer is still to come
    kUnknown,        // noise, or bytes not (yet) a frame
  };

  // The next transmission, as soon as the loop is free (first attempt and retries).
  void SendWhenLineFree();
  // Milliseconds until the modem may be keyed; 0 now.
  int LineWaitMs();
  // One transmission of txFrame_.
  void Send();
  // Sets the master bit of the request's address for our role (and the check byte).
  void ApplyMasterRole();
  // Keeps track of the frames on the loop (rxMutex_ held).
  void WatchLine(const std::uint8_t* bytes, unsigned length, std::uint64_t now);
  // An answer is arriving (bytes heard lately, or a frame begun).
  bool AnswerUnderWay();
  // The answer wait ran out with no usable answer: the next attempt or the end.
  void NoUsableAnswer();
  void StartTimer(int ms);
  void CancelTimer();
  // The engine's timer ran out; what ends depends on the phase.
  void OnTimer();
  void OnTransmitWindowEnd();
  void OnResponseWindowEnd();
  void StopAccepting();
  // The answer timeout of a network link; 0 on a serial line.
  int NetworkTimeout() const { return port_ && isOpen ? port_->NetworkTimeoutMs() : 0; }
  // On a network link a decided answer ends the transaction at once.
  void FinishEarly();
  // A delayed answer: the same request again after a pause, or the end when the
  // device has taken too long.
  void AskAgainLater();
  void Complete(CommandResult result);
  // Pulls a frame that the receive thread accepted into responseFrame_ and parses it
  // into the record. Posted by the receive thread, and called again wherever the
  // record must be up to date (end of a response window, before a new request is
  // built from it).
  void ApplyAcceptedFrame();

  // Finds and checks a frame in rxBuffer_; on success hands it over for parsing.
  // Called with rxMutex_ held. Returns 1 when a frame was accepted.
  int ValidateFrame();
  // The reason `frame` (complete, checksum good) is not the answer expected, or
  // nothing; `rc` gets its response-code class.
  bool CheckAnswer(const std::uint8_t* frame, int length, FrameReject& why,
                   hart::ResponseClass& rc) const;
  void Reject(FrameReject why, const std::uint8_t* bytes, std::size_t length, int preambles = 0);
  // Records the frame in the log, if any; rxMutex_ held.
  void Notify(hart::LinkEventKind kind, FrameReject why, const std::uint8_t* bytes,
              std::size_t length, int preambles);
  // Bytes of rxBuffer_[from, to) that are no preamble go to the observer as noise.
  void ObserveNoise(int from, int to);

  IEventLoop& loop_;
  ILinkFactory* links_;
  std::unique_ptr<IHartPort> port_;
  std::unique_ptr<IReceiveThread> commThread_;

  // The transaction (user-interface thread).
  CommandDone done_;
  CommandProgress progress_;
  CommandOptions options_;
  bool primary_ = true;
  std::uint64_t requestEndMs_ = 0;  // the modem was released (the request had left)
  std::uint64_t awaitUntil_ = 0;    // the end of the response window
  std::uint64_t lineWaitSince_ = 0;
  std::uint32_t backoffState_ = 0x9E3779B9u;
  // The first delayed answer to this command came at delayedSince_.
  bool delayed_ = false;
  std::uint64_t delayedSince_ = 0;
  bool running_ = false;  // a command is under way and owes its completion
  TransactionPhase phase_ = TransactionPhase::kIdle;
  IEventLoop::TimerId timer_ = 0;  // the one timer of the phase, 0 none
  std::array<std::uint8_t, kTxFrameSize> txFrame_{};
  int txLength_ = 0;
  std::uint8_t requestCommand_ = 0;
  int attempt_ = 0;               // retries made, 0..kMaxRetries
  // The code of the last answer that asked for the request again (busy, damaged
  // request) during this command; 0 none. Says why it ended unanswered.
  std::uint8_t retryCode_ = 0;
  std::uint64_t drainUntil_ = 0;  // the modem is released by then at the latest
  hart::Request activeRequest_;
  hart::Target target_;
  hart::Reply lastReply_;
  bool portLost_ = false;

  // The accepted frame as the parsers see it (user-interface thread).
  std::array<std::uint8_t, kResponseFrameSize> responseFrame_{};
  std::uint8_t responseCommand_ = 0;
  std::uint8_t responseByteCount_ = 0;
  int responseValid_ = 0;  // the answer of this attempt was parsed into the record
  // The answer of the current attempt as the user-interface thread took it over.
  bool answered_ = false;
  hart::ResponseClass answerClass_ = hart::ResponseClass::kRetry;

  // Shared with the receive thread: everything below, under rxMutex_.
  std::mutex rxMutex_;
  std::array<std::uint8_t, kRxBufferSize> rxBuffer_{};
  int rxCount_ = 0;
  bool accepting_ = false;  // bytes on the line belong to the current attempt
  Expected expected_;
  // Candidates before this position of rxBuffer_ are decided; scanning resumes here.
  int scanFrom_ = 0;
  bool frameBegun_ = false;  // a delimiter after preambles, its frame not complete yet
  // The loop as heard: when bytes last arrived (their end, not their hand-over), and
  // what they were; the tail of what was heard, for frames across chunks.
  std::uint64_t lastHeardMs_ = 0;
  bool heardSinceSend_ = false;
  Heard heard_ = Heard::kNothing;
  std::array<std::uint8_t, 300> watch_{};
  int watchCount_ = 0;
  RejectHook rejectHook_;
  hart::CCommLog* observer_ = nullptr;  // guarded by rxMutex_
  // The request on the line as every frame of the attempt is logged with it (Send):
  // LinkRequest::Word().
  std::uint64_t request_ = 0;  // guarded by rxMutex_
  // rxBuffer_ before this position was shown to the observer (in a rejected frame).
  int observedTo_ = 0;
  // A frame accepted by the receive thread and not yet parsed.
  bool frameWaiting_ = false;
  std::array<std::uint8_t, kResponseFrameSize> acceptedFrame_{};
  hart::ResponseClass acceptedClass_ = hart::ResponseClass::kRetry;

  // Dropped posts after destruction.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
