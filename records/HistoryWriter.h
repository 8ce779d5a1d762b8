// The history's writer thread: it owns the database connection and sends what waits
// in the queue file (HistoryQueue.h), oldest first, so that recording a change never
// holds a batch or the window. A statement the database does not finish in time
// (a server that stopped answering, a table another session holds) ends: a watchdog
// shuts the connection's socket, the record stays in the queue and goes on the next
// try, every few seconds. Plain std::thread: the window and the command line share it.
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "DeviceHistory.h"
#include "HistoryQueue.h"

namespace records {

// What waits, and why it waits.
struct QueueState {
  int waiting = 0;    // records in the queue file not yet in the database
  int delivered = 0;  // records this writer has put in the database
  QString why;        // why the first of them did not go (empty: it is on its way)
};

class CHistoryWriter {
 public:
  // `news` is called on the writer thread whenever its state changed.
  CHistoryWriter(DatabaseLocator where, std::function<void()> news);
  // Ends a statement under way (its record stays queued) and the thread.
  ~CHistoryWriter();
  CHistoryWriter(const CHistoryWriter&) = delete;
  CHistoryWriter& operator=(const CHistoryWriter&) = delete;

  const QString& queuePath() const { return queue_.path(); }
  CHistoryQueue& queue() { return queue_; }
  // Something new waits in the queue file.
  void Post();
  QueueState state() const;
  // Waits until nothing waits, or the writer has tried and failed, or `ms` passed.
  QueueState Settle(int ms);

  // How long the writer waits after a failed try, and how long the whole of one
  // record may take (the server's own limit is a second shorter).
  static constexpr auto kRetry = std::chrono::seconds(3);
  static constexpr int kRecordLimitMs = kStatementLimitMs + 1000;
  // Opening may bring an old layout up to date: it has longer.
  static constexpr int kOpenLimitMs = 60000;

 private:
  void Run();
  void Watch();
  // Sends what waits; true when nothing is left waiting.
  bool Pass();
  void Publish(int waiting, const QString& why);
  void Arm(int fd, int ms);
  bool Disarm();  // true when the watchdog cut the connection

  DatabaseLocator where_;
  CHistoryQueue queue_;
  std::function<void()> news_;
  std::unique_ptr<CDeviceHistory> history_;  // the writer thread's alone

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool posted_ = true;  // what an earlier program left waiting goes first
  bool stop_ = false;
  bool passing_ = false;
  int passes_ = 0;
  QueueState state_;

  std::mutex wm_;
  std::condition_variable wcv_;
  int watchedFd_ = -1;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool cut_ = false;

  std::thread watchdog_;
  std::thread thread_;
};

}  // namespace records
