// The seam between the engine and the serial line: a port that keys the modem by
// RTS and writes without waiting, and a receive thread, made by the port it reads,
// that hands every chunk of received bytes to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// What a receive thread hands the line to (the engine). Both run on the receive thread.
class ILinkReceiver {
 public:
  // A chunk of bytes as the line delivered it.
  virtual void OnBytesReceived(const std::uint8_t* bytes, unsigned length) = 0;
  // The line hung up or failed; nothing more comes from this thread.
  virtual void OnLinkLost() = 0;
  // A whole answer frame (delimiter to check byte) from a link that delivers frames, not
  // a byte stream. True when the receiver took it as the answer it waits for: only then
  // may the link stop waiting (a damaged copy can come ahead of the good answer). A
  // receiver that only scans line bytes takes it behind the two preamble bytes a
  // delimiter needs on the line, and cannot tell.
  virtual bool OnFrameReceived(const std::uint8_t* frame, unsigned length) {
    std::uint8_t bytes[2 + 264];
    if (length > sizeof bytes - 2) return false;
    bytes[0] = bytes[1] = 0xFF;
    for (unsigned i = 0; i < length; ++i) bytes[2 + i] = frame[i];
    OnBytesReceived(bytes, length + 2);
    return false;
  }

 protected:
  ~ILinkReceiver() = default;
};

class IReceiveThread {
 public:
  virtual ~IReceiveThread() = default;
  // Starts reading its port and handing chunks to receiver.OnBytesReceived; 1 on
  // success. When the line hangs up or fails, it tells receiver.OnLinkLost and ends.
  virtual int Start(ILinkReceiver& receiver) = 0;
  // Wakes the thread, waits until it has ended and releases it.
  virtual void Stop() = 0;
};

class IHartPort {
 public:
  virtual ~IHartPort() = default;
  // Opens port number n ("COM<n>") with the HART line settings; 1 on success.
  virtual int Open(int n) = 0;
  virtual void Close() = 0;
  // Key and release the modem's transmitter. 1 on success (or when the line has
  // no modem control, so keying is not needed).
  virtual int SetRts() = 0;
  virtual int ClearRts() = 0;
  // Starts writing and returns at once; the transmit window, not the end of the
  // write, decides when the modem is released. 1 when the write was started.
  virtual int Write(const std::uint8_t* data, std::size_t length) = 0;
  // Bytes of what was written have not left the line yet (queued by us or the
  // driver, or still in the transmitter). A port that cannot tell says no.
  virtual bool OutputPending() { return false; }
  // A network link has no transmit window and answers the request last written within
  // this many milliseconds (0: a line with the modem windows of each command). It
  // sends a lost request again itself, so an unanswered request is not re-sent.
  virtual int NetworkTimeoutMs() const { return 0; }
  // The next Write is a new request, not a repeat of the one before: a link that numbers
  // its transactions gives it a number of its own.
  virtual void NewTransaction() {}
  // A link that loses nothing (TCP): a request that went out is never sent again
  // blindly because its answer is late; only the device's own "busy", "damaged
  // request" or delayed answers make the engine send it again.
  virtual bool Reliable() const { return false; }
  // The modem's carrier detect: 1 another station is on the loop, 0 quiet, -1 the
  // port cannot tell (a pseudo-terminal, a modem without the line wired).
  virtual int Carrier() { return -1; }
  // How long the receive thread holds bytes back waiting for more: an answer's last
  // byte arrived this long before it was handed over.
  virtual int ReceiveSilenceMs() const { return 0; }
  // The receive thread that reads this port (each kind of link is read its own way);
  // nullptr for a port nobody reads, as a test's recording port.
  virtual std::unique_ptr<IReceiveThread> CreateReceiveThread() { return nullptr; }
};

// Makes the port objects for OpenPort.
class ILinkFactory {
 public:
  virtual ~ILinkFactory() = default;
  virtual std::unique_ptr<IHartPort> CreatePort() = 0;
};
