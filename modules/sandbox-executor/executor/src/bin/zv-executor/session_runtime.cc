#include "session_runtime.h"

#include "executor_ext.h"
#include "extensions.h"
#include "loaders.h"
#include "options.h"
#include "panic_report/panic.h"
#include "zv/base/limits.h"

namespace zv::executor {

SessionRuntime::SessionRuntime(uv_loop_t* loop, zv::runtime::Mode mode,
                               std::shared_ptr<zv::runtime::ModuleLoader> loader, const v8::StartupData* snapshot,
                               std::shared_ptr<executor_ext::RefusedImports> refused) {
  zv::runtime::RuntimeOptions options;
  options.snapshot = snapshot;
  options.extensions = executor_extensions(std::move(refused));
  options.host = zv::runtime::host_for(mode);
  options.module_loader = std::move(loader);
  options.max_old_generation_bytes = base::kEngineHeapBytes;
  auto created = zv::runtime::Runtime::create(loop, std::move(options));
  if (!created) panic("guest starts: " + created.error().message());
  runtime_ = std::move(created.value());
}

SessionRuntime::~SessionRuntime() {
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
  v8::Context::Scope context_scope(runtime_->context());
  v8::Local<v8::Value> start = runtime_->entry_export("zv_executor", "start");
  if (start.IsEmpty() || !start->IsFunction()) panic("guest starts: the startup snapshot has no guest start");
  start_guest(start.As<v8::Function>());
}

void SessionRuntime::start_guest(v8::Local<v8::Function> start) {
  v8::Isolate* isolate = runtime_->isolate();
  v8::Local<v8::Context> context = runtime_->context();
  // What the guest's start queued (a call line already read) runs in the end
  // wait, after the stored stop signal was looked at, not inside the call.
  auto started = runtime_->call_function(start, 0, nullptr, zv::runtime::Runtime::Microtasks::leave_to_loop);
  if (!started) panic("guest starts: " + started.error().message());
  v8::Local<v8::Value> result = started.value();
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
  v8::Isolate* isolate = runtime_->isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handles(isolate);
  auto outcome = runtime_->wait_for(start_.Get(isolate), [&] { return stop.take(); });
  return outcome == zv::runtime::WaitOutcome::stopped ? EndBranch::stop : EndBranch::start;
}

std::unique_ptr<SessionRuntime> build_runtime(zv::runtime::Mode mode, uv_loop_t* loop,
                                              const v8::StartupData* snapshot) {
  // Nothing is built when the package store does not resolve.
  const std::optional<std::string> store = packages_dir();
  // The loader reads the refusals; only a safe-mode session can change them.
  auto refused = std::make_shared<executor_ext::RefusedImports>();
  auto loader = store ? package_store_loader(*store, refused) : refusing_loader(refused);
  if (mode != zv::runtime::Mode::safe) return std::make_unique<SessionRuntime>(loop, mode, std::move(loader), snapshot);
  return std::make_unique<SessionRuntime>(loop, mode, std::move(loader), snapshot, std::move(refused));
}

}  // namespace zv::executor
