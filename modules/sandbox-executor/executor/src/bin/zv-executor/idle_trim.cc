#include "idle_trim.h"

#include <malloc.h>

namespace zv::executor {
namespace {

// After "ready" in the common case: the start's own work is done by then.
constexpr uint64_t kTrimAfterMs = 200;

void close_timer(uv_timer_t* timer) {
  uv_close(reinterpret_cast<uv_handle_t*>(timer), [](uv_handle_t* handle) { delete reinterpret_cast<uv_timer_t*>(handle); });
}

}  // namespace

IdleTrim::IdleTrim(uv_loop_t* loop) : timer_(new uv_timer_t) {
  uv_timer_init(loop, timer_);
  uv_unref(reinterpret_cast<uv_handle_t*>(timer_));
  uv_timer_start(timer_, [](uv_timer_t*) { malloc_trim(0); }, kTrimAfterMs, 0);
}

IdleTrim::~IdleTrim() { close_timer(timer_); }

}  // namespace zv::executor
