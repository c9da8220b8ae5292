// Worker slots: where the control loop, a slot's worker thread and the
// worker's running session meet.
#pragma once

#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sync.h"
#include "zv/runtime/isolate_handle.h"

namespace zv::executor {

using zv::runtime::IsolateHandle;

// A notification that keeps one wake-up: notify() while nobody waits makes the
// next take() succeed. While a loop is attached, notify() also wakes it.
class StopSignal {
 public:
  void notify();
  bool take();

 private:
  friend class StopWaker;
  std::mutex mutex_;
  bool pending_ = false;
  uv_async_t* waker_ = nullptr;
};

// Attaches a StopSignal to the worker's loop for one session, so that a
// notification from another thread wakes a blocked uv_run. It does not keep
// the loop alive by itself.
class StopWaker {
 public:
  StopWaker(uv_loop_t* loop, std::shared_ptr<StopSignal> signal);
  ~StopWaker();
  StopWaker(const StopWaker&) = delete;
  StopWaker& operator=(const StopWaker&) = delete;

 private:
  std::shared_ptr<StopSignal> signal_;
  uv_async_t* async_;
};

// The running session of a slot, as the control loop sees it.
struct SessionRegistration {
  std::shared_ptr<IsolateHandle> isolate_handle;
  std::shared_ptr<StopSignal> stop_signal;
  std::shared_ptr<std::atomic<bool>> killed;
  std::uint64_t gen = 0;
};

struct WorkerSlot {
  Poisonable<std::optional<SessionRegistration>> registration;
  Poisonable<bool> active{false};
  std::condition_variable active_changed;
  std::atomic<std::uint64_t> backoff_ms{0};
};

class SlotTable {
 public:
  // Slot 0 starts active. Panics when the table's size cannot be computed.
  explicit SlotTable(std::uint64_t count);
  std::uint64_t size() const { return count_; }
  WorkerSlot& operator[](std::uint64_t index) { return slots_[index]; }

 private:
  std::uint64_t count_;
  std::unique_ptr<WorkerSlot[]> slots_;
};

constexpr std::uint64_t kMaxBackoffMs = 60000;

}  // namespace zv::executor
