// The simulated transmitter as a HART-IP server on the loopback interface: TCP and
// UDP on one port number, several clients at once, each with its own session, all
// talking to the same simulated device. Runs on a thread of its own and never waits
// on a client: what a TCP client does not read yet waits in its session's queue, and a
// client that lets the queue grow past a limit loses its connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HartIpSecurity.h"
#include "SimHartIpOptions.h"
#include "SimLine.h"
#include "SimOptions.h"

namespace quillonsim {

class CSimHartIp {
 public:
  explicit CSimHartIp(const SimOptions& options);
  ~CSimHartIp();
  CSimHartIp(const CSimHartIp&) = delete;
  CSimHartIp& operator=(const CSimHartIp&) = delete;

  // Binds 127.0.0.1 (TCP and UDP) on the port of the options (0: a free one), and
  // reads the key file for version 2.
  bool Open(std::string& error);
  std::uint16_t port() const { return port_; }

  void Start();
  void Stop();

  // Faults may be changed while serving.
  void SetFaults(const HartIpFaults& faults);
  // Sessions open now, and how many were ever initiated / ended by the server.
  int OpenSessions() const { return open_.load(); }
  int SessionsInitiated() const { return initiated_.load(); }
  int SessionsClosedByServer() const { return serverClosed_.load(); }
  int KeepAlives() const { return keepAlives_.load(); }
  int PassThroughs() const { return passThroughs_.load(); }
  // Pass-throughs that came again under the number of the one before (a client's retry).
  int RepeatedSequences() const { return repeated_.load(); }
  // Connections ended because the client read nothing while its answers piled up.
  int ClientsDroppedUnread() const { return droppedUnread_.load(); }
  // Connections and peers closed because they never initiated a session within the
  // session time-out.
  int ClosedUnstarted() const { return closedUnstarted_.load(); }
  // Times accepting a connection failed (no descriptors left): the server then leaves
  // the listening socket alone for a while instead of spinning on it.
  int AcceptFailures() const { return acceptFailures_.load(); }
  // Version 2: handshakes finished and failed; the version the server is locked to
  // (0 while no session has locked it).
  int SecuredSessions() const { return secured_.load(); }
  int FailedHandshakes() const { return failedHandshakes_.load(); }
  int LockedVersion() const { return locked_.load(); }

 private:
  struct Session;
  struct Late;
  void Serve();
  void Handle(Session& s, const std::vector<std::uint8_t>& raw);
  void Reply(Session& s, const std::vector<std::uint8_t>& message, bool passThrough);
  void SendNow(Session& s, const std::vector<std::uint8_t>& message);
  // Bytes as they go on the wire (ciphertext in a secured session).
  void SendRaw(Session& s, const std::vector<std::uint8_t>& bytes);
  // What a session received off the socket: through its secured channel, if any, then
  // cut into messages and handled.
  void Receive(Session& s, const std::uint8_t* bytes, std::size_t length);
  void HandleMessages(Session& s, const std::uint8_t* bytes, std::size_t length);
  // Writes what is due of a TCP session's queue as far as the socket takes it.
  void Flush(Session& s, std::uint64_t now);
  void EndSession(Session& s);
  // How long a connection may stay without initiating a session: the session time-out.
  std::uint64_t UnstartedLimitMs();
  double Seconds() const;
  std::uint64_t NowMs() const;

  SimOptions options_;
  CSimLine line_;
  std::mutex faultsMutex_;
  HartIpFaults faults_;
  int tcpListen_ = -1;
  int udp_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int> initiated_{0};
  std::atomic<int> serverClosed_{0};
  std::atomic<int> keepAlives_{0};
  std::atomic<int> passThroughs_{0};
  std::atomic<int> repeated_{0};
  std::atomic<int> droppedUnread_{0};
  std::atomic<int> closedUnstarted_{0};
  std::atomic<int> acceptFailures_{0};
  std::atomic<int> secured_{0};
  std::atomic<int> failedHandshakes_{0};
  std::atomic<int> locked_{0};
  hartip::Credentials key_;  // the server's key slot
  std::uint64_t acceptPausedUntil_ = 0;
  std::uint64_t startMs_ = 0;
  std::map<std::string, std::unique_ptr<Session>> sessions_;  // by peer
  std::vector<std::unique_ptr<Late>> late_;
};

}  // namespace quillonsim
