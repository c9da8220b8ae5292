// The JavaScript runtime of one session: what the session builds in its first
// steps, owns while it runs and drops at its end.
#pragma once

#include <uv.h>
#include <v8.h>

#include <memory>

#include "executor_ext.h"
#include "extensions.h"
#include "session.h"
#include "slots.h"
#include "zv/runtime/runtime.h"

namespace zv::executor {

// A runtime booted from the embedded startup snapshot with the executor's
// extensions and the permissions of the process's mode; `refused` is a
// safe-mode session's refusals, which its loader reads too.
class SessionRuntime {
 public:
  SessionRuntime(uv_loop_t* loop, zv::runtime::Mode mode, std::shared_ptr<zv::runtime::ModuleLoader> loader,
                 const v8::StartupData* snapshot, std::shared_ptr<executor_ext::RefusedImports> refused = nullptr);
  ~SessionRuntime();
  SessionRuntime(const SessionRuntime&) = delete;
  SessionRuntime& operator=(const SessionRuntime&) = delete;

  v8::Isolate* isolate() const { return runtime_->isolate(); }
  uv_loop_t* loop() const { return runtime_->loop(); }
  zv::runtime::Runtime& runtime() { return *runtime_; }
  std::shared_ptr<IsolateHandle> isolate_handle() const { return runtime_->isolate_handle(); }

  // Registers on_near_heap_limit and on_gc_epilogue with `state`, which the
  // runtime keeps.
  void set_heap_limit_callback(HeapLimitState state);

  // Calls the guest's `start` (the export of the extension's entry module);
  // what it returns is the start promise. Panics "guest starts" when it
  // throws or is terminated.
  void start_guest();
  // The same with another start function, in the isolate and context.
  void start_guest(v8::Local<v8::Function> start);

  // Drives the loop until the stop signal is notified (looked at first on
  // every pass) or the start promise settles; an error of the loop (a
  // termination) or a loop out of work also completes the start branch.
  // The guest must have been started.
  EndBranch end_wait(StopSignal& stop);

 private:
  std::unique_ptr<HeapLimitState> heap_limit_;  // destroyed after the runtime
  std::unique_ptr<zv::runtime::Runtime> runtime_;
  v8::Global<v8::Promise> start_;
};

// build_worker: builds the session's runtime on the worker's loop from
// `snapshot` (the embedded one unless a program brings its own). Panics with
// the --packages error when that option does not resolve.
std::unique_ptr<SessionRuntime> build_runtime(zv::runtime::Mode mode, uv_loop_t* loop,
                                              const v8::StartupData* snapshot = zv::snapshots::executor_snapshot());

}  // namespace zv::executor
