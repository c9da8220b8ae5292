/*
 * Passes stop notifications between threads and sets up the worker slots. A StopSignal keeps one
 * pending flag under its mutex; a StopWaker lends it an async handle for as long as the waker
 * lives, so that notify() reaches the loop too.
 */
#include "slots.h"

#include <limits>

#include "panic_report/panic.h"

namespace zv::executor {

void StopSignal::notify() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  // Sent under the lock, so ~StopWaker cannot detach and close the handle between the test and the
  // send.
  if (waker_ != nullptr) uv_async_send(waker_);
}

bool StopSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

StopWaker::StopWaker(uv_loop_t* loop, std::shared_ptr<StopSignal> signal)
    : signal_(std::move(signal)), async_(new uv_async_t) {
  // Waking the loop is all it does: the waiter looks at the signal itself.
  if (int rc = uv_async_init(loop, async_, [](uv_async_t*) {}); rc != 0) {
    delete async_;
    panic(std::string("stop signal: ") + uv_strerror(rc));
  }
  uv_unref(reinterpret_cast<uv_handle_t*>(async_));
  std::lock_guard lock(signal_->mutex_);
  signal_->waker_ = async_;
}

StopWaker::~StopWaker() {
  {
    std::lock_guard lock(signal_->mutex_);
    signal_->waker_ = nullptr;
  }
  // libuv uses the handle until its close callback runs, so the memory is freed there, on a later
  // turn of the loop.
  uv_close(reinterpret_cast<uv_handle_t*>(async_),
           [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
}

SlotTable::SlotTable(std::uint64_t count) : count_(count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(WorkerSlot)) {
    panic("slot table of " + std::to_string(count) + " slots is too large");
  }
  slots_.reset(new WorkerSlot[count]);
  if (count > 0) *slots_[0].active.lock_ignoring_poison() = true;
}

}  // namespace zv::executor
