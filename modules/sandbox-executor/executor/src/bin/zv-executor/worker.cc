/*
 * Runs each slot's sessions on a thread of its own. start_worker() hands a heap-allocated context
 * to worker_main(), which sets up the event loop and enters worker_loop(). That loop waits for the
 * slot, runs a session and starts over; a panicked session is reported on the control connection
 * and followed by a growing delay.
 */
#include "worker.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "panic_report/panic.h"
#include "panic_report/panic_report.h"
#include "session.h"

namespace zv::executor {
namespace {

constexpr std::size_t kWorkerStackBytes = 2u << 20;
constexpr unsigned kMaxPanicShift = 8;

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void wait_until_active(WorkerSlot& slot) {
  auto active = slot.active.lock();
  // The wait gives up the mutex while blocked and tests the flag first, so a slot that is already
  // active passes straight through.
  slot.active_changed.wait(active.native(), [&] { return *active; });
}

void* worker_main(void* raw) {
  std::unique_ptr<WorkerContext> context(static_cast<WorkerContext*>(raw));
  // A panic out here (no loop, a poisoned active lock) ends only this thread;
  // the hook has already printed it.
  catch_panic([&] {
    uv_loop_t loop;
    if (int rc = uv_loop_init(&loop); rc != 0) {
      panic(std::string("worker event loop: ") + uv_strerror(rc));
    }
    worker_loop(*context, &loop);
  });
  return nullptr;
}

}  // namespace

std::uint64_t panic_delay_ms(unsigned consecutive_panics) {
  // Doubles from 100 ms: 100, 200, 400 and so on, up to 25600 ms from the eighth shift on.
  return std::uint64_t{100} << std::min(consecutive_panics, kMaxPanicShift);
}

void worker_loop(const WorkerContext& context, uv_loop_t* loop) {
  WorkerSlot& slot = (*context.slots)[context.slot];
  std::uint64_t gen = 0;
  unsigned consecutive_panics = 0;
  for (;;) {
    wait_until_active(slot);
    // The exchange takes the backoff and clears it in one step, so it delays one session only.
    if (std::uint64_t backoff = slot.backoff_ms.exchange(0)) sleep_ms(backoff);
    ++gen;
    bool panicked = catch_panic([&] { run_session(context, gen, loop); });
    if (!panicked) {
      consecutive_panics = 0;
      continue;
    }
    // The ended session must not stay visible to the control loop. Poison is ignored because the
    // panic may have unwound through this very lock.
    slot.registration.lock_ignoring_poison()->reset();
    panic_report::PanicReport report = panic_report::take_last();
    context.control->write_line_ignoring_poison(
        end_line(context.slot, gen, "panicked " + report.location + " " + report.message));
    sleep_ms(panic_delay_ms(consecutive_panics));
    // Stops at 9, past the largest shift, so the count cannot wrap back to short delays.
    consecutive_panics = std::min(consecutive_panics, kMaxPanicShift) + 1;
  }
}

void start_worker(WorkerContext context) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<WorkerContext>(std::move(context));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, worker_main, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) panic(std::string("start worker thread: ") + std::strerror(rc));
  // The new thread owns the context now; had the start failed, the panic's unwinding would have
  // freed it here.
  owned.release();
}

}  // namespace zv::executor
