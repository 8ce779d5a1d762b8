/*
 * Builds one simulated device per card and channel and answers the I/O system's own commands 74,
 * 75, 77 and 84 under one mutex. Command 77 reaches Forward through the default branch: Forward
 * unpacks the embedded frame, plays the slot's slow or delayed behaviour, asks the sub-device and
 * wraps its whole answer. Command 84 lists present slots through Summary, which polls the device
 * and, from HART 6 on, also asks for its long tag. Handle counts owned commands and can take a
 * configured device off its channel at a set count.
 */
#include "SimIoSystem.h"

#include <algorithm>
#include <cstdio>

#include "Encodings.h"

namespace quillonsim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian: 0x00A5 goes out as 0x00, then 0xA5.
void PutWord(Bytes& out, std::uint16_t w) {
  out.push_back(static_cast<std::uint8_t>(w >> 8));
  out.push_back(static_cast<std::uint8_t>(w));
}

// The device on slot `i`: HART 7 devices of another maker and the family's HART 5
// transmitters in turn, each with its own id, tags and process.
DeviceConfig SubDeviceConfig(int i, int card, int channel) {
  DeviceConfig c;
  char text[40];
  if (i % 2 == 0) {
    c.kind = DeviceKind::kUniversal7;
    c.otherMaker = 0x0011;
    c.otherType = 0xE0A5;
    // Even slots get ids from 0x200000, odd ones from 0x5A1000, both offset by i + 1: slot 0 is
    // 0x200001 and slot 1 is 0x5A1002.
    c.deviceId = 0x200000u + static_cast<std::uint32_t>(i + 1);
  } else {
    c.kind = DeviceKind::kFamily;
    c.deviceId = 0x5A1000u + static_cast<std::uint32_t>(i + 1);
  }
  // The short tag counts card and channel from one, the long tag from zero: card 0, channel 2
  // gives "TT103" and "CARD 0 CHANNEL 2".
  std::snprintf(text, sizeof text, "TT%d%02d", card + 1, channel + 1);
  c.tag = text;
  std::snprintf(text, sizeof text, "CARD %d CHANNEL %d", card, channel);
  c.longTag = text;
  // Each slot gets its own process value and seed: slot 3 reads 55.0 °C with seed 103.
  c.processCelsius = 40.0 + 5.0 * i;
  c.seed = static_cast<std::uint32_t>(100 + i);
  c.pollingAddress = 0;
  return c;
}

// Echoes the request's frame form, address and command; data is kept only on response code 0, so
// error answers carry none.
std::optional<Reply> Own(const hartframe::Request& request, std::uint8_t code, std::uint8_t status,
                         Bytes data = {}) {
  Reply r;
  r.longFrame = request.longFrame;
  r.address = request.address;
  r.command = request.command;
  r.responseCode = code;
  r.deviceStatus = status;
  if (code == 0) r.data = std::move(data);
  return r;
}

}  // namespace

CSimIoSystem::CSimIoSystem(const IoSystemConfig& config) : config_(config) {
  for (int card = 0; card < config.cards; ++card) {
    for (int channel = 0; channel < config.channels; ++channel) {
      // Slots are numbered card by card: with 4 channels, card 1 channel 2 is slot 6, which fixes
      // its id, tag and behaviour.
      const int i = card * config.channels + channel;
      Slot s{card, channel, std::make_unique<CSimDevice>(SubDeviceConfig(i, card, channel))};
      // One slow device (the I/O system holds the request and answers "delayed"), and
      // one that answers delayed itself.
      if (i == 1) s.slowSeconds = 0.6;
      if (i == 2) s.delayedPolls = 2;
      // It polled its devices when it started: their cold start is told.
      hartframe::Request poll;
      poll.address[0] = 0x80;
      s.device->Handle(poll, 0.0);
      slots_.push_back(std::move(s));
    }
  }
}

bool CSimIoSystem::Owns(std::uint8_t command) {
  // Command 77 has no case of its own in Handle; it goes to Forward through the default branch.
  return command == 74 || command == 75 || command == 77 || command == 84;
}

CSimIoSystem::Slot* CSimIoSystem::Find(int card, int channel) {
  for (auto& s : slots_)
    if (s.card == card && s.channel == channel) return &s;
  return nullptr;
}

const CSimIoSystem::Slot* CSimIoSystem::Find(int card, int channel) const {
  // Shares the search with the non-const overload, which only reads the slots.
  return const_cast<CSimIoSystem*>(this)->Find(card, channel);
}

void CSimIoSystem::SetPresent(int card, int channel, bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Slot* s = Find(card, channel)) s->present = present;
}

bool CSimIoSystem::Present(int card, int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot* s = Find(card, channel);
  return s && s->present;
}

namespace {
// Asks the device itself, as the I/O system would on its channel.
std::optional<Reply> Ask(CSimDevice& device, std::uint8_t command, double seconds) {
  hartframe::Request q;
  q.longFrame = true;
  q.address = device.LongAddress();
  q.command = command;
  return device.Handle(q, seconds);
}
}  // namespace

std::string CSimIoSystem::TagOf(int card, int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot* s = Find(card, channel);
  if (!s) return {};
  auto r = Ask(*s->device, 13, 0.0);
  return r && r->data.size() >= 6 ? UnpackAsciiField(r->data.data(), 2) : std::string();
}

std::string CSimIoSystem::LongTagOf(int card, int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot* s = Find(card, channel);
  if (!s) return {};
  auto r = Ask(*s->device, 20, 0.0);
  // Only a successful command 20 with at least 32 data bytes gives the long tag; anything else
  // gives an empty string.
  return r && r->responseCode == 0 && r->data.size() >= 32 ? LatinText(r->data.data(), 32)
                                                           : std::string();
}

Bytes CSimIoSystem::Summary(const Slot& slot, std::uint16_t index) const {
  // What it learned from the device's command 0 (and 20 on HART 6/7).
  Bytes out;
  PutWord(out, index);
  out.push_back(static_cast<std::uint8_t>(slot.card));
  out.push_back(static_cast<std::uint8_t>(slot.channel));
  hartframe::Request poll;
  poll.address[0] = 0x80;
  const auto id = slot.device->Handle(poll, 0.0);
  const Bytes& a = id->data;
  // Byte 4 of the command 0 answer picks the layout: HART 7 carries the maker as a word at bytes
  // 17 and 18, otherwise byte 1 is used as the maker.
  const std::uint8_t revision = a[4];
  const std::uint16_t type = static_cast<std::uint16_t>((a[1] << 8) | a[2]);
  const std::uint16_t maker =
      revision >= 7 && a.size() >= 19 ? static_cast<std::uint16_t>((a[17] << 8) | a[18]) : a[1];
  PutWord(out, maker);
  PutWord(out, type);
  out.insert(out.end(), {a[9], a[10], a[11], revision});
  Bytes longTag(32, ' ');
  if (revision >= 6) {
    auto lt = Ask(*slot.device, 20, 0.0);
    if (lt && lt->responseCode == 0 && lt->data.size() >= 32)
      longTag.assign(lt->data.begin(), lt->data.begin() + 32);
  }
  // The long tag always takes 32 bytes, left as spaces for devices before HART 6 or when command
  // 20 fails.
  out.insert(out.end(), longTag.begin(), longTag.end());
  out.push_back(a[5]);  // device revision
  out.push_back(revision >= 7 && a.size() >= 22 ? a[21] : 0);
  PutWord(out, revision >= 7 && a.size() >= 21 ? static_cast<std::uint16_t>((a[19] << 8) | a[20])
                                               : maker);
  return out;
}

std::optional<Reply> CSimIoSystem::Handle(const hartframe::Request& request, double seconds,
                                          std::uint8_t deviceStatus, std::uint16_t ownType,
                                          std::uint32_t ownId, const std::string& ownLongTag) {
  if (!Owns(request.command)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  ++answers_;
  // The configured device leaves exactly once, when the count reaches the limit, and before this
  // request is answered, so that answer already lists it as gone.
  if (answers_ == config_.leaveAfterAnswers)
    if (Slot* s = Find(config_.leaveCard, config_.leaveChannel)) s->present = false;
  const Bytes& d = request.data;
  int present = 0;
  for (const auto& s : slots_) present += s.present ? 1 : 0;
  switch (request.command) {
    case 74: {
      Bytes out = {static_cast<std::uint8_t>(config_.cards),
                   static_cast<std::uint8_t>(config_.channels), 1};
      // The I/O system counts itself: with 3 of 4 devices present this is 4.
      PutWord(out, static_cast<std::uint16_t>(present + 1));
      out.insert(out.end(), {3, 1, 3});  // delayed responses held, primary master, retries
      return Own(request, 0, deviceStatus, out);
    }
    case 84: {
      if (d.size() < 2) return Own(request, rc::kTooFewDataBytes, deviceStatus);
      const int index = (d[0] << 8) | d[1];
      // Index 0 is the I/O system itself, built from the caller's type, id and long tag.
      if (index == 0) {
        Bytes out = {0x00, 0x00, 0x00, 0x00};
        PutWord(out, 0x00A5);
        PutWord(out, ownType);
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(ownId >> 16), static_cast<std::uint8_t>(ownId >> 8),
                    static_cast<std::uint8_t>(ownId), 7});
        Bytes tag(ownLongTag.begin(), ownLongTag.end());
        tag.resize(32, ' ');
        out.insert(out.end(), tag.begin(), tag.end());
        out.insert(out.end(), {1, 0, 0x00, 0xA5});
        return Own(request, 0, deviceStatus, out);
      }
      int n = 0;
      for (const auto& s : slots_) {
        // Index n is the n-th present slot in slot order, so indices shift when a device leaves:
        // with slots A, B, C and B gone, index 2 is C.
        if (!s.present || ++n != index) continue;
        return Own(request, 0, deviceStatus, Summary(s, static_cast<std::uint16_t>(index)));
      }
      return Own(request, iorc::kInvalidSelection, deviceStatus);
    }
    case 75: {
      if (d.size() < 3) return Own(request, rc::kTooFewDataBytes, deviceStatus);
      Slot* s = Find(d[0], d[1]);
      if (!s) return Own(request, iorc::kInvalidSelection, deviceStatus);
      hartframe::Request poll;
      // The low six bits of the third data byte are the polling address; an absent slot and a
      // silent device both give kNoSubDevice.
      poll.address[0] = static_cast<std::uint8_t>(0x80 | (d[2] & 0x3F));
      auto id = s->present ? s->device->Handle(poll, seconds) : std::nullopt;
      if (!id) return Own(request, iorc::kNoSubDevice, deviceStatus);
      return Own(request, 0, deviceStatus, id->data);
    }
    default:
      return Forward(request, seconds, deviceStatus);
  }
}

Reply CSimIoSystem::Forward(const hartframe::Request& request, double seconds,
                            std::uint8_t status) {
  const Bytes& d = request.data;
  // Card, channel, preambles, delimiter, address, command, byte count, data.
  if (d.size() < 7) return *Own(request, rc::kTooFewDataBytes, status);
  const bool longFrame = (d[3] & 0x80) != 0;
  // Embedded frame after card, channel, preambles and delimiter: the address takes 5 bytes in a
  // long frame and 1 in a short one, so a long frame's command sits at 9, its byte count at 10 and
  // its data from 11.
  const std::size_t a = longFrame ? 5 : 1;
  if (d.size() < 4 + a + 2 || d.size() < 4 + a + 2 + d[4 + a + 1])
    return *Own(request, rc::kTooFewDataBytes, status);
  Slot* s = Find(d[0], d[1]);
  if (!s) return *Own(request, iorc::kInvalidSelection, status);
  if (!s->present) return *Own(request, iorc::kNoSubDevice, status);

  // A slow device: the I/O system holds the request and answers that it works on it.
  if (s->slowSeconds > 0) {
    // Request at 10.0 is held and answered 33, ready at 10.6; the same bytes at 10.3 get 34, other
    // bytes while busy get 36, the same bytes at 10.7 are forwarded; other bytes after 10.6 start
    // a new hold.
    if (!s->working || *s->working != d) {
      if (s->working && seconds < s->readyAt) return *Own(request, 36, status);
      s->working = d;
      s->readyAt = seconds + s->slowSeconds;
      return *Own(request, 33, status);
    }
    if (seconds < s->readyAt) return *Own(request, 34, status);
    s->working.reset();
  }

  hartframe::Request embedded;
  embedded.longFrame = longFrame;
  std::copy_n(d.begin() + 4, a, embedded.address.begin());
  embedded.command = d[4 + a];
  const std::size_t count = d[4 + a + 1];
  embedded.data.assign(d.begin() + static_cast<long>(4 + a + 2),
                       d.begin() + static_cast<long>(4 + a + 2 + count));

  std::optional<Reply> answer;
  // With delayedPolls 2, pollsLeft becomes 3: the first ask answers 33, the second 34, the third
  // reaches the device. Command 0 and requests the device does not take skip this, and other bytes
  // restart the count.
  if (s->delayedPolls > 0 && embedded.command != 0 && s->device->IsAddressed(embedded)) {
    // The device answers the request delayed itself: initiated, running, then done.
    if (s->pollsLeft == 0 || !s->working || *s->working != d) {
      s->working = d;
      s->pollsLeft = s->delayedPolls + 1;
    }
    if (--s->pollsLeft > 0) {
      Reply r;
      r.longFrame = longFrame;
      r.address = embedded.address;
      r.command = embedded.command;
      r.responseCode = s->pollsLeft == s->delayedPolls ? 33 : 34;
      answer = r;
    } else {
      s->working.reset();
    }
  }
  if (!answer) answer = s->device->Handle(embedded, seconds);
  // Nothing answered on the channel: the I/O system says so itself.
  if (!answer) return *Own(request, iorc::kNoSubDevice, status);

  // The sub-device's answer is rebuilt as a frame without preambles: 0x86 or 0x06 as delimiter,
  // and a byte count that adds 2 for response code and status.
  Bytes out = {d[0], d[1], static_cast<std::uint8_t>(longFrame ? 0x86 : 0x06)};
  out.insert(out.end(), answer->address.begin(), answer->address.begin() + static_cast<long>(a));
  out.push_back(answer->command);
  out.push_back(static_cast<std::uint8_t>(answer->data.size() + 2));
  out.push_back(answer->responseCode);
  out.push_back(answer->deviceStatus);
  out.insert(out.end(), answer->data.begin(), answer->data.end());
  // The outer answer always succeeds with the I/O system's own status; the sub-device's response
  // code travels inside the data.
  return *Own(request, 0, status, out);
}

}  // namespace quillonsim
