#include "HartProtocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "CommLog.h"
#include "Frame.h"

CHartProtocol::CHartProtocol(IEventLoop& loop, ILinkFactory* links) : loop_(loop), links_(links) {}

CHartProtocol::~CHartProtocol() {
  CancelTimer();
  ClosePort();
}

int CHartProtocol::EnsureOpen() {
  return isOpen ? 1 : OpenPort(portNumber);
}

int CHartProtocol::OpenPort(int n) {
  if (isOpen) ClosePort();
  port_.reset();
  portLost_ = false;
  if (!links_) return 0;
  port_ = links_->CreatePort();
  if (!port_ || !port_->Open(n)) return 0;
  commThread_ = port_->CreateReceiveThread();
  // A receive thread that cannot start leaves the link open but deaf: every command
  // then fails by time-out, and the thread object reports it when the link closes.
  if (commThread_) commThread_->Start(*this);
  isOpen = 1;
  return 1;
}

void CHartProtocol::ClosePort() {
  portLost_ = false;
  if (!port_) return;
  if (!isOpen) {
    port_->Close();
    port_.reset();
    return;
  }
  // The receive thread is woken and joined before the port goes away: it must never
  // read from a closed descriptor.
  if (commThread_) {
    commThread_->Stop();
    commThread_.reset();
  }
  port_->Close();
  port_.reset();
  isOpen = 0;
}

void CHartProtocol::OnLinkLost() {
  std::weak_ptr<int> alive = alive_;
  loop_.Post([this, alive] {
    if (alive.expired() || !isOpen) return;
    portLost_ = true;
    // The command under way ends now, not after five more transmissions into a
    // line that is gone; an abandoned one stays silent.
    if (running_) {
      CancelTimer();
      Complete(CommandResult::kPortLost);
    }
  });
}

void CHartProtocol::SetRejectHook(RejectHook hook) {
  std::lock_guard<std::mutex> lock(rxMutex_);
  rejectHook_ = std::move(hook);
}

void CHartProtocol::SetObserver(hart::CCommLog* log) {
  std::lock_guard<std::mutex> lock(rxMutex_);
  observer_ = log;
}

namespace {

// Preamble runs are counted eight bytes at a time: the observer asks for them with
// every frame, and a byte loop over twenty preambles costs more than the entry.
// Of bytes taken as a word, those at its start in memory that are preambles.
template <class Word>
int PreamblesFirst(Word w) {
  static_assert(hartframe::kPreamble == 0xFF);
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_one(w) / 8;
  else
    return std::countl_one(w) / 8;
}
// Those at its end in memory.
template <class Word>
int PreamblesLast(Word w) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countl_one(w) / 8;
  else
    return std::countr_one(w) / 8;
}

// Preamble bytes at the start of `bytes`.
int LeadingPreambles(const std::uint8_t* bytes, std::size_t length) {
  std::size_t n = 0;
  for (std::uint64_t w; n + 8 <= length; n += 8) {
    std::memcpy(&w, bytes + n, 8);
    if (~w) return static_cast<int>(n) + PreamblesFirst(w);
  }
  while (n < length && bytes[n] == hartframe::kPreamble) ++n;
  return static_cast<int>(n);
}

// Preamble bytes just before `at`, not further back than `begin`; the buffer holds
// bytes up to `end`.
inline int PreamblesBefore(const std::uint8_t* begin, const std::uint8_t* at,
                           const std::uint8_t* end) {
  const std::ptrdiff_t room = at - begin;
  std::ptrdiff_t n = 0;
  for (std::uint64_t w; n + 8 <= room; n += 8) {
    std::memcpy(&w, at - n - 8, 8);
    if (~w) return static_cast<int>(n) + PreamblesLast(w);
  }
  const std::ptrdiff_t rest = room - n;  // fewer than eight
  if constexpr (std::endian::native == std::endian::little) {
    if (rest > 0 && end - begin >= 8) {
      // An answer's usual five preambles start the buffer: take eight bytes from
      // there and shift the ones past `at` out.
      std::uint64_t w;
      std::memcpy(&w, begin, 8);
      return static_cast<int>(n) + PreamblesLast(w << (8 * (8 - rest)));
    }
  }
  while (n < room && at[-n - 1] == hartframe::kPreamble) ++n;
  return static_cast<int>(n);
}

}  // namespace

[[gnu::always_inline]] inline void CHartProtocol::Notify(hart::LinkEventKind kind, FrameReject why,
                                                         const std::uint8_t* bytes,
                                                         std::size_t length, int preambles) {
  hart::LinkEvent e;
  // A transmission is stamped with the time Send took for it: one clock read a frame.
  const std::uint64_t now = kind == hart::LinkEventKind::kSent ? expected_.sentAtMs : loop_.NowMs();
  e.monotonicMs = now;
  e.sinceRequestMs = now > expected_.sentAtMs ? now - expected_.sentAtMs : 0;
  e.request = request_;
  e.frame = hart::LinkFrame{kind, why, static_cast<std::uint16_t>(preambles),
                            static_cast<std::uint32_t>(length)}
                .Word();
  e.bytes = bytes;
  observer_->Record(e);
}

void CHartProtocol::ObserveNoise(int from, int to) {
  const std::uint8_t* first = rxBuffer_.data() + from;
  const std::uint8_t* last = rxBuffer_.data() + to;
  while (first < last && *first == hartframe::kPreamble) ++first;
  while (last > first && last[-1] == hartframe::kPreamble) --last;
  if (first < last)
    Notify(hart::LinkEventKind::kRejected, FrameReject::kNoise, first,
           static_cast<std::size_t>(last - first), 0);
}

void CHartProtocol::StartCommand(const hart::Target& to, void* context, CommandCallback callback,
                                 int command) {
  CommandDone done;
  if (callback) done = [context, callback](int ok, std::uint8_t c) { callback(context, ok, c); };
  StartCommand(to, command, std::move(done));
}

void CHartProtocol::StartCommand(const hart::Target& to, const hart::Request& request,
                                 CommandDone done, CommandProgress progress,
                                 CommandOptions options) {
  // A late answer to an abandoned command still lands in the record before the new
  // request is built from it.
  ApplyAcceptedFrame();
  CancelTimer();
  done_ = std::move(done);
  progress_ = std::move(progress);
  options_ = options;
  if (options_.transmissions < 1) options_.transmissions = 1;
  delayed_ = false;
  activeRequest_ = request;
  target_ = to;
  txLength_ = hart::BuildRequestFrame(request, target_, record, txFrame_);
  requestCommand_ = request.command;
  attempt_ = 0;
  retryCode_ = 0;
  running_ = true;
  lastReply_.outcome = CommandOutcome{};
  lastReply_.outcome.command = requestCommand_;
  lastReply_.command = requestCommand_;
  lastReply_.size = 0;
  if (port_ && isOpen) port_->NewTransaction();
  SendWhenLineFree();
}

void CHartProtocol::Stop() {
  running_ = false;
  // The windows run out on their own (see OnTimer); a pause or a wait for the loop
  // has nothing to finish.
  if (phase_ == TransactionPhase::kPauseBeforeRetry ||
      phase_ == TransactionPhase::kWaitingForLine) {
    CancelTimer();
    phase_ = TransactionPhase::kIdle;
  }
}

void CHartProtocol::StartTimer(int ms) {
  // One engine timer at a time: a timer left over from an abandoned transaction must
  // not drive the windows of the next one.
  CancelTimer();
  std::weak_ptr<int> alive = alive_;
  timer_ = loop_.StartTimer(ms, [this, alive] {
    if (alive.expired()) return;
    timer_ = 0;
    OnTimer();
  });
}

void CHartProtocol::CancelTimer() {
  if (timer_) loop_.CancelTimer(timer_);
  timer_ = 0;
}

void CHartProtocol::StopAccepting() {
  std::lock_guard<std::mutex> lock(rxMutex_);
  accepting_ = false;
}

int CHartProtocol::LineWaitMs() {
  // A network link has no loop to share.
  if (NetworkTimeout() > 0 || !port_ || !isOpen || portLost_) return 0;
  const std::uint64_t now = loop_.NowMs();
  if (now - lineWaitSince_ >= static_cast<std::uint64_t>(kMaxLineWaitMs)) return 0;
  // The modem hears another station's carrier: the loop is taken.
  if (port_->Carrier() == 1) return kUnderWayPollMs;
  Heard heard;
  std::uint64_t last;
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    heard = heard_;
    last = lastHeardMs_;
  }
  int quiet = 0;
  switch (heard) {
    case Heard::kNothing:
      quiet = 0;
      break;
    case Heard::kStationDone:
      // A burst frame or another master's exchange has just ended: the loop is ours
      // to take at once, before the burst-mode device sends again.
      quiet = kHoldMs;
      break;
    case Heard::kOurAnswer:
      // The other master gets its turn first.
      quiet = kLinkGrantMs;
      break;
    case Heard::kOtherRequest:
    case Heard::kUnknown:
      // The other master's exchange (or something unknown) is under way: the loop is
      // free once it has been quiet for the link quiet time.
      quiet = primary_ ? kQuietPrimaryMs : kQuietSecondaryMs;
      break;
  }
  const std::uint64_t free = last + static_cast<std::uint64_t>(quiet);
  return free > now ? static_cast<int>(free - now) : 0;
}

static std::uint32_t NextBackoff(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

void CHartProtocol::SendWhenLineFree() {
  if (phase_ != TransactionPhase::kWaitingForLine) {
    lineWaitSince_ = loop_.NowMs();
    phase_ = TransactionPhase::kWaitingForLine;
    if (attempt_ > 0 && NetworkTimeout() <= 0) {
      // A resend waits a random while more, so that it does not meet the same burst
      // frame or the other master's resend again and again.
      const int extra = static_cast<int>(NextBackoff(backoffState_) %
                                         static_cast<std::uint32_t>(kBackoffMaxMs + 1));
      if (extra > 0) {
        StartTimer(extra);
        return;
      }
    }
  }
  const int wait = LineWaitMs();
  if (wait > 0) {
    StartTimer(wait);
    return;
  }
  Send();
}

void CHartProtocol::ApplyMasterRole() {
  const std::size_t at = hart::kRequestPreambles + 1;  // the first address byte
  if (txLength_ < static_cast<int>(at) + 5) return;
  const std::uint8_t bit = primary_ ? 0x80 : 0x00;
  if ((txFrame_[at] & 0x80) == bit) return;
  txFrame_[at] = static_cast<std::uint8_t>((txFrame_[at] & 0x7F) | bit);
  // Two preambles follow the check byte.
  const std::size_t check = static_cast<std::size_t>(txLength_) - 3;
  txFrame_[check] = hartframe::XorChecksum(txFrame_.data() + hart::kRequestPreambles,
                                           check - hart::kRequestPreambles);
}

void CHartProtocol::Send() {
  phase_ = TransactionPhase::kTransmitting;
  if (portLost_) {
    // Nothing goes onto a line that is gone; the command ends at the next turn.
    StartTimer(0);
    return;
  }
  ApplyMasterRole();
  ++lastReply_.outcome.transmissions;
  if (port_ && isOpen) port_->SetRts();
  const hart::CommandEntry* entry = hart::FindCommand(requestCommand_);
  const int txWindow = entry ? entry->txWindowMs : hart::kDefaultTxWindowMs;
  const std::uint64_t now = loop_.NowMs();
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (observer_ && !frameWaiting_ && accepting_)
      ObserveNoise(observedTo_, rxCount_);  // what the last attempt heard and never took
    rxCount_ = 0;
    scanFrom_ = 0;
    observedTo_ = 0;
    frameWaiting_ = false;
    frameBegun_ = false;
    heardSinceSend_ = false;
    expected_.command = requestCommand_;
    expected_.longFrame = !(entry && entry->shortFrame);
    expected_.masterBit = primary_ ? 0x80 : 0x00;
    if (expected_.longFrame) {
      expected_.address = target_.longAddress.value_or(hart::LongAddress{});
    } else {
      expected_.address = {target_.pollingAddress, 0, 0, 0, 0};
    }
    expected_.sentAtMs = now;
    accepting_ = true;
    if (observer_) {
      // Every frame of this attempt carries the same request word.
      request_ = hart::LinkRequest{requestCommand_, static_cast<std::uint8_t>(attempt_ + 1),
                                   static_cast<std::uint16_t>(txWindow),
                                   static_cast<std::uint16_t>(entry ? entry->rxWindowMs
                                                                    : hart::kDefaultRxWindowMs)}
                     .Word();
      const std::size_t n = static_cast<std::size_t>(txLength_);
      const std::size_t pre = n > hart::kRequestPreambles ? hart::kRequestPreambles : 0;
      Notify(hart::LinkEventKind::kSent, FrameReject::kChecksum, txFrame_.data() + pre, n - pre,
             static_cast<int>(pre));
    }
  }
  responseValid_ = 0;
  answered_ = false;
  // A network link has nothing to key: its answer is waited for at once.
  const int window = NetworkTimeout() > 0 ? 0 : txWindow;
  // However slowly the port lets the request go, the modem is not held keyed for
  // longer than the frame takes at 1200 baud (11 bits a byte) past the window.
  drainUntil_ = now + static_cast<std::uint64_t>(window) +
                static_cast<std::uint64_t>(txLength_) * 11 * 1000 / 1200 + 50;
  StartTimer(window);
  if (port_ && isOpen && txLength_ > 0)
    port_->Write(txFrame_.data(), static_cast<std::size_t>(txLength_));
}

void CHartProtocol::Complete(CommandResult result) {
  StopAccepting();
  // The request that went out is given its end in the log: none will come.
  if (result == CommandResult::kPortLost && lastReply_.outcome.transmissions > 0) {
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (observer_) Notify(hart::LinkEventKind::kPortLost, FrameReject::kChecksum, txFrame_.data(), 0, 0);
  }
  running_ = false;
  phase_ = TransactionPhase::kIdle;
  lastReply_.outcome.result = result;
  lastReply_.outcome.command = requestCommand_;
  lastReply_.command = requestCommand_;
  lastReply_.size = 0;
  if (answered_ && (result == CommandResult::kOk || result == CommandResult::kWarning)) {
    // The data of the answer that carried it out.
    const int a = responseFrame_[0] == hartframe::kSlaveLong ? 5 : 1;
    const int held = responseByteCount_ >= 2 ? responseByteCount_ - 2 : 0;
    lastReply_.size = static_cast<std::uint8_t>(std::min(held, static_cast<int>(lastReply_.bytes.size())));
    std::copy_n(responseFrame_.begin() + 5 + a, lastReply_.size, lastReply_.bytes.begin());
  }
  const int ok = result == CommandResult::kOk || result == CommandResult::kWarning ? 1 : 0;
  // The completion may start the next command, which brings its own.
  CommandDone done = std::move(done_);
  done_ = nullptr;
  progress_ = nullptr;
  if (done) done(ok, responseCommand_);
}

void CHartProtocol::OnTimer() {
  if (!running_) {
    // Abandoned: no completion, no retry. The carrier still drops when the transmit
    // window ends: a keyed modem would hold the loop against every other station.
    // Once its response window is over, an answer is late, as it would be for a
    // command still under way.
    if (phase_ == TransactionPhase::kTransmitting) {
      if (port_ && isOpen) port_->ClearRts();
      phase_ = TransactionPhase::kAwaitingAnswer;
      StartTimer(hart::RxWindowMs(requestCommand_));
      return;
    }
    StopAccepting();
    phase_ = TransactionPhase::kIdle;
    return;
  }
  if (portLost_) {
    Complete(CommandResult::kPortLost);
    return;
  }
  switch (phase_) {
    case TransactionPhase::kTransmitting:
      OnTransmitWindowEnd();
      return;
    case TransactionPhase::kAwaitingAnswer:
      OnResponseWindowEnd();
      return;
    case TransactionPhase::kPauseBeforeRetry:
    case TransactionPhase::kWaitingForLine:
      SendWhenLineFree();
      return;
    case TransactionPhase::kIdle:
      return;
  }
}

void CHartProtocol::OnTransmitWindowEnd() {
  // The modem is released when the window has ended and the last byte has left the
  // line: a USB adapter may still hold part of the frame, and dropping the carrier
  // under it cuts the request.
  if (port_ && isOpen && port_->OutputPending() && loop_.NowMs() < drainUntil_) {
    StartTimer(kDrainPollMs);
    return;
  }
  phase_ = TransactionPhase::kAwaitingAnswer;
  requestEndMs_ = loop_.NowMs();
  const int network = NetworkTimeout();
  const int window = network > 0 ? network : hart::RxWindowMs(requestCommand_);
  awaitUntil_ = requestEndMs_ + static_cast<std::uint64_t>(window);
  if (port_ && isOpen) port_->ClearRts();
  ApplyAcceptedFrame();
  if (answered_ && (network <= 0 || answerClass_ != hart::ResponseClass::kRetry)) {
    // The answer came while the modem was still keyed for the window's rest.
    OnResponseWindowEnd();
    return;
  }
  // Where a silent loop ends the attempt early, it is looked at again when no device
  // can start an answer any more.
  const int quick = primary_ ? kQuietPrimaryMs : kQuietSecondaryMs;
  StartTimer(network <= 0 && options_.quickOnSilence && quick < window ? quick : window);
}

bool CHartProtocol::AnswerUnderWay() {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (!accepting_) return false;
  const int silence = port_ && isOpen ? port_->ReceiveSilenceMs() : 0;
  const std::uint64_t now = loop_.NowMs();
  // Bytes keep arriving about every character time; a frame already begun is given
  // more slack for a modem's hiccup.
  const int gap = (frameBegun_ ? 3 * kUnderWayGapMs : kUnderWayGapMs) + silence;
  return heardSinceSend_ && lastHeardMs_ + static_cast<std::uint64_t>(gap) > now;
}

void CHartProtocol::OnResponseWindowEnd() {
  ApplyAcceptedFrame();
  if (answered_) {
    switch (answerClass_) {
      case hart::ResponseClass::kSuccess:
        Complete(CommandResult::kOk);
        return;
      case hart::ResponseClass::kWarning:
        Complete(CommandResult::kWarning);
        return;
      case hart::ResponseClass::kRefused:
        // Carried out it was not, and sending it again would only repeat the refusal.
        Complete(record.responseCode == hart::kDelayedDead ? CommandResult::kDropped
                                                           : CommandResult::kRefused);
        return;
      case hart::ResponseClass::kDelayed:
      case hart::ResponseClass::kConflict:
        AskAgainLater();
        return;
      case hart::ResponseClass::kRetry:
        retryCode_ = record.responseCode;
        break;  // a damaged request or a busy device: send again
    }
    NoUsableAnswer();
    return;
  }
  const std::uint64_t now = loop_.NowMs();
  if (NetworkTimeout() <= 0) {
    // A slow device may start late and send twenty preambles: an answer on its way
    // when the window ends is taken whole.
    if (AnswerUnderWay() && now < awaitUntil_ + static_cast<std::uint64_t>(kAnswerTailMs)) {
      StartTimer(kUnderWayPollMs);
      return;
    }
    if (now < awaitUntil_) {
      bool heard;
      {
        std::lock_guard<std::mutex> lock(rxMutex_);
        heard = heardSinceSend_;
      }
      // Early look of a quick command: something was heard, so the window runs on.
      if (heard) {
        StartTimer(static_cast<int>(awaitUntil_ - now));
        return;
      }
    }
  }
  NoUsableAnswer();
}

void CHartProtocol::NoUsableAnswer() {
  // A link that loses nothing has delivered the request, and a network link re-sends a
  // lost datagram itself: a missing answer will not come by sending it blindly again.
  // The device's own requests to resend stand.
  const bool blind =
      !answered_ && port_ && isOpen && (port_->Reliable() || NetworkTimeout() > 0);
  if (blind || attempt_ + 1 >= options_.transmissions) {
    // The device did answer: say what it said, not that it was silent.
    if (retryCode_ & hart::kCommunicationErrorBit)
      Complete(CommandResult::kDamagedRequests);
    else if (retryCode_ == hart::kBusy)
      Complete(CommandResult::kBusy);
    else
      Complete(CommandResult::kNoAnswer);
    return;
  }
  ++attempt_;
  StopAccepting();
  if (requestCommand_ == 0) {
    // A device that has just been connected or addressed may need a moment before
    // it takes command 0 again; the loop keeps running meanwhile.
    phase_ = TransactionPhase::kPauseBeforeRetry;
    StartTimer(kCommand0RetryPauseMs);
    return;
  }
  SendWhenLineFree();
}

void CHartProtocol::AskAgainLater() {
  // The device has the request (or another master's) in hand: the identical frame is
  // sent again until it answers with the outcome, within a bounded time. These
  // transmissions are no retries: the device did hear us.
  const std::uint64_t now = loop_.NowMs();
  if (!delayed_) {
    delayed_ = true;
    delayedSince_ = now;
  }
  const std::uint64_t elapsed = now - delayedSince_;
  if (elapsed >= static_cast<std::uint64_t>(kDelayedLimitMs)) {
    Complete(CommandResult::kDelayedTimeout);
    return;
  }
  const bool conflict = record.responseCode == 36;
  if (progress_) {
    // The progress may stop the command (the user pressed Stop on seeing it).
    CommandProgress progress = progress_;
    progress(record.responseCode, elapsed);
    if (!running_) return;
  }
  StopAccepting();
  phase_ = TransactionPhase::kPauseBeforeRetry;
  StartTimer(conflict ? kConflictPauseMs : kDelayedPollMs);
}

void CHartProtocol::FinishEarly() {
  // An answered command ends when its answer is complete: waiting out the window
  // after it would only slow every batch down. A busy device's answer over a network
  // link still waits for the timeout before the retry.
  if (!running_ || !answered_) return;
  const bool network = NetworkTimeout() > 0;
  if (network && answerClass_ == hart::ResponseClass::kRetry) return;
  // On a line the modem is still keyed in the transmit window: its end decides. A
  // network link has no window to wait for.
  if (phase_ != TransactionPhase::kAwaitingAnswer &&
      !(network && phase_ == TransactionPhase::kTransmitting))
    return;
  CancelTimer();
  phase_ = TransactionPhase::kAwaitingAnswer;
  OnResponseWindowEnd();
}

void CHartProtocol::Reject(FrameReject why, const std::uint8_t* bytes, std::size_t length,
                           int preambles) {
  if (rejectHook_) rejectHook_(why, bytes, length);
  if (observer_) {
    // A run of bytes (late, noise) may start with preamble bytes: counted, not listed.
    const int lead = LeadingPreambles(bytes, length);
    Notify(hart::LinkEventKind::kRejected, why, bytes + lead,
           length - static_cast<std::size_t>(lead), std::min(preambles + lead, 0xFFFF));
  }
}

void CHartProtocol::WatchLine(const std::uint8_t* bytes, unsigned length, std::uint64_t now) {
  // The last byte arrived when the receive thread started holding the chunk back.
  const std::uint64_t silence =
      port_ && isOpen ? static_cast<std::uint64_t>(port_->ReceiveSilenceMs()) : 0;
  lastHeardMs_ = now > silence ? now - silence : 0;
  heardSinceSend_ = true;
  heard_ = Heard::kUnknown;
  const int room = static_cast<int>(watch_.size());
  if (static_cast<int>(length) >= room) {
    std::memcpy(watch_.data(), bytes + length - static_cast<unsigned>(room),
                static_cast<std::size_t>(room));
    watchCount_ = room;
  } else {
    if (watchCount_ + static_cast<int>(length) > room) {
      const int drop = watchCount_ + static_cast<int>(length) - room;
      std::memmove(watch_.data(), watch_.data() + drop, static_cast<std::size_t>(watchCount_ - drop));
      watchCount_ -= drop;
    }
    std::memcpy(watch_.data() + watchCount_, bytes, length);
    watchCount_ += static_cast<int>(length);
  }
  // Complete frames of any station (after two preambles, check byte good) say who
  // spoke; the last one decides, when nothing but preambles follows it.
  int decided = 0;
  for (int i = kMinPreambles; i + 3 < watchCount_; ++i) {
    const std::uint8_t d = watch_[static_cast<std::size_t>(i)];
    const std::uint8_t type = d & 0x07;
    if ((d & 0x78) != 0 || (type != 1 && type != 2 && type != 6)) continue;
    if (watch_[static_cast<std::size_t>(i - 1)] != hartframe::kPreamble ||
        watch_[static_cast<std::size_t>(i - 2)] != hartframe::kPreamble)
      continue;
    const int a = (d & 0x80) ? 5 : 1;
    if (i + 2 + a >= watchCount_) break;  // its header is still coming
    const int length = watch_[static_cast<std::size_t>(i + 2 + a)] + a + 4;
    if (i + length > watchCount_) break;  // its body is still coming
    if (hartframe::XorChecksum(watch_.data() + i, static_cast<std::size_t>(length)) != 0) continue;
    const bool ours = (watch_[static_cast<std::size_t>(i + 1)] & 0x80) == expected_.masterBit;
    if (type == 2) {
      heard_ = ours ? Heard::kUnknown : Heard::kOtherRequest;
    } else if (type == 6 && ours) {
      heard_ = Heard::kOurAnswer;
    } else {
      heard_ = Heard::kStationDone;  // a burst frame, or the answer to the other master
    }
    decided = i + length;
    i = decided - 1;
  }
  if (decided > 0) {
    if (std::any_of(watch_.begin() + decided, watch_.begin() + watchCount_,
                    [](std::uint8_t b) { return b != hartframe::kPreamble; }))
      heard_ = Heard::kUnknown;  // more is on its way after the frame
    std::memmove(watch_.data(), watch_.data() + decided,
                 static_cast<std::size_t>(watchCount_ - decided));
    watchCount_ -= decided;
  }
}

void CHartProtocol::OnBytesReceived(const std::uint8_t* bytes, unsigned length) {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (length > 0) WatchLine(bytes, length, loop_.NowMs());
  if (!accepting_) {
    Reject(FrameReject::kLate, bytes, length);
    return;
  }
  // Bytes before the first undecided position can no longer start a frame (two
  // preamble bytes are kept for the next delimiter): make room by dropping them.
  if (rxCount_ + static_cast<int>(length) > kRxHeld && scanFrom_ > kMinPreambles) {
    const int drop = scanFrom_ - kMinPreambles;
    const auto first = rxBuffer_.begin();
    if (std::any_of(first, first + drop, [](std::uint8_t b) { return b != hartframe::kPreamble; }))
      Reject(FrameReject::kNoise, rxBuffer_.data(), static_cast<std::size_t>(drop));
    std::memmove(rxBuffer_.data(), rxBuffer_.data() + drop,
                 static_cast<std::size_t>(rxCount_ - drop));
    rxCount_ -= drop;
    scanFrom_ -= drop;
    observedTo_ = std::max(observedTo_ - drop, 0);
  }
  const unsigned room = static_cast<unsigned>(kRxHeld - rxCount_);
  const unsigned kept = std::min(length, room);
  if (kept < length) Reject(FrameReject::kNoise, bytes + kept, length - kept);
  if (kept == 0) return;  // an empty chunk (its pointer may be null) changes nothing
  std::memcpy(rxBuffer_.data() + rxCount_, bytes, kept);
  rxCount_ += static_cast<int>(kept);
  ValidateFrame();
}

bool CHartProtocol::CheckAnswer(const std::uint8_t* f, int length, FrameReject& why,
                                hart::ResponseClass& rc) const {
  const bool longFrame = f[0] == hartframe::kSlaveLong;
  if (longFrame != expected_.longFrame) {
    why = FrameReject::kWrongForm;
    return false;
  }
  const int a = longFrame ? 5 : 1;
  // An answer to the other master (a handheld on the same loop) is not ours, however
  // well it fits: for a write it would confirm what we never sent.
  if ((f[1] & 0x80) != expected_.masterBit) {
    why = FrameReject::kWrongAddress;
    return false;
  }
  // The burst-mode bit of the first address byte says how the device talks, not who
  // it is.
  const bool sameAddress = longFrame ? (f[1] & 0x3F) == (expected_.address[0] & 0x3F) &&
                                           std::equal(f + 2, f + 6, expected_.address.begin() + 1)
                                     : (f[1] & 0x3F) == expected_.address[0];
  if (!sameAddress) {
    why = FrameReject::kWrongAddress;
    return false;
  }
  if (f[1 + a] != expected_.command) {
    why = FrameReject::kWrongCommand;
    return false;
  }
  const std::uint8_t count = f[2 + a];
  if (count < 2 || length != count + a + 4) {
    why = FrameReject::kCount;
    return false;
  }
  rc = hart::ClassifyResponse(f[3 + a]);
  // A refusal or a busy device sends the status bytes alone; only a carried-out
  // command answers with its data, and a warning's data may be cut short (the
  // parsers keep what the frame does not hold).
  // Command 0 is read for the address every later request goes to: never without it,
  // unless the device refuses it (the status bytes alone), which is a refusal.
  const bool mustFit = rc == hart::ResponseClass::kSuccess ||
                       (expected_.command == 0 && rc == hart::ResponseClass::kWarning);
  if (mustFit && !hart::AnswerLengthFits(expected_.command, count)) {
    why = FrameReject::kCount;
    return false;
  }
  if (rc == hart::ResponseClass::kWarning && !hart::AnswerLengthFits(expected_.command, 0)) {
    why = FrameReject::kWrongCommand;  // nothing here can parse it
    return false;
  }
  return true;
}

int CHartProtocol::ValidateFrame() {
  const int held = rxCount_;
  bool pending = false;  // a frame may still be completing at scanFrom_
  frameBegun_ = false;
  for (int i = std::max(scanFrom_, kMinPreambles); i < held; ++i) {
    const std::uint8_t b = rxBuffer_[static_cast<std::size_t>(i)];
    if (b != hartframe::kSlaveShort && b != hartframe::kSlaveLong) continue;
    // A delimiter counts only after preamble bytes: noise such as FF 86 11 ahead of
    // the answer is no frame.
    bool afterPreamble = true;
    for (int k = 1; k <= kMinPreambles; ++k)
      afterPreamble &= rxBuffer_[static_cast<std::size_t>(i - k)] == hartframe::kPreamble;
    if (!afterPreamble) continue;
    const int a = b == hartframe::kSlaveLong ? 5 : 1;
    const int countAt = i + 2 + a;
    if (countAt >= held) {
      // Header not complete: no later start can be complete either.
      if (!pending) scanFrom_ = i;
      frameBegun_ = true;
      return 0;
    }
    const int length = rxBuffer_[static_cast<std::size_t>(countAt)] + a + 4;
    if (i + length > held) {
      // Not complete yet, or a false start with a large count: look further too.
      if (!pending) scanFrom_ = i;
      pending = true;
      frameBegun_ = true;
      continue;
    }
    const std::uint8_t* frame = rxBuffer_.data() + i;
    FrameReject why = FrameReject::kChecksum;
    hart::ResponseClass rc = hart::ResponseClass::kRetry;
    const bool good = hartframe::XorChecksum(frame, static_cast<std::size_t>(length)) == 0 &&
                      CheckAnswer(frame, length, why, rc);
    if (!good) {
      Reject(why, frame, static_cast<std::size_t>(length),
             observer_ ? PreamblesBefore(rxBuffer_.data(), frame, rxBuffer_.data() + held) : 0);
      observedTo_ = std::max(observedTo_, i + length);
      if (!pending) scanFrom_ = i + 1;
      continue;
    }
    acceptedFrame_.fill(0);
    std::memcpy(acceptedFrame_.data(), frame, static_cast<std::size_t>(length));
    acceptedClass_ = rc;
    frameWaiting_ = true;
    if (observer_) {
      const int preambles = PreamblesBefore(rxBuffer_.data(), frame, rxBuffer_.data() + held);
      if (observedTo_ < i - preambles) ObserveNoise(observedTo_, i - preambles);
      Notify(hart::LinkEventKind::kAccepted, FrameReject::kChecksum, frame,
             static_cast<std::size_t>(length), preambles);
    }
    // Later chunks of this attempt are dropped, whatever they hold.
    accepting_ = false;
    // The record belongs to the user-interface thread: parse there.
    std::weak_ptr<int> alive = alive_;
    loop_.Post([this, alive] {
      if (alive.expired()) return;
      ApplyAcceptedFrame();
      FinishEarly();
    });
    return 1;
  }
  if (!pending) scanFrom_ = held;
  return 0;
}

void CHartProtocol::ApplyAcceptedFrame() {
  hart::ResponseClass rc;
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (!frameWaiting_) return;
    frameWaiting_ = false;
    responseFrame_ = acceptedFrame_;
    rc = acceptedClass_;
  }
  const int addressLength = responseFrame_[0] == hartframe::kSlaveLong ? 5 : 1;
  responseCommand_ = responseFrame_[static_cast<std::size_t>(1 + addressLength)];
  responseByteCount_ = responseFrame_[static_cast<std::size_t>(2 + addressLength)];
  record.responseCode = responseFrame_[static_cast<std::size_t>(3 + addressLength)];
  record.deviceStatus = responseFrame_[static_cast<std::size_t>(4 + addressLength)];
  lastReply_.outcome.responseCode = record.responseCode;
  lastReply_.outcome.deviceStatus = record.deviceStatus;
  answerClass_ = rc;
  const bool carriedOut =
      rc == hart::ResponseClass::kSuccess || rc == hart::ResponseClass::kWarning;
  // The answer is read by the parser of the command asked, and only when it answers it.
  const bool parsed = carriedOut && responseCommand_ == requestCommand_ &&
                      hart::ParseAnswer(requestCommand_, responseFrame_.data(), record);
  answered_ = !carriedOut || parsed;
  responseValid_ = parsed ? 1 : 0;
}
