#include "error_output.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "zv/base/fd.h"

namespace zv::runtime {

namespace {

// At most this much waits for the writer thread, whatever the number of
// sessions: 16 sessions' whole budgets.
constexpr std::size_t kQueueBytes = 16 * ErrorBudget::kSessionBytes;

// How long an exiting process waits for its queued lines: the last ones often
// say why it ends, but a host that reads nothing must not hold the exit.
constexpr std::chrono::milliseconds kExitWait{1000};

class ErrorQueue {
 public:
  bool push(std::string bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queued_ + bytes.size() > kQueueBytes) return false;
      queued_ += bytes.size();
      lines_.push_back(std::move(bytes));
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
        std::atexit(drain_at_exit);
      }
    }
    ready_.notify_one();
    return true;
  }

 private:
  static void drain_at_exit();

  void drain(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    drained_.wait_for(lock, limit, [this] { return queued_ == 0; });
  }

  // The only place that may wait for the host.
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !lines_.empty(); });
      std::string bytes = std::move(lines_.front());
      lines_.pop_front();
      lock.unlock();
      (void)base::write_all(2, bytes);
      lock.lock();
      queued_ -= bytes.size();
      if (queued_ == 0) drained_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  std::deque<std::string> lines_;
  std::size_t queued_ = 0;
  bool started_ = false;
};

// Never destroyed: the writer thread may still be blocked in a write when
// the process exits.
ErrorQueue& error_queue() {
  static ErrorQueue* queue = new ErrorQueue();
  return *queue;
}

void ErrorQueue::drain_at_exit() { error_queue().drain(kExitWait); }

}  // namespace

bool queue_error_output(std::string bytes) { return error_queue().push(std::move(bytes)); }

void ErrorBudget::write(std::string line, bool cut) {
  if (spent_) return;
  left_ -= line.size();
  if (!queue_error_output(std::move(line))) cut = true;
  if (cut) drop();
}

void ErrorBudget::drop() {
  if (spent_) return;
  spent_ = true;
  (void)queue_error_output(std::string(kDroppedLine));
}

}  // namespace zv::runtime
