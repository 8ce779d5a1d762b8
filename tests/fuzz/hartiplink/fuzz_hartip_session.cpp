// Fuzz target of the HART-IP link as a server's bytes reach it: a server on loopback
// (TCP or UDP, as the input says) answers the session initiate with the input's first
// part and the pass-through request with its second, cut where the input says, and the
// real link (CHartIpPort, its receive thread) reads them. Checks, from the published
// header alone (version 1, type, id, status, sequence number, byte count): a session
// opens only on a response to the initiate's number with status 0 or 8, and opens on
// one that stands alone; the engine is handed only the frame of a pass-through
// response the server sent under the number of the request on the way, never an empty
// one; a lost link
// is told once and nothing follows it.
//
// Input: [flags: bit 0 TCP, bits 1-4 piece size - 1] [length of part A, two bytes]
// [part A: the answer to the session initiate] [part B: what follows the pass-through].
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HartIp.h"
#include "HartIpLink.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

using Bytes = std::vector<std::uint8_t>;

// What the link hands its owner.
class Receiver : public ILinkReceiver {
 public:
  void OnBytesReceived(const std::uint8_t*, unsigned) override {
    Check(false, "a HART-IP link hands over frames, not line bytes");
  }
  // Takes every frame it is handed, as the engine takes the answer it waits for.
  bool OnFrameReceived(const std::uint8_t* frame, unsigned length) override {
    std::lock_guard<std::mutex> lock(mutex);
    Check(!lost, "a frame after the link was lost");
    frames.emplace_back(frame, frame + length);
    return true;
  }
  void OnLinkLost() override {
    std::lock_guard<std::mutex> lock(mutex);
    Check(!lost, "the link lost twice");
    lost = true;
    changed.notify_all();
  }
  bool WaitLost(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return lost; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> frames;
  bool lost = false;
};

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The messages a client reads out of `pieces`: a stream (TCP) or one datagram each.
std::vector<hartip::Message> MessagesOf(const std::vector<Bytes>& pieces, bool tcp,
                                        bool& broken, std::size_t& leftOver) {
  std::vector<hartip::Message> out;
  hartip::CStreamReader reader;
  for (const Bytes& p : pieces) {
    if (tcp) {
      reader.Feed(p.data(), p.size());
      while (auto m = reader.Next()) out.push_back(std::move(*m));
    } else if (auto m = hartip::ParseDatagram(p.data(), p.size())) {
      out.push_back(std::move(*m));
    }
  }
  broken = reader.broken();
  leftOver = reader.held();
  return out;
}

// The pieces the server sends: for a stream, `piece` bytes at a time; as datagrams, one
// message each where a header says how long it is, `piece` bytes of anything else.
std::vector<Bytes> Cut(const std::uint8_t* bytes, std::size_t length, std::size_t piece,
                       bool tcp) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < length;) {
    std::size_t n = std::min(length - at, piece);
    hartip::Header h;
    if (!tcp && hartip::DecodeHeader(bytes + at, length - at, h) && h.byteCount <= length - at)
      n = h.byteCount;
    out.emplace_back(bytes + at, bytes + at + n);
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 4096) return 0;
  const bool tcp = data[0] & 1;
  const std::size_t piece = ((data[0] >> 1) & 0x0F) + 1;
  const std::size_t lengthA = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  const std::vector<Bytes> partA = Cut(data + 3, lengthA, piece, tcp);
  const std::vector<Bytes> partB = Cut(data + 3 + lengthA, size - 3 - lengthA, piece, tcp);

  // The server side.
  const int listener = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t atLength = sizeof at;
  Check(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0, "bind");
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &atLength);
  if (tcp) ::listen(listener, 1);
  std::thread server([&] {
    int fd = listener;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    std::uint8_t buffer[600];
    if (tcp) {
      if (!Readable(listener, 2000)) return;
      fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
    }
    // The initiate, then the answer the input gives.
    if (!Readable(fd, 2000) ||
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength) <= 0) {
      if (tcp) ::close(fd);
      return;
    }
    auto send = [&](const Bytes& b) {
      if (tcp)
        ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
      else
        ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    };
    for (const Bytes& b : partA) send(b);
    // The pass-through request, once the session is open; then the rest of the input.
    bool more = false;
    while (Readable(fd, 300)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      hartip::Header h;
      if (hartip::DecodeHeader(buffer, static_cast<std::size_t>(n), h) &&
          h.id == hartip::MessageId::kPassThrough) {
        more = true;
        break;
      }
    }
    if (more) {
      for (const Bytes& b : partB) send(b);
      // The end: a stream closes, a datagram server ends the session.
      if (!tcp) send(hartip::Encode(hartip::MessageType::kRequest, hartip::MessageId::kSessionClose, 0, 999));
      // Lets the client read what was sent before the connection goes.
      Readable(fd, 20);
    }
    if (tcp) ::close(fd);
  });

  HartIpTarget target;
  target.host = "127.0.0.1";
  target.port = ntohs(at.sin_port);
  target.tcp = tcp;
  HartIpTiming timing;
  timing.connectTimeoutMs = 90;
  timing.responseTimeoutMs = 200;
  CHartIpPort port(target, timing, nullptr);
  const bool opened = port.Open(1) == 1;

  bool brokenA = false;
  std::size_t leftA = 0;
  const std::vector<hartip::Message> answers = MessagesOf(partA, tcp, brokenA, leftA);
  const hartip::Message* decisive = nullptr;
  for (const auto& m : answers)
    if (m.header.id == hartip::MessageId::kSessionInitiate && m.header.sequence == 0) {
      decisive = &m;
      break;
    }
  const bool opens = decisive && decisive->header.type == hartip::MessageType::kResponse &&
                     (decisive->header.status == 0 || decisive->header.status == 8);
  if (opened) Check(opens, "a session opened without a response with status 0 or 8");
  // Whole messages and nothing else: the one that opens must open.
  if (opens && !brokenA && leftA == 0 && answers.size() == 1)
    Check(opened, "a session initiate answered with status 0 was not taken");

  Receiver receiver;
  if (opened) {
    std::unique_ptr<IReceiveThread> thread = port.CreateReceiveThread();
    Check(thread->Start(receiver) == 1, "receive thread");
    port.NewTransaction();
    const std::uint8_t frame[] = {0x02, 0x80, 0x00, 0x00, 0x82};
    port.Write(frame, sizeof frame);
    const std::uint16_t expected = port.expectedSequence();
    receiver.WaitLost(2000);
    thread->Stop();
    // What the server sent after its answer to the initiate counts too: a datagram (or a
    // stretch of the stream) waiting in the socket is read once the thread runs, and an
    // answer numbered ahead is taken when the request of that number goes out.
    bool brokenB = false;
    std::size_t leftB = 0;
    std::vector<hartip::Message> messages = MessagesOf(partB, tcp, brokenB, leftB);
    messages.insert(messages.end(), answers.begin(), answers.end());
    std::lock_guard<std::mutex> lock(receiver.mutex);
    for (const Bytes& f : receiver.frames) {
      Check(!f.empty(), "an empty frame handed over");
      const bool answered = std::any_of(messages.begin(), messages.end(), [&](const hartip::Message& m) {
        return m.header.id == hartip::MessageId::kPassThrough &&
               m.header.type == hartip::MessageType::kResponse && m.header.sequence == expected &&
               m.body == f;
      });
      Check(answered, "a frame handed over that answers no request of ours");
    }
  }
  port.Close();
  server.join();
  ::close(listener);
  return 0;
}
