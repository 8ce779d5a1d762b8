#include "HistoryWriter.h"

#include <sys/socket.h>

namespace records {

namespace {
using Clock = std::chrono::steady_clock;
}

CHistoryWriter::CHistoryWriter(DatabaseLocator where, std::function<void()> news)
    : where_(std::move(where)), queue_(QueuePath(where_)), news_(std::move(news)) {
  watchdog_ = std::thread([this] { Watch(); });
  thread_ = std::thread([this] { Run(); });
}

CHistoryWriter::~CHistoryWriter() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  {
    // A statement under way ends now: its record stays queued for the next program.
    std::lock_guard lock(wm_);
    if (watchedFd_ >= 0) {
      ::shutdown(watchedFd_, SHUT_RDWR);
      cut_ = true;
    }
    deadline_ = Clock::time_point::min();
  }
  wcv_.notify_all();
  thread_.join();
  watchdog_.join();
}

void CHistoryWriter::Post() {
  {
    std::lock_guard lock(m_);
    posted_ = true;
  }
  cv_.notify_all();
}

QueueState CHistoryWriter::state() const {
  std::lock_guard lock(m_);
  return state_;
}

QueueState CHistoryWriter::Settle(int ms) {
  std::unique_lock lock(m_);
  const int from = passes_;
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    // A pass that began after the call has seen everything posted before it; with
    // nothing posted and nothing waiting there is nothing to wait for.
    return !posted_ && !passing_ && (passes_ > from || state_.waiting == 0);
  });
  return state_;
}

void CHistoryWriter::Publish(int waiting, const QString& why) {
  {
    std::lock_guard lock(m_);
    state_.waiting = waiting;
    state_.why = why;
  }
  if (news_) news_();
}

void CHistoryWriter::Run() {
  std::unique_lock lock(m_);
  auto retryAt = Clock::time_point::max();
  while (!stop_) {
    if (!posted_) {
      if (retryAt == Clock::time_point::max())
        cv_.wait(lock, [&] { return stop_ || posted_; });
      else
        cv_.wait_until(lock, retryAt, [&] { return stop_ || posted_; });
    }
    if (stop_) break;
    posted_ = false;
    passing_ = true;
    lock.unlock();
    const bool done = Pass();
    lock.lock();
    passing_ = false;
    ++passes_;
    retryAt = done ? Clock::time_point::max() : Clock::now() + kRetry;
    cv_.notify_all();
  }
  lock.unlock();
  history_.reset();  // the connection is closed on the thread that made it
}

bool CHistoryWriter::Pass() {
  const CQueueSender sender(queue_.path());
  auto waiting = queue_.Waiting();
  const int count = static_cast<int>(waiting.value.size());
  if (!waiting.ok()) {
    Publish(state().waiting, waiting.status.error);
    return false;
  }
  if (count == 0) {
    if (sender.held()) queue_.EmptyWhenDone();
    Publish(0, {});
    return true;
  }
  if (!sender.held()) {
    // Another program of ours sends this queue now; it sends ours too.
    Publish(count, QStringLiteral("another Quillon program is sending the waiting records"));
    return false;
  }
  queue_.Sync();
  // Why the last try failed stands until this one has done better.
  Publish(count, state().why);
  if (!history_ || !history_->isOpen()) {
    auto opened = std::make_unique<CDeviceHistory>();
    opened->SetConnectedHandler([this](int fd) { Arm(fd, kOpenLimitMs); });
    const Status status = opened->Open(where_);
    const bool cut = Disarm();
    if (!status) {
      Publish(count, cut ? QStringLiteral("the device history cannot be opened (%1): the server "
                                          "stopped answering")
                               .arg(where_.Text())
                         : status.error);
      return false;
    }
    history_ = std::move(opened);
  }
  int left = count;
  for (QueuedRecord& record : waiting.value) {
    {
      std::lock_guard lock(m_);
      if (stop_) break;
    }
    Arm(history_->socket(), kRecordLimitMs);
    Status status;
    bool there = false;
    if (record.mark == 'A') {
      // Sent before without an answer: it may have arrived.
      const Result<bool> held = record.snapshot ? history_->HoldsSnapshot(*record.snapshot)
                                                : history_->HoldsChanges(record.changes);
      status = held.status;
      there = held.ok() && held.value;
    }
    if (status.ok() && !there) {
      status = queue_.Mark(record.offset, 'A');
      if (status.ok())
        status = record.snapshot ? history_->RecordSnapshot(*record.snapshot)
                                 : history_->RecordChanges(record.changes);
    }
    const bool cut = Disarm();
    if (!status.ok()) {
      const QString why =
          cut ? QStringLiteral("the database did not answer within %1 s (%2)")
                    .arg(kRecordLimitMs / 1000)
                    .arg(where_.Text())
              : status.error;
      history_.reset();  // a fresh connection on the next try
      Publish(left, why);
      return false;
    }
    queue_.Mark(record.offset, 'D');
    --left;
    {
      std::lock_guard lock(m_);
      ++state_.delivered;
      state_.waiting = left;
    }
  }
  queue_.EmptyWhenDone();
  Publish(left, {});
  return left == 0;
}

void CHistoryWriter::Arm(int fd, int ms) {
  {
    std::lock_guard lock(wm_);
    watchedFd_ = fd;
    cut_ = false;
    if (deadline_ != Clock::time_point::min()) {
      deadline_ = Clock::now() + std::chrono::milliseconds(ms);
    } else if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);  // stopping: nothing new may hold the thread
      cut_ = true;
    }
  }
  wcv_.notify_all();
}

bool CHistoryWriter::Disarm() {
  std::lock_guard lock(wm_);
  watchedFd_ = -1;
  if (deadline_ != Clock::time_point::min()) deadline_ = Clock::time_point::max();
  const bool cut = cut_;
  cut_ = false;
  return cut;
}

void CHistoryWriter::Watch() {
  std::unique_lock lock(wm_);
  while (deadline_ != Clock::time_point::min()) {
    if (deadline_ == Clock::time_point::max()) {
      wcv_.wait(lock);
      continue;
    }
    if (wcv_.wait_until(lock, deadline_) == std::cv_status::timeout &&
        deadline_ != Clock::time_point::min() && deadline_ != Clock::time_point::max() &&
        Clock::now() >= deadline_) {
      // The socket stays the connection's until the writer disarms: the number cannot
      // belong to another file yet.
      if (watchedFd_ >= 0) {
        ::shutdown(watchedFd_, SHUT_RDWR);
        cut_ = true;
      }
      deadline_ = Clock::time_point::max();
    }
  }
}

}  // namespace records
