// One session: a fresh runtime on the worker's loop, registered in its slot
// until it ends, then reported on the control connection and released.
#pragma once

#include <uv.h>
#include <v8.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "slots.h"
#include "worker.h"

namespace zv::executor {

// Runs one whole session on the calling (worker) thread. Returns after the
// end line is written, the registration cleared and the runtime released; a
// failed step panics instead (the worker reports it).
void run_session(const WorkerContext& worker, std::uint64_t gen, uv_loop_t* loop);

// What the near-heap-limit callback works with; it must outlive the isolate.
struct HeapLimitState {
  std::shared_ptr<std::atomic<bool>> memory;
  std::shared_ptr<IsolateHandle> isolate_handle;
  std::shared_ptr<StopSignal> stop;
};

// The engine calls this when the session's heap nears its limit: it marks the
// session as ended by memory (`data` is its HeapLimitState), stops its
// JavaScript and grants 32 MiB more, so that the engine can reach the
// termination.
std::size_t on_near_heap_limit(void* data, std::size_t current_limit, std::size_t initial_limit);

// After every garbage collection, a heap beyond base::kSessionHeapBytes ends
// the session as the engine's callback would: the engine's own limit lies one
// largest single allocation above it (base::kEngineHeapBytes).
void on_gc_epilogue(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags, void* data);

enum class EndBranch { stop, start };

// Milliseconds since the session began, rounded half away from zero to two decimals.
double round_boot_ms(std::chrono::nanoseconds elapsed);


}  // namespace zv::executor
