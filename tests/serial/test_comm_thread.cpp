/*
 * Drives CCommThread and CSerialPort over a pseudo-terminal, with the test writing and reading the
 * far end. Fixture tests open the port on the pty's device path in SetUp, then call Start to
 * launch the receive thread with a Chunks sink. The sink runs on the receive thread and records
 * each hand-over under a mutex, so a test blocks on WaitForTotal and then copies the chunks and
 * their arrival times. The cases cover silence-based chunking, the read-buffer cap, prompt Stop,
 * hang-up reporting, queued output draining and a failed thread launch.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "CommThread.h"
#include "LinkMessages.h"
#include "PtyPair.h"
#include "SerialPort.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records every hand-over of the receive thread with the time it came.
class Chunks {
 public:
  // The sink copies the chunk and notifies while holding the mutex, so a waiter sees chunks_,
  // times_ and total_ change together.
  CCommThread::ChunkSink Sink() {
    return [this](const std::uint8_t* bytes, unsigned length) {
      std::lock_guard<std::mutex> lock(mutex_);
      chunks_.emplace_back(bytes, bytes + length);
      times_.push_back(Clock::now());
      total_ += length;
      changed_.notify_all();
    };
  }
  // False if the total is not reached within timeoutMs; the predicate also covers spurious wakeups
  // and a total already reached before the wait begins.
  bool WaitForTotal(std::size_t total, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, milliseconds(timeoutMs), [&] { return total_ >= total; });
  }
  std::vector<std::vector<std::uint8_t>> chunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> chunks_;
  std::vector<Clock::time_point> times_;
  std::size_t total_ = 0;
};

// Consecutive byte values from first, wrapping past 0xFF: Pattern(3, 0xFE) is FE FF 00.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// done is checked before the deadline on each pass, so the result is false only when done was
// still false after the deadline passed; it polls every 2 ms.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = Clock::now() + milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

class CommThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(port.OpenPath(pty.devicePath()), 1); }
  void Start() { ASSERT_EQ(thread.StartWithSink(port, chunks.Sink()), 1); }

  PtyPair pty;
  CSerialPort port;
  CCommThread thread;
  Chunks chunks;
};

TEST_F(CommThreadTest, BurstArrivesAsOneChunkAfterTheLineFallsSilent) {
  Start();
  const auto answer = Pattern(30, 0xF0);
  const auto sent = Clock::now();
  pty.Send(answer);
  ASSERT_TRUE(chunks.WaitForTotal(30, 3000));
  // Nothing more may follow: wait well past another silence period.
  std::this_thread::sleep_for(milliseconds(5 * CCommThread::kSilenceMs));
  const auto got = chunks.chunks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], answer);
  // The single chunk must arrive at least one silence period after the send, since the thread
  // hands a burst over only once the line has been quiet that long.
  EXPECT_GE(chunks.times()[0] - sent, milliseconds(CCommThread::kSilenceMs));
}

TEST_F(CommThreadTest, BurstsApartAreChunksApart) {
  Start();
  pty.Send(Pattern(12, 1));
  ASSERT_TRUE(chunks.WaitForTotal(12, 3000));
  std::this_thread::sleep_for(milliseconds(6 * CCommThread::kSilenceMs));
  pty.Send(Pattern(7, 100));
  ASSERT_TRUE(chunks.WaitForTotal(19, 3000));
  const auto got = chunks.chunks();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Pattern(12, 1));
  EXPECT_EQ(got[1], Pattern(7, 100));
}

TEST_F(CommThreadTest, LongBurstIsCutAtTheReadBuffer) {
  Start();
  const auto stream = Pattern(5000, 7);
  pty.Send(stream);
  ASSERT_TRUE(chunks.WaitForTotal(stream.size(), 5000));
  std::vector<std::uint8_t> joined;
  for (const auto& chunk : chunks.chunks()) {
    EXPECT_LE(chunk.size(), static_cast<std::size_t>(CCommThread::kReadBufferSize));
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  }
  // Chunks may split anywhere, so only their concatenation is compared with the stream.
  EXPECT_EQ(joined, stream);
  EXPECT_GE(chunks.chunks().size(), 3u);
}

TEST_F(CommThreadTest, StopWithAReadPendingEndsAtOnce) {
  Start();
  pty.Send(Pattern(5));  // a chunk still waiting for silence must not hold Stop up
  const auto begin = Clock::now();
  thread.Stop();
  const auto took = Clock::now() - begin;
  EXPECT_LT(took, milliseconds(500));
  EXPECT_TRUE(thread.finished());
  EXPECT_EQ(thread.endReason(), CCommThread::EndReason::kStopped);
  thread.Stop();  // a second Stop is harmless
}

TEST_F(CommThreadTest, FarEndHangingUpEndsTheThread) {
  Start();
  pty.Send(Pattern(4));
  pty.CloseFarEnd();
  ASSERT_TRUE(WaitUntil([&] { return thread.finished(); }, 3000));
  EXPECT_EQ(thread.endReason(), CCommThread::EndReason::kHangUp);
  const std::uint8_t byte = 0;
  // After the hang-up the port refuses writes and Write returns 0.
  EXPECT_EQ(port.Write(&byte, 1), 0);
  thread.Stop();
}

// The line takes less than we write: the rest waits in the queue and goes out in
// order as the far end reads, nothing lost, nothing doubled, and Write never blocks.
TEST_F(CommThreadTest, QueuedOutputDrainsInOrder) {
  Start();
  std::vector<std::uint8_t> expected;
  // Writes 1 KiB blocks until the port reports queued output, at most 64; each block starts one
  // value higher, so a reordered or repeated block breaks the comparison below.
  for (int block = 0; block < 64 && !port.HasPendingOutput(); ++block) {
    const auto bytes = Pattern(1024, static_cast<std::uint8_t>(block));
    ASSERT_EQ(port.Write(bytes.data(), bytes.size()), 1);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(port.HasPendingOutput()) << "the pty took everything";
  const auto frame = Pattern(60, 0xA0);
  ASSERT_EQ(port.Write(frame.data(), frame.size()), 1);
  expected.insert(expected.end(), frame.begin(), frame.end());

  EXPECT_EQ(pty.Receive(expected.size(), 5000), expected);
  EXPECT_TRUE(WaitUntil([&] { return !port.HasPendingOutput(); }, 2000));
}

// What the engine asks before it releases the modem: output queued by us, by the
// driver or still in the transmitter counts; a pty has no transmitter to ask.
TEST_F(CommThreadTest, OutputIsPendingUntilTheLastByteHasLeft) {
  Start();
  EXPECT_FALSE(port.OutputPending());
  for (int block = 0; block < 64 && !port.HasPendingOutput(); ++block) {
    const auto bytes = Pattern(1024, static_cast<std::uint8_t>(block));
    ASSERT_EQ(port.Write(bytes.data(), bytes.size()), 1);
  }
  EXPECT_TRUE(port.OutputPending());
  // The bytes read are discarded; only draining what the pty holds matters here.
  pty.Receive(200000, 1500);
  EXPECT_TRUE(WaitUntil([&] { return !port.OutputPending(); }, 3000));
}

TEST_F(CommThreadTest, HangUpIsToldToTheOwnerButStopIsNot) {
  std::atomic<int> lost{0};
  // The third argument runs when the line is lost: a Stop must not call it, and a hang-up must
  // call it exactly once.
  ASSERT_EQ(thread.StartWithSink(port, chunks.Sink(), [&] { ++lost; }), 1);
  thread.Stop();
  EXPECT_EQ(lost.load(), 0);
  ASSERT_EQ(thread.StartWithSink(port, chunks.Sink(), [&] { ++lost; }), 1);
  pty.CloseFarEnd();
  ASSERT_TRUE(WaitUntil([&] { return thread.finished(); }, 3000));
  EXPECT_EQ(lost.load(), 1);
  thread.Stop();
}

// LaunchThread returning false makes StartWithSink fail as a refused thread creation would.
class UnstartableThread : public CCommThread {
 protected:
  bool LaunchThread(std::function<void()>) override { return false; }
};

TEST(CommThread, FailedThreadCreationIsReportedAtStop) {
  std::vector<LinkMessage> messages;
  // The previous hook is restored before any ASSERT, so a failing assertion never leaves the hook
  // writing into this local vector.
  auto old = SetLinkMessageHook([&](LinkMessage m) { messages.push_back(m); });
  PtyPair pty;
  CSerialPort port;
  ASSERT_EQ(port.OpenPath(pty.devicePath()), 1);
  UnstartableThread thread;
  Chunks chunks;
  EXPECT_EQ(thread.StartWithSink(port, chunks.Sink()), 0);
  // Nothing is reported at start; the first Stop reports the failure once, and the second Stop
  // adds nothing.
  EXPECT_TRUE(messages.empty());
  thread.Stop();
  thread.Stop();
  SetLinkMessageHook(old);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(LinkMessageText(messages[0]), "CreateThread failed.");
}

}  // namespace
