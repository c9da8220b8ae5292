// Worker threads: one per slot, running that slot's sessions back to back.
#pragma once

#include <uv.h>

#include <cstdint>
#include <memory>
#include <string>

#include "control_writer.h"
#include "options.h"
#include "slots.h"

namespace zv::executor {

// What a worker thread owns for its whole life; every session gets it too.
struct WorkerContext {
  std::uint64_t slot = 0;
  SessionSetup session;
  std::shared_ptr<SlotTable> slots;
  std::shared_ptr<ControlWriter> control;
};

// Starts the slot's worker thread (2 MiB stack, detached); panics when the
// thread cannot be started.
void start_worker(WorkerContext context);

// The delay after the n-th panicked session in a row (n counted from 0).
std::uint64_t panic_delay_ms(unsigned consecutive_panics);

// Never returns: waits for the slot to be active, takes the backoff, runs one
// session, and catches and reports a session's panic.
[[noreturn]] void worker_loop(const WorkerContext& context, uv_loop_t* loop);

}  // namespace zv::executor
