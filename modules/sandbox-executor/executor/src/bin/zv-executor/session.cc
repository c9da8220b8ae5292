#include "session.h"

#include <cmath>

#include "idle_trim.h"
#include "session_runtime.h"
#include "session_transport.h"
#include "panic_report/panic.h"
#include "zv/base/limits.h"

namespace zv::executor {
namespace {

void register_session(WorkerSlot& slot, SessionRegistration registration) {
  auto guard = slot.registration.lock();
  *guard = std::move(registration);
}

void unregister_session(WorkerSlot& slot) {
  auto guard = slot.registration.lock();
  guard->reset();
}

void end_for_memory(HeapLimitState& state) {
  state.memory->store(true, std::memory_order_seq_cst);
  state.isolate_handle->terminate();
  state.stop->notify();
}

}  // namespace

std::size_t on_near_heap_limit(void* data, std::size_t current_limit, std::size_t) {
  return in_engine_callback([&] {
    end_for_memory(*static_cast<HeapLimitState*>(data));
    return current_limit + base::kHeapLimitGrace;
  });
}

void on_gc_epilogue(v8::Isolate* isolate, v8::GCType, v8::GCCallbackFlags, void* data) {
  in_engine_callback([&] {
    auto* state = static_cast<HeapLimitState*>(data);
    if (state->memory->load()) return;
    v8::HeapStatistics heap;
    isolate->GetHeapStatistics(&heap);
    if (heap.used_heap_size() > base::kSessionHeapBytes) end_for_memory(*state);
  });
}

double round_boot_ms(std::chrono::nanoseconds elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = (elapsed - seconds).count();
  const double ms = (static_cast<double>(seconds.count()) + static_cast<double>(nanos) / 1e9) * 1000;
  return std::round(ms * 100) / 100;  // std::round: half away from zero
}

void run_session(const WorkerContext& worker, std::uint64_t gen, uv_loop_t* loop) {
  WorkerSlot& slot = (*worker.slots)[worker.slot];

  // Flags and the stop signal first. The waker attaches the signal to this
  // loop, so that a notification from the control thread wakes the end wait.
  const auto started = std::chrono::steady_clock::now();
  auto memory = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<StopSignal>();
  auto killed = std::make_shared<std::atomic<bool>>(false);
  StopWaker stop_waker(loop, stop);

  std::unique_ptr<SessionRuntime> runtime = build_runtime(worker.session.mode, loop, worker.session.snapshot);
  const double boot_ms = round_boot_ms(std::chrono::steady_clock::now() - started);

  runtime->set_heap_limit_callback({memory, runtime->isolate_handle(), stop});

  // From here on "kill" and "retire" reach this session.
  register_session(slot, {runtime->isolate_handle(), stop, killed, gen});

  // The host's connections, the region and the guest's session state.
  std::shared_ptr<executor_ext::SessionWriter> writer;
  // A panicking session drops its unsent lines: nothing drives the loop then.
  struct AbandonWriter {
    std::shared_ptr<executor_ext::SessionWriter>& writer;
    ~AbandonWriter() {
      if (writer) writer->abandon();
    }
  } abandon_writer{writer};
  ConnRelease conn_release(*runtime);
  writer = open_session_transport(worker, gen, boot_ms, *runtime, killed);
  runtime->start_guest();
  IdleTrim trim(loop);

  const EndBranch branch = runtime->end_wait(*stop);
  // The memory flag wins over whatever ended the wait.
  const char* reason = memory->load() ? "memory" : branch == EndBranch::stop ? "stopped" : "session";

  // The end line goes out before the registration is cleared and before
  // anything is released.
  worker.control->write_line(end_line(worker.slot, gen, reason));
  unregister_session(slot);

  // Release: the session state (reader, line sender, region, doorbell), the
  // runtime with its isolate, then the stop signal and the flags.
  conn_release.release();
  runtime.reset();
  // The guest's last lines still reach the host, within a short bound; then
  // the host reads the end of the session connection.
  flush_session_writer(loop, *writer, kWriterFlushBound);
}

}  // namespace zv::executor
