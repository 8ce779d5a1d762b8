// A HART-IP client link behind the same seam as the serial port: Open resolves the
// host, connects (TCP) or binds a peer (UDP) and initiates a session as primary
// master; Write sends the frame the engine built as a pass-through request; the
// receive thread hands the matching answer back as if it had come off the line.
// Keep-alives go out while the link is idle; Close ends the session.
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
};

struct HartIpTiming {
  int responseTimeoutMs = 1500;     // a pass-through answer is waited for this long
  int connectTimeoutMs = 3000;      // connect and session initiate
  std::uint32_t inactivityMs = 60000;  // asked of the server in the session initiate
  int keepAliveMs = 20000;          // idle time after which a keep-alive goes out
};

struct HartIpOpenOutcome {
  HartIpError error = HartIpError::kNone;
  int sysErrno = 0;
  std::uint8_t status = 0;  // of a refused session
  std::string detail;       // resolver message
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
  int Write(const std::uint8_t* data, std::size_t length) override;
  int NetworkTimeoutMs() const override { return timing_.responseTimeoutMs; }
  // A CHartIpReceiveThread on this port's socket.
  std::unique_ptr<IReceiveThread> CreateReceiveThread() override;

  const HartIpOpenOutcome& outcome() const { return outcome_; }
  int fd() const { return fd_; }
  bool tcp() const { return target_.tcp; }
  // The sequence number of the pass-through request on the way (receive thread).
  std::uint16_t expectedSequence() const { return expected_.load(std::memory_order_acquire); }
  std::uint64_t keepAlivesSent() const { return keepAlives_.load(); }

 private:
  bool SendMessage(const std::vector<std::uint8_t>& message);
  void ArmKeepAlive();

  HartIpTarget target_;
  HartIpTiming timing_;
  IEventLoop* loop_;
  int fd_ = -1;
  std::uint16_t sequence_ = 0;       // the last number used by any message
  std::uint16_t frameSequence_ = 0;  // the number of the pass-through in lastFrame_
  std::vector<std::uint8_t> lastFrame_;
  std::atomic<std::uint16_t> expected_{0};
  std::atomic<std::uint64_t> keepAlives_{0};
  std::uint64_t lastSentMs_ = 0;
  IEventLoop::TimerId keepAliveTimer_ = 0;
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
