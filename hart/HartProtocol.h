// The HART master: frames a request from the device record, keys the modem, writes,
// waits out the command's transmit and response windows, retries up to five times
// and reports the outcome to a completion callback on the user-interface thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "DeviceRecord.h"
#include "EventLoop.h"
#include "HartPort.h"

// Completion of a command: ok 1 answered and accepted, 0 given up. `command` is the
// command byte of the last accepted frame (meaningless when ok is 0).
using CommandCallback = void (*)(void* context, int ok, std::uint8_t command);

class CHartProtocol;

// The one engine of the program; set by the engine's constructor.
extern CHartProtocol* theHart;
// Set by Stop: the running transaction is abandoned without any completion.
// User-interface thread only.
extern int g_bStop;

class CHartProtocol {
 public:
  static constexpr int kTxFrameSize = 60;
  static constexpr int kRxBufferSize = 60;
  static constexpr int kRxHeld = 59;
  static constexpr int kResponseFrameSize = 54;
  static constexpr int kMaxRetries = 5;
  static constexpr int kCommand0RetryPauseMs = 100;

  CHartProtocol(IEventLoop& loop, ILinkFactory* links);
  virtual ~CHartProtocol();
  CHartProtocol(const CHartProtocol&) = delete;
  CHartProtocol& operator=(const CHartProtocol&) = delete;

  // The loop the engine's timers run on; the trend page's sampling timer shares it.
  IEventLoop& eventLoop() const { return loop_; }

  // Link
  int EnsureOpen();
  int OpenPort(int n);
  void ClosePort();
  int portNumber = 0;  // no port 0: nothing opens until a port is selected
  int isOpen = 0;

  // Transactions (user-interface thread)
  void StartCommand(void* context, CommandCallback callback, int command);
  void Send(const std::uint8_t* bytes, int length);
  void OnTimer();

  // Receiving (receive thread)
  void OnBytesReceived(const std::uint8_t* bytes, unsigned length);

  // Frame building
  void BeginLongFrame();
  void FinishFrame(int end);
  // Builds the request for `command` into txFrame; txLength 0 when it has no layout.
  void BuildRequest(int command);
  // The response dispatch: 1 when the accepted frame answers requestCommand and
  // the command's parser took it.
  int ParseResponse();

  // Windows of a command in milliseconds.
  int TxWindow(int command) const;
  int RxWindow(int command) const;

  DeviceRecord record;

  std::array<std::uint8_t, kTxFrameSize> txFrame{};
  int txLength = 0;
  std::uint8_t requestCommand = 0;

  // Receive side, guarded by rxMutex (receive thread and Send).
  std::array<std::uint8_t, kRxBufferSize> rxBuffer{};
  std::uint8_t rxCount = 0;
  std::atomic<int> accepting{0};

  // The accepted frame as the parsers see it (user-interface thread).
  std::array<std::uint8_t, kResponseFrameSize> responseFrame{};
  std::uint8_t responseCommand = 0;
  std::uint8_t responseByteCount = 0;
  std::atomic<int> responseValid{0};

  int attempt = 0;
  int windowState = 0;  // 1 transmit window running, 2 response window running

  // Pulls a frame that the receive thread accepted into responseFrame and parses it
  // into the record. Runs on the user-interface thread: posted by the receive thread,
  // and called again wherever the record must be up to date (end of a response
  // window, before a new request is built).
  void ApplyAcceptedFrame();

 protected:
  // Finds and checks a frame in rxBuffer; on success hands it over for parsing.
  // Called with rxMutex held. Returns 1 when a frame was accepted.
  int ValidateFrame();

 private:
  void StartWindowTimer(int ms);
  void Complete(int ok);
  int Parse(std::uint8_t command);

  IEventLoop& loop_;
  ILinkFactory* links_;
  std::unique_ptr<IHartPort> port_;
  std::unique_ptr<IReceiveThread> commThread_;

  void* context_ = nullptr;
  CommandCallback callback_ = nullptr;
  IEventLoop::TimerId timer_ = 0;
  // Counts StartCommand calls, so a wait inside OnTimer can tell that a newer
  // transaction took over meanwhile.
  std::uint64_t transaction_ = 0;

  std::mutex rxMutex_;
  // A frame accepted by the receive thread and not yet parsed.
  bool frameWaiting_ = false;
  std::array<std::uint8_t, kResponseFrameSize> acceptedFrame_{};
  // Dropped posts after destruction.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
