// Returns what a session's start left free in its thread's malloc arena to
// the system. Booting a realm, loading the packages and the warm-up run
// compile a lot, and the engine's compiler works in malloc'd zones that it
// frees afterwards; the allocator keeps those pages for the thread (about a
// megabyte per session, measured), so an idle session would hold them.
#pragma once

#include <uv.h>

namespace zv::executor {

// Trims the process's malloc arenas once, a while after it is made, from a
// timer that keeps no loop alive; destroying it first cancels the trim.
class IdleTrim {
 public:
  explicit IdleTrim(uv_loop_t* loop);
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

 private:
  uv_timer_t* timer_;  // freed by its close callback
};

}  // namespace zv::executor
