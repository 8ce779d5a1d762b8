// The receive thread of an open link: collects what the port delivers and hands it
// over in chunks. A chunk ends when the line has been silent for about half a
// character time (or the 2048-byte read buffer is full): the engine sees an answer
// arriving byte by byte at 1200 baud, so it knows one is under way at the end of a
// window and that it is complete the moment its check byte is in. It also drains the port's write queue when the line
// could not take a whole frame at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "HartPort.h"

class CSerialPort;

class CCommThread : public IReceiveThread {
 public:
  static constexpr int kReadBufferSize = 2048;
  static constexpr int kSilenceMs = 5;

  using ChunkSink = std::function<void(const std::uint8_t* bytes, unsigned length)>;
  // Told on the receive thread when the line hung up or failed (not on Stop).
  using LostSink = std::function<void()>;

  enum class EndReason { kRunning, kStopped, kHangUp, kReadError };

  CCommThread() = default;
  // A thread that reads `port` once started (what CSerialPort::CreateReceiveThread makes).
  explicit CCommThread(CSerialPort& port) : line_(&port) {}
  ~CCommThread() override;
  CCommThread(const CCommThread&) = delete;
  CCommThread& operator=(const CCommThread&) = delete;

  // Reads the port it was made for and hands chunks to receiver.OnBytesReceived on
  // the receive thread. 0 when it was made without a port or the thread could not be
  // created; the link may still count as open, and Stop then reports the failure.
  int Start(ILinkReceiver& receiver) override;
  // The same with any receiver of the chunks.
  int StartWithSink(CSerialPort& port, ChunkSink sink, LostSink lost = {});
  // Wakes the thread and joins it; reports kCreateThreadFailed when Start could not
  // create it. The port must stay open until Stop has returned.
  void Stop() override;

  // The thread body has returned: stopped, or the line hung up or failed.
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  EndReason endReason() const { return endReason_.load(std::memory_order_acquire); }

 protected:
  // Runs `body` on a new thread; false when no thread could be created.
  virtual bool LaunchThread(std::function<void()> body);

 private:
  void Body();
  void End(EndReason reason);

  CSerialPort* line_ = nullptr;  // the port Start reads
  CSerialPort* port_ = nullptr;  // the port being read
  ChunkSink sink_;
  LostSink lost_;
  std::thread thread_;
#ifdef _WIN32
  void* wakeEvent_ = nullptr;  // an auto-reset event (CommThreadWin.cpp)
#else
  int wakeFd_ = -1;
#endif
  bool running_ = false;
  bool launchFailed_ = false;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<EndReason> endReason_{EndReason::kRunning};
};
