// A HART-IP client link behind the same seam as the serial port: Open resolves the
// host, connects (TCP) or binds a peer (UDP) and initiates a session as primary
// master; Write sends the frame the engine built as a pass-through request under a
// sequence number of the link's own; the receive thread hands the engine the answer
// to that number as a whole frame, and nothing else. Keep-alives go out while the link
// is idle; Close ends the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "HartIp.h"
#include "HartPort.h"
#include "ResponseCodes.h"

struct HartIpTarget {
  std::string host;
  std::uint16_t port = hartip::kDefaultPort;
  bool tcp = false;
};

// "hartip://HOST[:PORT]" (UDP) or "hartip+tcp://HOST[:PORT]"; an IPv6 address goes in
// brackets. False with `error` when the text is no such address.
bool IsHartIpUrl(const std::string& text);
bool ParseHartIpUrl(const std::string& text, HartIpTarget& out, std::string& error);
// "hartip://host:5094" as the user would type it again.
std::string HartIpUrl(const HartIpTarget& target);

enum class HartIpError {
  kNone,
  kNameLookup,         // the host name did not resolve
  kConnectionRefused,  // nothing listens there
  kSessionRefused,     // the server answered the session initiate with a refusal
  kTimeOut,            // no answer to the session initiate
  kClosed,             // the server closed the connection instead of answering
  kNetwork,            // any other failure of the system
  kGivenUp,            // the user stopped waiting for the opening
  kProtocol,           // the server sent what HART-IP does not allow (the detail says what)
};

struct HartIpTiming {
  // The longest a pass-through answer is waited for. Over UDP the request goes out
  // again, under its number, halfway through the wait.
  int responseTimeoutMs = 1500;
  // A poll of a polling address (command 0 in the short frame) waits four times the
  // slowest poll answer of the session so far, at least this long, at most the
  // above; before any poll was answered, the above. A server answers a poll of an
  // address nobody holds with silence, so each empty address of a search costs one
  // such wait and no more.
  int pollWaitMinMs = 100;
  int connectTimeoutMs = 3000;      // connect and session initiate
  std::uint32_t inactivityMs = 60000;  // asked of the server in the session initiate
  int keepAliveMs = 20000;          // idle time after which a keep-alive goes out
};

struct HartIpOpenOutcome {
  HartIpError error = HartIpError::kNone;
  int sysErrno = 0;
  std::uint8_t status = 0;  // of a refused session
  std::string detail;       // resolver message, or what broke the protocol
};
// "name lookup failed for plc7 (Name or service not known)" and the like; `lookup` gives
// the words in the language in use (none: English).
std::string HartIpErrorText(const HartIpTarget& target, const HartIpOpenOutcome& outcome,
                            const hart::TextLookup& lookup = {});
// The keyed texts of HartIpErrorText, for the check that both language files carry them.
std::vector<hart::KeyedText> HartIpErrorTexts();

// Waits while an opening (name lookup, connect, session initiate) runs on a thread of
// its own; `done` tells when it has ended. False when the user gave it up: the opening
// then ends unseen and its session is closed. None: the opening runs on the caller.
using HartIpOpenWait =
    std::function<bool(const HartIpTarget& target, const std::function<bool()>& done)>;

class CHartIpPort : public IHartPort {
 public:
  // `loop` runs the keep-alive timer (none: no keep-alives); `opened` hears how each
  // Open went.
  CHartIpPort(HartIpTarget target, HartIpTiming timing, IEventLoop* loop,
              std::function<void(const HartIpOpenOutcome&)> opened = {},
              HartIpOpenWait wait = {});
  ~CHartIpPort() override;

  // Connects and initiates the session; the port number is not used.
  int Open(int n) override;
  void Close() override;
  int SetRts() override { return 1; }
  int ClearRts() override { return 1; }
  // Sends the frame in `data` (the engine's preambles are not sent) as a pass-through
  // request: under a new number after NewTransaction or once the number before was
  // answered, else (a repeat of a request nobody answered) under the same number.
  int Write(const std::uint8_t* data, std::size_t length) override;
  int NetworkTimeoutMs() const override { return waitMs_; }
  void NewTransaction() override { newRequest_ = true; }
  // A CHartIpReceiveThread on this port's socket.
  std::unique_ptr<IReceiveThread> CreateReceiveThread() override;

  const HartIpOpenOutcome& outcome() const { return outcome_; }
  int fd() const { return fd_; }
  bool tcp() const { return target_.tcp; }
  // The sequence number of the pass-through request on the way (receive thread).
  std::uint16_t expectedSequence() const { return expected_.load(std::memory_order_acquire); }
  // Receive thread: true once for the answer to the request on the way; an answer to
  // an older number, or a second answer to this one, is turned away.
  bool TakeAnswer(std::uint16_t sequence);
  std::uint64_t keepAlivesSent() const { return keepAlives_.load(); }
  // Answers turned away because they answer an older request, or again.
  std::uint64_t staleAnswers() const { return stale_.load(); }
  // Pass-through requests sent again (UDP) because their answer had not come.
  std::uint64_t resent() const { return resent_.load(); }

 private:
  bool SendMessage(const std::vector<std::uint8_t>& message);
  void ArmKeepAlive();
  void ArmResend();
  void CancelResend();
  int WaitFor(bool poll) const;

  HartIpTarget target_;
  HartIpTiming timing_;
  IEventLoop* loop_;
  int fd_ = -1;
  std::uint16_t sequence_ = 0;       // the last number used by any message
  std::uint16_t frameSequence_ = 0;  // the number of the pass-through on the way
  bool newRequest_ = true;           // the next Write starts a transaction
  std::vector<std::uint8_t> lastRequest_;  // the pass-through message, for a resend
  int waitMs_ = 0;                   // for the answer to the request last written
  // Between the user-interface thread and the receive thread.
  std::atomic<std::uint16_t> expected_{0};
  std::atomic<std::int32_t> answered_{-1};     // number of the last answer taken
  std::atomic<std::uint64_t> sentAtMs_{0};     // steady clock, the request on the way
  std::atomic<bool> poll_{false};              // the request on the way is a poll
  std::atomic<int> slowestPollMs_{-1};         // of the session; -1 none answered yet
  std::atomic<std::uint64_t> keepAlives_{0};
  std::atomic<std::uint64_t> stale_{0};
  std::atomic<std::uint64_t> resent_{0};
  std::uint64_t lastSentMs_ = 0;
  IEventLoop::TimerId keepAliveTimer_ = 0;
  IEventLoop::TimerId resendTimer_ = 0;
  HartIpOpenOutcome outcome_;
  std::function<void(const HartIpOpenOutcome&)> opened_;
  HartIpOpenWait wait_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class CHartIpReceiveThread : public IReceiveThread {
 public:
  explicit CHartIpReceiveThread(CHartIpPort& port);
  ~CHartIpReceiveThread() override;
  int Start(ILinkReceiver& owner) override;
  void Stop() override;

 private:
  struct Impl;
  CHartIpPort& port_;
  std::unique_ptr<Impl> impl_;
};

// Makes HART-IP ports for one target; remembers how the last opening went.
class CHartIpLinkFactory : public ILinkFactory {
 public:
  explicit CHartIpLinkFactory(IEventLoop* loop = nullptr) : loop_(loop) {}
  void SetTarget(const HartIpTarget& target) { target_ = target; }
  const HartIpTarget& target() const { return target_; }
  void SetTiming(const HartIpTiming& timing) { timing_ = timing; }
  void SetOpenWait(HartIpOpenWait wait) { wait_ = std::move(wait); }
  std::unique_ptr<IHartPort> CreatePort() override;
  HartIpOpenOutcome lastOpen() const;

 private:
  HartIpTarget target_;
  HartIpTiming timing_;
  IEventLoop* loop_;
  HartIpOpenWait wait_;
  struct Shared {
    std::mutex mutex;
    HartIpOpenOutcome last;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};
