/*
 * Simulates the device end of a HART line. Receive collects a master's bytes and cuts requests out
 * with hartframe::FindRequest. Serve picks the first addressed device, runs the fault steps in a
 * fixed order and queues the answer bytes with their due times in output_. TakeDue and NextDue are
 * the output side: each TakeDue first lets Tick put burst frames and handheld traffic on the loop,
 * then hands over the bytes whose time has come. The loop times lineBusyFrom_, lineBusyUntil_ and
 * masterUntil_ are shared by these paths; they decide when the other stations may talk and whether
 * a master's request collides. Hits counts fault selectors down, so the order in which the steps
 * consult them is part of the behaviour.
 */
#include "SimLine.h"

#include <algorithm>
#include <cstdio>

#include "Encodings.h"
#include "HartProtocol.h"

namespace quillonsim {

namespace {

// Equal in frame form, address, command and data. This decides what counts as a repeat in Serve
// and which request a delayed response belongs to.
bool SameRequest(const hartframe::Request& a, const hartframe::Request& b) {
  return a.longFrame == b.longFrame && a.address == b.address && a.command == b.command &&
         a.data == b.data;
}

}  // namespace

// Joins the HexByteText of each byte with single blanks and no blank at either end; an empty range
// gives an empty string.
std::string HexBytes(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    if (i) out += ' ';
    out += HexByteText(bytes[i]);
  }
  return out;
}

CSimLine::CSimLine(std::vector<CSimDevice> devices, LineTiming timing, LineFaults faults)
    : devices_(std::move(devices)), timing_(timing), faults_(faults) {}

void CSimLine::Trace(const std::string& text) const {
  if (trace) trace(text);
}

// Decides whether a fault applies to this answer and, for a count, uses one up. The command filter
// is tested first, so answers to other commands never run the count down. With kind kCount and
// count 3, the next three matching answers return true and every later one returns false. kFirst
// is true only when the request differs from the one before it.
bool CSimLine::Hits(FaultWhen& when, std::uint8_t command, bool repeat) {
  if (when.command >= 0 && when.command != command) return false;
  switch (when.kind) {
    case FaultWhen::Kind::kNever:
      return false;
    case FaultWhen::Kind::kAll:
      return true;
    case FaultWhen::Kind::kFirst:
      return !repeat;
    case FaultWhen::Kind::kCount:
      if (when.count <= 0) return false;
      --when.count;
      return true;
  }
  // Reached only for a kind value outside the enumeration.
  return false;
}

namespace {
// HART's link grant time and HOLD, 8 and 2 characters at 1200 baud.
constexpr double kLinkGrant = 8 * 11.0 / 1200.0;
// With 11 bits a character, HOLD comes to 22/1200 s, about 18.3 ms, and the link grant time above
// to 88/1200 s, about 73.3 ms.
constexpr double kHold = 2 * 11.0 / 1200.0;
}  // namespace

// Appends the chunk to input_ and serves every complete request in it, in order. An incomplete
// frame or a hang-up stops the loop, and the rest waits in input_ for the next chunk. Nothing is
// taken once the device has hung up.
void CSimLine::Receive(const std::uint8_t* bytes, std::size_t length, double now) {
  if (hungUp_ || length == 0) return;
  // A new frame starts with this chunk unless part of one is already held (the
  // two 0xFF after a master's checksum are no part of the next frame).
  if (std::all_of(input_.begin(), input_.end(), [](std::uint8_t b) { return b == 0xFF; })) {
    // The request's end time is counted from the arrival of the chunk that starts it.
    inputSince_ = now;
    // A request that starts while another station talks is lost in the collision.
    // Only another station can make the loop busy when a master talks.
    const bool others = timing_.burstSeconds > 0 || timing_.handheldSeconds > 0;
    // The collision test applies only with realTime and another station configured. A request is
    // marked when it begins before our own transmission ends and less than HOLD before it starts.
    // With the loop busy from 2.0 to 2.1 s, a request at 1.99 s is lost, but one at 1.98 s is not.
    garbled_ = others && timing_.realTime && now < lineBusyUntil_ && now + kHold > lineBusyFrom_;
  }
  // The master's talk is extended by one character time per byte, counted from whichever is later,
  // now or its previous end. Ten bytes at 11/1200 s add about 92 ms. QuietFrom uses this value so
  // the other stations wait for the master.
  masterUntil_ = std::max(masterUntil_, now) + static_cast<double>(length) * timing_.charSeconds;
  input_.insert(input_.end(), bytes, bytes + length);
  for (;;) {
    hartframe::Request request;
    std::size_t consumed = 0;
    const auto result = hartframe::FindRequest(input_.data(), input_.size(), request, consumed);
    // On a real line the request ends one character time per byte after it began,
    // however fast the bytes reached us.
    const double requestEnd =
        std::max(now, inputSince_ + static_cast<double>(consumed) * timing_.charSeconds);
    // Whatever the scan reports as consumed is dropped before the result is acted on, so the next
    // scan starts after it.
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(consumed));
    if (result == hartframe::ScanResult::kNeedMore) break;
    if (observer && result != hartframe::ScanResult::kNeedMore)
      Observe(result == hartframe::ScanResult::kFound, request.command, input_.data(), consumed,
              now);
    // A bad checksum neither serves nor counts as a collision, and it leaves garbled_ as it was.
    if (result == hartframe::ScanResult::kBadChecksum) {
      Trace("request with a bad checksum ignored");
    } else if (garbled_) {
      ++collisions_;
      Trace("request lost: the loop was busy when it came");
      // The mark covers this one request; the next frame is judged afresh when it starts.
      garbled_ = false;
    } else {
      Serve(request, requestEnd, now);
    }
    // A further request in the same chunk is timed from this chunk's arrival.
    inputSince_ = now;
    if (hungUp_) break;
  }
  // Noise without any preamble is all that is left: nothing to keep.
  if (input_.size() > 512) input_.erase(input_.begin(), input_.end() - 64);
}

// Reports a heard request to the observer. It searches `bytes` backwards for the last master
// delimiter with two preamble bytes before it, using start 0 when there is none. It then counts
// the preamble bytes before that delimiter and reports the frame from the delimiter to `consumed`.
void CSimLine::Observe(bool found, std::uint8_t command, const std::uint8_t* bytes,
                       std::size_t consumed, double now) {
  // The frame ends the consumed bytes; the preamble bytes before it are counted.
  std::size_t start = 0;
  for (std::size_t i = consumed; i-- > 0;) {
    if (bytes[i] == hartframe::kMasterShort || bytes[i] == hartframe::kMasterLong) {
      if (i >= 2 && bytes[i - 1] == hartframe::kPreamble && bytes[i - 2] == hartframe::kPreamble) {
        start = i;
        break;
      }
    }
  }
  std::size_t preambles = 0;
  while (preambles < start && bytes[start - preambles - 1] == hartframe::kPreamble) ++preambles;
  hart::LinkEvent e;
  hart::LinkRequest request;
  // For a rejected frame the command is read from the frame itself. It is two bytes after a short
  // delimiter (one address byte) or six after a long one (five address bytes), and 0 when the
  // frame has no more than three bytes.
  request.command = found ? command
                          : (consumed > start + 3
                                 ? bytes[start + (bytes[start] == hartframe::kMasterLong ? 6 : 2)]
                                 : 0);
  e.request = request.Word();
  e.frame = hart::LinkFrame{found ? hart::LinkEventKind::kAccepted : hart::LinkEventKind::kRejected,
                            FrameReject::kChecksum, static_cast<std::uint16_t>(preambles),
                            static_cast<std::uint32_t>(consumed - start)}
                .Word();
  // Milliseconds are truncated: 1.2349 s gives 1234.
  e.monotonicMs = static_cast<std::uint64_t>(now * 1000.0);
  e.bytes = bytes + start;
  observer->OnLinkEvent(e);
}

void CSimLine::Serve(const hartframe::Request& request, double requestEnd, double now) {
  // lastRequest_ is updated before the address check, so a request for another station also
  // decides whether the next one counts as a repeat.
  const bool repeat = lastRequest_ && SameRequest(*lastRequest_, request);
  lastRequest_ = request;

  CSimDevice* device = nullptr;
  // The first device in the list that takes the address answers; a later one with the same address
  // is never asked.
  for (auto& d : devices_) {
    if (d.IsAddressed(request)) {
      device = &d;
      break;
    }
  }
  char head[64];
  std::snprintf(head, sizeof head, "request %u%s", request.command, repeat ? " (repeat)" : "");
  if (!device) {
    Trace(std::string(head) + " not for us");
    return;
  }
  // With hangUpAfter 3 the device gives three answers and hangs up at the fourth addressed
  // request; 0 hangs up at the first. Unsent answer bytes are dropped, and Receive, Tick and
  // NextTalk stop working from then on.
  if (faults_.hangUpAfter >= 0 && answers_ >= faults_.hangUpAfter) {
    Trace(std::string(head) + ": hanging up");
    hungUp_ = true;
    output_.clear();
    return;
  }
  // Silence is checked before the delayed step, so a silenced request neither starts nor advances
  // a delayed response.
  if (Hits(faults_.silent, request.command, repeat)) {
    Trace(std::string(head) + ": staying silent");
    return;
  }

  // The faults are consulted in this order: a count runs down only when asked.
  Reply reply;
  if (!DelayedReply(*device, request, repeat, now, reply))
    reply = AnswerOrRefuse(*device, request, now, repeat);
  SpoilReply(*device, request, repeat, reply);
  std::uint8_t command = reply.command;
  // LineFrame may raise `command` for wrong-command, so TellSent reports the number actually sent.
  const std::vector<std::uint8_t> frame = LineFrame(request, repeat, reply, command);
  const bool split = Hits(faults_.split, request.command, repeat) && faults_.splitSize > 0;

  Trace(std::string(head) + ": answer " + HexBytes(frame.data(), frame.size()));
  TellSent(frame, command, now);
  ++answers_;
  // With realTime the answer starts one turnaround after the request ended; otherwise it is due at
  // once.
  Queue(frame, split, timing_.realTime ? requestEnd + timing_.turnaroundSeconds : now);
}

// Echoes the request's frame form, address and command with the given code and the device's
// current status. device.Handle is not called, so nothing is carried out.
Reply CSimLine::StatusOnly(CSimDevice& device, const hartframe::Request& request,
                           std::uint8_t code, double now) {
  Reply reply;
  reply.longFrame = request.longFrame;
  reply.address = request.address;
  reply.command = request.command;
  reply.responseCode = code;
  reply.deviceStatus = device.Sample(now).status;
  return reply;
}

// With delayedPolls 2, the request gets 33 and is kept in working_, and its next two exact repeats
// get 34 each. The third repeat clears working_ and returns false so the caller carries it out, or
// it gets 35 with delayedDead. Any different request while working_ is set gets 36 and changes
// nothing.
bool CSimLine::DelayedReply(CSimDevice& device, const hartframe::Request& request, bool repeat,
                            double now, Reply& reply) {
  if (working_) {
    if (!SameRequest(*working_, request)) {
      reply = StatusOnly(device, request, 36, now);  // busy with the one under way
      return true;
    }
    if (workingLeft_ > 0) {
      --workingLeft_;
      reply = StatusOnly(device, request, 34, now);
      return true;
    }
    working_.reset();
    if (faults_.delayedDead) {
      reply = StatusOnly(device, request, 35, now);
      return true;
    }
    return false;  // done: carried out and answered now
  }
  // Command 0 is never delayed: a master could not find the device otherwise.
  if (request.command == 0 || !Hits(faults_.delayed, request.command, repeat)) return false;
  working_ = request;
  workingLeft_ = faults_.delayedPolls;
  reply = StatusOnly(device, request, 33, now);
  return true;
}

// responseCode is consulted before the list, and the list stops consulting at the first hit. A
// later entry's count therefore runs down only when no earlier fault applied.
Reply CSimLine::AnswerOrRefuse(CSimDevice& device, const hartframe::Request& request, double now,
                               bool repeat) {
  // Codes this device treats as warnings: the command is carried out all the same.
  auto isWarning = [](std::uint8_t code) {
    return code == 8 || code == 14 || (code >= 24 && code <= 27) || code == 30 || code == 31;
  };
  int code = -1;
  if (Hits(faults_.responseCode, request.command, repeat)) code = faults_.responseCodeValue;
  for (CodeFault& f : faults_.responseCodes) {
    if (code < 0 && Hits(f.when, request.command, repeat)) code = f.code;
  }
  Reply reply;
  // A refusing code is answered with the status alone, without Handle. With a warning or no code
  // the device handles the request, and the warning replaces only a response code of 0, so a code
  // the device gave itself is kept.
  if (code >= 0 && !isWarning(static_cast<std::uint8_t>(code))) {
    reply.longFrame = request.longFrame;
    reply.address = request.address;
    reply.command = request.command;
    reply.responseCode = static_cast<std::uint8_t>(code);
    reply.deviceStatus = device.Sample(now).status;
  } else {
    reply = *device.Handle(request, now);
    if (code >= 0 && reply.responseCode == 0) reply.responseCode = static_cast<std::uint8_t>(code);
  }
  return reply;
}

void CSimLine::SpoilReply(const CSimDevice& device, const hartframe::Request& request, bool repeat,
                          Reply& reply) {
  // The fault bits are ORed in, so bits the device already set stay set.
  if (Hits(faults_.status, request.command, repeat)) reply.deviceStatus |= faults_.statusBits;
  if (request.command == 0 && !reply.data.empty() &&
      Hits(faults_.shortIdentity, request.command, repeat))
    reply.data.pop_back();
  // In a long frame the lowest bit of the last address byte flips; in a short one, the lowest bit
  // of the single address byte flips. Either way the answer names a neighbouring id or polling
  // address.
  if (Hits(faults_.wrongAddress, request.command, repeat)) {
    if (reply.longFrame) {
      reply.address[4] ^= 0x01;
    } else {
      reply.address[0] ^= 0x01;
    }
  }
  if (Hits(faults_.wrongForm, request.command, repeat)) {
    reply.longFrame = !reply.longFrame;
    // Switching to the long form takes the device's five-byte address; switching to short keeps
    // the address as it was.
    if (reply.longFrame) reply.address = device.LongAddress();
  }
}

std::vector<std::uint8_t> CSimLine::LineFrame(const hartframe::Request& request, bool repeat,
                                              Reply& reply, std::uint8_t& command) {
  // These two faults change only what goes into the frame. BuildResponse then derives the frame
  // from the altered data and command, so it stays well-formed.
  if (Hits(faults_.wrongCommand, request.command, repeat)) ++command;
  if (Hits(faults_.wrongCount, request.command, repeat)) {
    // Empty data gains a zero byte; otherwise the last byte goes.
    if (reply.data.empty()) {
      reply.data.push_back(0);
    } else {
      reply.data.pop_back();
    }
  }
  std::vector<std::uint8_t> frame =
      hartframe::BuildResponse(reply.longFrame, reply.address, command, reply.responseCode,
                               reply.deviceStatus, reply.data, timing_.preambles);
  // XOR with 0x55 changes the last byte, the checksum, whatever its value.
  if (Hits(faults_.badChecksum, request.command, repeat)) frame.back() ^= 0x55;
  const bool noisy = Hits(faults_.noise, request.command, repeat);
  // A given pattern takes precedence over the random noise count.
  if (noisy && !faults_.noisePattern.empty()) {
    frame.insert(frame.begin(), faults_.noisePattern.begin(), faults_.noisePattern.end());
  } else if (noisy) {
    // Line noise never looks like a preamble or a delimiter.
    std::vector<std::uint8_t> noise;
    while (static_cast<int>(noise.size()) < faults_.noiseBytes) {
      // xorshift32 with shifts 13, 17 and 5. noiseState_ lives on between answers, so each noisy
      // answer gets fresh bytes, while a run from the start repeats them exactly.
      noiseState_ ^= noiseState_ << 13;
      noiseState_ ^= noiseState_ >> 17;
      noiseState_ ^= noiseState_ << 5;
      const auto b = static_cast<std::uint8_t>(noiseState_);
      // Excluded bytes are drawn again, so exactly noiseBytes bytes are prepended.
      if (b == 0xFF || b == 0x02 || b == 0x06 || b == 0x82 || b == 0x86) continue;
      noise.push_back(b);
    }
    frame.insert(frame.begin(), noise.begin(), noise.end());
  }
  return frame;
}

// Reports the answer with its leading kPreamble bytes counted, not included. Noise ahead of them
// keeps lead at 0 unless it starts with a preamble byte.
void CSimLine::TellSent(const std::vector<std::uint8_t>& frame, std::uint8_t command, double now) {
  if (!observer) return;
  hart::LinkEvent e;
  e.monotonicMs = static_cast<std::uint64_t>(now * 1000.0);
  hart::LinkRequest request;
  request.command = command;
  e.request = request.Word();
  std::size_t lead = 0;
  while (lead < frame.size() && frame[lead] == hartframe::kPreamble) ++lead;
  e.frame = hart::LinkFrame{hart::LinkEventKind::kSent, FrameReject::kChecksum,
                            static_cast<std::uint16_t>(lead),
                            static_cast<std::uint32_t>(frame.size() - lead)}
                .Word();
  e.bytes = frame.data() + lead;
  observer->OnLinkEvent(e);
}

// Gives each byte its due time. With split size 4, gap 100 ms and realTime, bytes 0 to 3 fall at
// t, t+c, t+2c and t+3c, and byte 4 at t+4c+0.1 s. Without realTime c is not added, so the bytes
// share one time apart from the gaps.
void CSimLine::Queue(const std::vector<std::uint8_t>& frame, bool split, double at) {
  // An answer never starts before the one still on the line has ended.
  if (!output_.empty()) at = std::max(at, output_.back().at);
  // lineBusyFrom_ moves only when this frame starts after the loop went quiet; a frame queued
  // behind another keeps the earlier start.
  if (at >= lineBusyUntil_) lineBusyFrom_ = at;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (split && i > 0 && i % static_cast<std::size_t>(faults_.splitSize) == 0) {
      at += faults_.splitGapMs / 1000.0;
    }
    output_.push_back({at, frame[i]});
    // A byte is handed to the master when it has been received whole.
    lineBusyUntil_ = std::max(lineBusyUntil_, at);
    if (timing_.realTime) at += timing_.charSeconds;
  }
}

void CSimLine::Tick(double now) {
  if (devices_.empty() || hungUp_ || !timing_.realTime) return;
  // Only the first device takes part in burst and handheld traffic.
  CSimDevice& device = devices_.front();
  const double quiet = QuietFrom();
  // A burst needs the loop quiet for the link grant time after both our transmissions and the
  // master's.
  if (timing_.burstSeconds > 0 && now >= nextBurst_ && now >= quiet + kLinkGrant) {
    // A burst frame (delimiter 0x81, burst-mode bit set) of command 1, to the primary
    // and the secondary master in turn.
    hartframe::Request request;
    request.longFrame = true;
    request.address = device.LongAddress();
    request.command = 1;
    if (auto reply = device.Handle(request, now)) {
      std::array<std::uint8_t, 5> address = device.LongAddress();
      // Keeps the low six bits of the first address byte and sets 0x40. It also sets 0x80 on every
      // other burst, starting with it set.
      address[0] = static_cast<std::uint8_t>((address[0] & 0x3F) | 0x40 |
                                             (burstToPrimary_ ? 0x80 : 0x00));
      burstToPrimary_ = !burstToPrimary_;
      std::vector<std::uint8_t> frame = hartframe::BuildResponse(
          true, address, 1, reply->responseCode, reply->deviceStatus, reply->data,
          timing_.preambles);
      // The delimiter sits right after the preambles. The checksum is corrected by XOR with 0x86 ^
      // 0x81 so that it matches the new delimiter.
      frame[static_cast<std::size_t>(timing_.preambles)] = 0x81;
      frame.back() ^= 0x86 ^ 0x81;
      Trace("burst frame " + HexBytes(frame.data(), frame.size()));
      Queue(frame, false, now);
    }
    // The next burst is counted from the end of this one; if Handle gave nothing, from the end of
    // what was already on the loop.
    nextBurst_ = lineBusyUntil_ + timing_.burstSeconds;
  }
  if (timing_.handheldSeconds > 0 && now >= nextHandheld_ && now >= quiet + kHold) {
    // The handheld's request (bit 7 of the address clear) and the device's answer to it.
    hartframe::Request request;
    request.longFrame = true;
    request.address = device.LongAddress();
    // Clears bits 7 and 6 of the first address byte.
    request.address[0] &= 0x3F;
    request.command = 1;
    std::vector<std::uint8_t> asks = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x82};
    asks.insert(asks.end(), request.address.begin(), request.address.end());
    asks.push_back(1);
    asks.push_back(0);
    // The checksum covers the delimiter onward; the five 0xFF at the front are left out.
    asks.push_back(hartframe::XorChecksum(asks.data() + 5, asks.size() - 5));
    Trace("handheld asks " + HexBytes(asks.data(), asks.size()));
    Queue(asks, false, now);
    if (auto reply = device.Handle(request, now)) {
      const std::vector<std::uint8_t> answer =
          hartframe::BuildResponse(true, reply->address, reply->command, reply->responseCode,
                                   reply->deviceStatus, reply->data, timing_.preambles);
      // The device answers one turnaround after the handheld's request ends.
      Queue(answer, false, lineBusyUntil_ + timing_.turnaroundSeconds);
    }
    nextHandheld_ = lineBusyUntil_ + timing_.handheldSeconds;
  }
}

std::optional<double> CSimLine::NextTalk() const {
  if (devices_.empty() || hungUp_ || !timing_.realTime) return std::nullopt;
  std::optional<double> next;
  // For each configured station the time is its due time or, if later, the end of the quiet gap it
  // needs. The earliest of these wins.
  auto consider = [&](double period, double due, double gap) {
    if (period <= 0) return;
    const double at = std::max(due, QuietFrom() + gap);
    if (!next || at < *next) next = at;
  };
  consider(timing_.burstSeconds, nextBurst_, kLinkGrant);
  consider(timing_.handheldSeconds, nextHandheld_, kHold);
  return next;
}

std::vector<std::uint8_t> CSimLine::TakeDue(double now) {
  // Tick runs first, so traffic the stations start by now is in output_ before it is drained.
  Tick(now);
  std::vector<std::uint8_t> due;
  while (!output_.empty() && output_.front().at <= now) {
    due.push_back(output_.front().byte);
    output_.pop_front();
  }
  return due;
}

std::optional<double> CSimLine::NextDue() const {
  std::optional<double> next = NextTalk();
  // Takes the earliest of the next station's turn and the first queued byte. Tick is not called
  // here, so this is a forecast only.
  if (!output_.empty() && (!next || output_.front().at < *next)) next = output_.front().at;
  return next;
}

// Counters, hungUp_, station schedules and device state stay. The loop times go back to -1, which
// no time since the start reaches.
void CSimLine::Drop() {
  input_.clear();
  output_.clear();
  lastRequest_.reset();
  working_.reset();
  lineBusyFrom_ = lineBusyUntil_ = masterUntil_ = -1.0;
  garbled_ = false;
}

}  // namespace quillonsim
