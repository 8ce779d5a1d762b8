// What quillon-sim serves over HART-IP, and the session faults it can play.
#pragma once

#include <cstdint>
#include <string>

namespace quillonsim {

struct HartIpFaults {
  bool refuse = false;            // every session initiate is refused
  std::uint8_t refuseStatus = 15; // with this status
  int dropSessionAfter = -1;      // the server ends a session after this many answers
  int lateMs = 0;                 // every pass-through answer comes this much later
  int dropUdpAnswers = 0;         // the next N answers over UDP are lost
  int idleCloseMs = 0;            // the server's own inactivity limit (0: the client's)
  int splitSize = 0;              // TCP answers go out in pieces of this many bytes
  int lateCopyMs = 0;             // every pass-through answer comes again this much later,
                                  // a copy under the number of the request it answered
};

struct HartIpOptions {
  bool enabled = false;
  std::uint16_t port = 5094;  // 0: any free port
  HartIpFaults faults;
  // Version 2: the server's key file (identity, key, psk-form as the client's); without
  // one the server talks version 1 only.
  std::string keyFile;
  // 0: as after a factory reset, the version of the first session locks the server;
  // 1 or 2: locked to that version (a version 2 initiate to a version 1 server is
  // answered with status 9, a version 1 initiate to a version 2 server not at all).
  int lockedVersion = 0;
  std::string suites;  // OpenSSL cipher list of the server (empty: the HART-IP PSK suites)
};

// "refuse[=STATUS]", "drop-session=N", "late=MS", "drop-answer=N", "idle-close=MS",
// "split=N", "late-copy=MS"; false when the text is none of them.
bool ParseHartIpFault(const std::string& text, HartIpFaults& faults);

}  // namespace quillonsim
