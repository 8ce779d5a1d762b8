// The line side of the simulated transmitter: collects a master's bytes, finds the
// requests, lets the addressed device answer, puts the answer on the line with the
// timing of a 1200 baud modem, and spoils answers on request for tests.
// Time is passed in as seconds since the line started, so the line runs the same
// inside a test as behind a pseudo-terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LinkObserver.h"

#include "Frame.h"
#include "SimDevice.h"

namespace quillonsim {

// Which answers a fault spoils: every answer, the first attempt of each request
// (a request that is not an exact repeat of the one before it), or the next `count`
// answers; `command` >= 0 narrows it to requests of that command.
struct FaultWhen {
  enum class Kind { kNever, kAll, kFirst, kCount };
  Kind kind = Kind::kNever;
  int count = 0;
  int command = -1;

  bool Active() const { return kind != Kind::kNever; }
};

// A response code the device gives instead of 0. A warning (the device's own list:
// 8, 14, 24-27, 30, 31) comes with the command carried out and its data; any other
// code with the status bytes alone and nothing done.
struct CodeFault {
  std::uint8_t code = 0;
  FaultWhen when;
};

struct LineFaults {
  FaultWhen silent;        // the request is lost: no answer, nothing carried out
  FaultWhen badChecksum;   // the answer's checksum byte is wrong
  FaultWhen responseCode;  // the device refuses with `responseCodeValue`
  std::uint8_t responseCodeValue = 0;
  std::vector<CodeFault> responseCodes;  // more codes, e.g. one per command
  FaultWhen status;  // `statusBits` are set in the field device status byte
  std::uint8_t statusBits = 0;
  FaultWhen shortIdentity;  // command 0 answered with one data byte too few
  FaultWhen wrongAddress;   // the answer comes from another device id
  FaultWhen wrongForm;      // the answer comes in the other frame form
  FaultWhen noise;  // `noiseBytes` of line noise before the preamble
  int noiseBytes = 0;
  // Given bytes ahead of the preamble (such as FF 86 11), instead of random noise.
  std::vector<std::uint8_t> noisePattern;
  FaultWhen split;  // the answer comes in `splitSize`-byte chunks
  int splitSize = 0;
  int splitGapMs = 0;      // extra silence between the chunks
  FaultWhen wrongCount;    // well-formed frame with one data byte too few (or too many)
  FaultWhen wrongCommand;  // well-formed frame echoing another command number
  int hangUpAfter = -1;    // answers given before the device hangs up; negative: never
  // Delayed responses: a request the device takes is answered "initiated" (33), its
  // identical repeats "running" (34) `delayedPolls` times, then it is carried out and
  // answered, or with `delayedDead` dropped ("dead", 35). Another request meanwhile
  // is refused as a conflict (36).
  FaultWhen delayed;
  int delayedPolls = 2;
  bool delayedDead = false;
};

struct LineTiming {
  bool realTime = true;                // false: answer at once, in one piece
  double charSeconds = 11.0 / 1200.0;  // start, 8 data, parity, stop bit at 1200 baud
  double turnaroundSeconds = 0.050;    // from the end of a request to the answer
  int preambles = 5;
  // Other stations on the loop, by their period in seconds (0: none): the first
  // device publishes command 1 in burst mode; a handheld (secondary master) asks it
  // for command 1. Each takes the loop only when it is free, as HART has them do, and
  // a master's request that meets the loop busy is lost.
  double burstSeconds = 0.0;
  double handheldSeconds = 0.0;
};

class CSimLine {
 public:
  CSimLine(std::vector<CSimDevice> devices, LineTiming timing, LineFaults faults);

  // Bytes from the master, arrived at `now`.
  void Receive(const std::uint8_t* bytes, std::size_t length, double now);
  // Takes the answer bytes that are due on the line by `now`.
  std::vector<std::uint8_t> TakeDue(double now);
  // When the next answer byte is due; nullopt when nothing is waiting.
  std::optional<double> NextDue() const;
  // The master went away: forget half-received requests and unsent answers.
  void Drop();
  // The device has hung up the line: serving ends.
  bool HungUp() const { return hungUp_; }

  CSimDevice& Device(std::size_t index) { return devices_.at(index); }
  std::size_t DeviceCount() const { return devices_.size(); }
  int Answers() const { return answers_; }
  // Requests of the master lost because the loop was busy when they came.
  int Collisions() const { return collisions_; }

  // Receives one line of text per request and answer, for a trace.
  std::function<void(const std::string&)> trace;
  // Told of every request heard (received) and every answer given (sent), for a
  // communication log beside the program's.
  hart::ILinkObserver* observer = nullptr;

 private:
  struct Timed {
    double at;
    std::uint8_t byte;
  };

  bool Hits(FaultWhen& when, std::uint8_t command, bool repeat);
  // Reply with the status bytes alone and `code`.
  Reply StatusOnly(CSimDevice& device, const hartframe::Request& request, std::uint8_t code,
                   double now);
  // Delayed-response handling; true when it decided the reply.
  bool DelayedReply(CSimDevice& device, const hartframe::Request& request, bool repeat, double now,
                    Reply& reply);
  // The other stations take the loop when it is theirs.
  void Tick(double now);
  double QuietFrom() const { return std::max(lineBusyUntil_, masterUntil_); }
  std::optional<double> NextTalk() const;
  void Serve(const hartframe::Request& request, double requestEnd, double now);
  // The steps of an answer, each with the faults that belong to it.
  Reply AnswerOrRefuse(CSimDevice& device, const hartframe::Request& request, double now,
                       bool repeat);
  void SpoilReply(const CSimDevice& device, const hartframe::Request& request, bool repeat,
                  Reply& reply);
  std::vector<std::uint8_t> LineFrame(const hartframe::Request& request, bool repeat, Reply& reply,
                                      std::uint8_t& command);
  void TellSent(const std::vector<std::uint8_t>& frame, std::uint8_t command, double now);
  void Queue(const std::vector<std::uint8_t>& frame, bool split, double at);
  void Trace(const std::string& text) const;
  void Observe(bool found, std::uint8_t command, const std::uint8_t* bytes, std::size_t consumed,
               double now);

  std::vector<CSimDevice> devices_;
  LineTiming timing_;
  LineFaults faults_;
  std::vector<std::uint8_t> input_;
  double inputSince_ = 0.0;  // arrival of the oldest byte held in input_
  std::optional<hartframe::Request> lastRequest_;
  std::deque<Timed> output_;
  int answers_ = 0;
  int collisions_ = 0;
  // The loop: our own transmissions end at lineBusyUntil_ (started at lineBusyFrom_),
  // the master's request at masterUntil_.
  double lineBusyFrom_ = -1.0;
  double lineBusyUntil_ = -1.0;
  double masterUntil_ = -1.0;
  bool garbled_ = false;  // the request now arriving met the loop busy
  double nextBurst_ = 0.0;
  double nextHandheld_ = 0.0;
  bool burstToPrimary_ = true;
  std::optional<hartframe::Request> working_;  // a delayed response under way
  int workingLeft_ = 0;
  bool hungUp_ = false;
  std::uint32_t noiseState_ = 0x2545F491u;
};

// The bytes of a frame as upper-case hexadecimal pairs separated by blanks.
std::string HexBytes(const std::uint8_t* bytes, std::size_t length);

}  // namespace quillonsim
