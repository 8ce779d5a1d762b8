#include "HartProtocol.h"

#include <algorithm>
#include <cstring>

#include "Frame.h"

CHartProtocol* theHart = nullptr;
int g_bStop = 0;

namespace {

struct Windows {
  int command;
  int tx;  // ms the modem stays keyed; -1 none in the table
  int rx;  // ms the answer is waited for; -1 none in the table
};

// Transmit windows follow the request's time on the line at 1200 baud, 11 bits a
// character; response windows leave the device its turnaround.
constexpr Windows kWindows[] = {
    {0, 150, 500},   {1, 200, 500},   {2, 200, 500},   {3, 200, 480},   {4, 250, -1},
    {6, 210, 500},   {12, 200, 700},  {13, 200, 700},  {14, 200, 600},  {15, 200, 550},
    {16, 250, 500},  {17, 420, 650},  {18, 400, 650},  {19, 250, 500},  {34, 240, 500},
    {35, 280, 500},  {36, 250, 500},  {37, 250, 500},  {40, 250, 600},  {42, 180, 500},
    {45, 250, 600},  {46, 250, 600},  {137, 250, 500}, {138, 300, 500}, {139, 300, 500},
    {140, 200, 600}, {141, 250, 750}, {142, 200, 500}, {143, 200, 650}, {144, 250, 600},
    {145, 200, 600}, {146, 200, 450}, {147, 200, 550}, {148, 200, 450}, {149, 220, -1},
    {150, 200, 550}, {152, 300, 650}, {153, 250, 650}, {154, 210, 650}, {160, 190, 500},
    {161, 200, 500}, {162, 200, 500}, {163, 250, 700}, {164, 250, 700}, {169, -1, 500},
    {180, 270, 500}, {181, 210, 500}, {182, 250, 500}, {183, 360, 650}, {184, 360, 650},
    {185, 250, 600}, {186, 300, 500}, {187, 220, 500}, {188, 250, 500}, {189, 350, 500},
    {190, 250, 500}, {192, 550, 650}, {194, 250, 350},
};

// Numbers without a window of their own (169's transmit window, the response windows
// of 4 and 149, and every number outside the table): 250 ms keyed covers a request
// of up to 27 bytes at 1200 baud, and 500 ms is the common response window.
constexpr int kDefaultTxWindow = 250;
constexpr int kDefaultRxWindow = 500;

const Windows* FindWindows(int command) {
  for (const auto& w : kWindows) {
    if (w.command == command) return &w;
  }
  return nullptr;
}

}  // namespace

CHartProtocol::CHartProtocol(IEventLoop& loop, ILinkFactory* links) : loop_(loop), links_(links) {
  theHart = this;
}

CHartProtocol::~CHartProtocol() {
  if (timer_) loop_.CancelTimer(timer_);
  ClosePort();
  if (theHart == this) theHart = nullptr;
}

int CHartProtocol::TxWindow(int command) const {
  const Windows* w = FindWindows(command);
  return (w && w->tx >= 0) ? w->tx : kDefaultTxWindow;
}

int CHartProtocol::RxWindow(int command) const {
  const Windows* w = FindWindows(command);
  return (w && w->rx >= 0) ? w->rx : kDefaultRxWindow;
}

int CHartProtocol::EnsureOpen() {
  return isOpen ? 1 : OpenPort(portNumber);
}

int CHartProtocol::OpenPort(int n) {
  if (isOpen) ClosePort();
  port_.reset();
  if (!links_) return 0;
  port_ = links_->CreatePort();
  if (!port_ || !port_->Open(n)) return 0;
  commThread_ = links_->CreateReceiveThread();
  // A receive thread that cannot start leaves the link open but deaf: every command
  // then fails by time-out, and the thread object reports it when the link closes.
  if (commThread_) commThread_->Start(*this, *port_);
  isOpen = 1;
  return 1;
}

void CHartProtocol::ClosePort() {
  if (!port_) return;
  if (!isOpen) {
    port_->Close();
    port_.reset();
    return;
  }
  // The receive thread is woken and joined before the port goes away: it must never
  // read from a closed descriptor.
  if (commThread_) {
    commThread_->Stop();
    commThread_.reset();
  }
  port_->Close();
  port_.reset();
  isOpen = 0;
}

void CHartProtocol::BeginLongFrame() {
  std::fill_n(txFrame.begin(), 10, hartframe::kPreamble);
  txFrame[10] = hartframe::kMasterLong;
  std::copy(record.longAddress.begin(), record.longAddress.end(), txFrame.begin() + 11);
}

void CHartProtocol::FinishFrame(int end) {
  txFrame[static_cast<std::size_t>(end)] =
      hartframe::XorChecksum(txFrame.data() + 10, static_cast<std::size_t>(end - 10));
  txFrame[static_cast<std::size_t>(end) + 1] = hartframe::kPreamble;
  txFrame[static_cast<std::size_t>(end) + 2] = hartframe::kPreamble;
  txLength = end + 3;
}

void CHartProtocol::StartCommand(void* context, CommandCallback callback, int command) {
  // A late answer to an abandoned command still lands in the record before the new
  // request is built from it.
  ApplyAcceptedFrame();
  ++transaction_;
  context_ = context;
  callback_ = callback;
  BuildRequest(command);
  requestCommand = static_cast<std::uint8_t>(command);
  attempt = 0;
  Send(txFrame.data(), txLength);
}

void CHartProtocol::StartWindowTimer(int ms) {
  // One engine timer at a time: a timer left over from an abandoned transaction must
  // not drive the windows of the next one.
  if (timer_) loop_.CancelTimer(timer_);
  std::weak_ptr<int> alive = alive_;
  timer_ = loop_.StartTimer(ms, [this, alive] {
    if (alive.expired()) return;
    timer_ = 0;
    OnTimer();
  });
}

void CHartProtocol::Send(const std::uint8_t* bytes, int length) {
  if (port_ && isOpen) port_->SetRts();
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    rxCount = 0;
    frameWaiting_ = false;
    accepting.store(1, std::memory_order_release);
  }
  responseValid.store(0, std::memory_order_release);
  windowState = 1;
  StartWindowTimer(TxWindow(requestCommand));
  if (port_ && isOpen && length > 0) port_->Write(bytes, static_cast<std::size_t>(length));
}

void CHartProtocol::Complete(int ok) {
  accepting.store(0, std::memory_order_release);
  CommandCallback callback = callback_;
  if (callback) callback(context_, ok, responseCommand);
}

void CHartProtocol::OnTimer() {
  if (g_bStop) return;  // abandoned: no completion, no retry
  if (windowState == 1) {
    windowState = 2;
    StartWindowTimer(RxWindow(requestCommand));
    if (port_ && isOpen) port_->ClearRts();
    return;
  }
  ApplyAcceptedFrame();
  if (responseValid.load(std::memory_order_acquire)) {
    Complete(1);
    return;
  }
  if (attempt < kMaxRetries) {
    ++attempt;
    if (requestCommand == 0) {
      const std::uint64_t mine = transaction_;
      loop_.WaitPumping(kCommand0RetryPauseMs);
      // Stop, or Stop and a new command, may have come in during the pause.
      if (g_bStop || transaction_ != mine) return;
    }
    Send(txFrame.data(), txLength);
    return;
  }
  Complete(0);
}

void CHartProtocol::OnBytesReceived(const std::uint8_t* bytes, unsigned length) {
  std::lock_guard<std::mutex> lock(rxMutex_);
  if (!accepting.load(std::memory_order_acquire)) return;
  const unsigned room = static_cast<unsigned>(kRxHeld - rxCount);
  const unsigned kept = std::min(length, room);
  std::memcpy(rxBuffer.data() + rxCount, bytes, kept);
  rxCount = static_cast<std::uint8_t>(rxCount + kept);
  ValidateFrame();
}

int CHartProtocol::ValidateFrame() {
  const int held = rxCount;
  if (held < 16) return 0;
  int start = 10;
  for (int i = 0; i < 10; ++i) {
    if (rxBuffer[static_cast<std::size_t>(i)] == hartframe::kPreamble) {
      start = i;
      break;
    }
  }
  int delimiter = -1;
  for (int i = start; i <= 39 && i < held; ++i) {
    const std::uint8_t b = rxBuffer[static_cast<std::size_t>(i)];
    if (b == hartframe::kSlaveShort || b == hartframe::kSlaveLong) {
      delimiter = i;
      break;
    }
  }
  if (delimiter < 0) return 0;
  const int addressLength =
      rxBuffer[static_cast<std::size_t>(delimiter)] == hartframe::kSlaveLong ? 5 : 1;
  const int countAt = delimiter + 2 + addressLength;
  const int codeAt = countAt + 1;
  if (codeAt >= held) return 0;  // header not complete yet
  if (rxBuffer[static_cast<std::size_t>(codeAt)] != 0) return 0;
  const int frameLength = rxBuffer[static_cast<std::size_t>(countAt)] + addressLength + 4;
  if (delimiter + frameLength > held) return 0;
  if (frameLength > kResponseFrameSize) return 0;
  if (hartframe::XorChecksum(rxBuffer.data() + delimiter, static_cast<std::size_t>(frameLength)) !=
      0) {
    return 0;
  }
  acceptedFrame_.fill(0);
  std::memcpy(acceptedFrame_.data(), rxBuffer.data() + delimiter,
              static_cast<std::size_t>(frameLength));
  frameWaiting_ = true;
  // Later chunks of this attempt are dropped, whatever the parser decides.
  accepting.store(0, std::memory_order_release);
  // The record belongs to the user-interface thread: parse there.
  std::weak_ptr<int> alive = alive_;
  loop_.Post([this, alive] {
    if (!alive.expired()) ApplyAcceptedFrame();
  });
  return 1;
}

void CHartProtocol::ApplyAcceptedFrame() {
  {
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (!frameWaiting_) return;
    frameWaiting_ = false;
    responseFrame = acceptedFrame_;
  }
  const int addressLength = responseFrame[0] == hartframe::kSlaveLong ? 5 : 1;
  responseCommand = responseFrame[static_cast<std::size_t>(1 + addressLength)];
  responseByteCount = responseFrame[static_cast<std::size_t>(2 + addressLength)];
  if (responseByteCount >= 2) {
    record.responseCode = responseFrame[static_cast<std::size_t>(3 + addressLength)];
    record.deviceStatus = responseFrame[static_cast<std::size_t>(4 + addressLength)];
  }
  responseValid.store(ParseResponse(), std::memory_order_release);
}
