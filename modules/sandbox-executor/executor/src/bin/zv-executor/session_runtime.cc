#include "session_runtime.h"

#include "executor_ext.h"
#include "extensions.h"
#include "loaders.h"
#include "options.h"
#include "panic_report/panic.h"
#include "zv/base/limits.h"

namespace zv::executor {

SessionRuntime::SessionRuntime(uv_loop_t* loop, bool developer,
                               std::shared_ptr<zv::runtime::ModuleLoader> loader) {
  zv::runtime::RuntimeOptions options;
  options.snapshot = zv::snapshots::executor_snapshot();
  options.extensions = executor_extensions();
  options.host = zv::runtime::host_for(developer ? zv::runtime::Mode::developer : zv::runtime::Mode::safe);
  options.module_loader = std::move(loader);
  options.max_old_generation_bytes = base::kEngineHeapBytes;
  runtime_ = std::make_unique<zv::runtime::Runtime>(loop, std::move(options));
  handle_ = std::make_shared<IsolateHandle>(runtime_->isolate());
}

SessionRuntime::~SessionRuntime() {
  // Other threads may still hold the handle; it must not reach a disposed isolate.
  handle_->detach();
  start_.Reset();
  runtime_.reset();
}

void SessionRuntime::set_heap_limit_callback(HeapLimitState state) {
  heap_limit_ = std::make_unique<HeapLimitState>(std::move(state));
  HeapLimitState* data = heap_limit_.get();
  runtime_->set_near_heap_limit_callback(
      [data](std::size_t current, std::size_t initial) { return on_near_heap_limit(data, current, initial); });
  runtime_->isolate()->AddGCEpilogueCallback(on_gc_epilogue, data);
}

void SessionRuntime::start_guest() {
  v8::Isolate* isolate = runtime_->isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = runtime_->context();
  v8::Context::Scope context_scope(context);
  std::string error;
  v8::Local<v8::Value> result;
  // What the guest's start queued (a call line already read) runs in the end
  // wait, after the stored stop signal was looked at, not inside the snippet.
  if (!runtime_->execute_script("<executor>", kBootSnippet, &error, zv::runtime::Runtime::Microtasks::leave_to_loop)
           .ToLocal(&result))
    panic("guest starts: " + error);
  v8::Local<v8::Promise> promise;
  if (result->IsPromise()) {
    promise = result.As<v8::Promise>();
  } else {
    auto resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
    resolver->Resolve(context, result).Check();
    promise = resolver->GetPromise();
  }
  start_.Reset(isolate, promise);
}

EndBranch SessionRuntime::end_wait(StopSignal& stop) {
  if (start_.IsEmpty()) return zv::executor::end_wait(loop(), stop, [] { return false; });
  v8::Isolate* isolate = runtime_->isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handles(isolate);
  auto outcome = runtime_->wait_for(start_.Get(isolate), [&] { return stop.take(); });
  return outcome == zv::runtime::WaitOutcome::stopped ? EndBranch::stop : EndBranch::start;
}

std::unique_ptr<SessionRuntime> build_runtime(bool developer, uv_loop_t* loop) {
  // Nothing is built when the package store does not resolve.
  const std::optional<std::string> store = packages_dir();
  // The loader reads the refusals; only a safe-mode session can change them.
  auto refused = std::make_shared<executor_ext::RefusedImports>();
  auto loader = store ? package_store_loader(*store, refused) : refusing_loader(refused);
  auto runtime = std::make_unique<SessionRuntime>(loop, developer, std::move(loader));
  // Exiting only throws in the realm: the runtime's exit-code state goes.
  (void)runtime->runtime().op_state().take<zv::runtime::ExitCode>();
  if (!developer) runtime->runtime().op_state().put(std::move(refused));
  return runtime;
}

}  // namespace zv::executor
