#include "zv/runtime/runtime.h"

#include <node.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "natives.h"

namespace zv::runtime {
namespace {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::Promise;
using v8::String;
using v8::Value;

// Isolate data slot that points at the Runtime (Node uses none of them).
constexpr uint32_t kRuntimeSlot = 3;

Local<String> str(Isolate* isolate, std::string_view text) {
  return String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                             static_cast<int>(text.size()))
      .ToLocalChecked();
}

std::string text_of(Isolate* isolate, Local<Value> value) {
  if (value.IsEmpty()) return "";
  if (value->IsObject()) {
    Local<Value> stack;
    if (value.As<Object>()->Get(isolate->GetCurrentContext(), str(isolate, "stack")).ToLocal(&stack) &&
        stack->IsString()) {
      String::Utf8Value text(isolate, stack);
      return *text ? *text : "";
    }
  }
  String::Utf8Value text(isolate, value);
  return *text ? *text : "<unprintable value>";
}

// The error's one-line description ("TypeError: ..."), as String() gives it.
std::string message_of(Isolate* isolate, Local<Value> value) {
  v8::TryCatch try_catch(isolate);
  Local<String> text;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return "an exception that has no description";
  String::Utf8Value utf8(isolate, text);
  return *utf8 ? *utf8 : "";
}

Local<Value> call_hook(Isolate* isolate, Local<Object> hooks, const char* name, int argc,
                       Local<Value>* argv) {
  Local<Context> context = isolate->GetCurrentContext();
  Local<Value> fn;
  if (!hooks->Get(context, str(isolate, name)).ToLocal(&fn) || !fn->IsFunction()) return {};
  Local<Value> result;
  if (!fn.As<Function>()->Call(context, v8::Undefined(isolate), argc, argv).ToLocal(&result)) return {};
  return result;
}

}  // namespace

// The realm's timers and immediates: one libuv timer armed for the earliest
// deadline and one check handle; the realm keeps the queues.
struct Runtime::Loop {
  Runtime* runtime;
  uv_timer_t timer;
  uv_check_t check;
  uv_idle_t idle;
  int open = 0;

  static void on_close(uv_handle_t* handle) { static_cast<Loop*>(handle->data)->open--; }

  static void on_timer(uv_timer_t* handle) {
    Runtime& rt = *static_cast<Loop*>(handle->data)->runtime;
    if (!rt.loop_error_.empty()) return;
    CallbackScope scope(rt);
    call_hook(rt.isolate(), rt.hooks(), "onTimer", 0, nullptr);
  }

  static void on_check(uv_check_t* handle) {
    Runtime& rt = *static_cast<Loop*>(handle->data)->runtime;
    if (!rt.loop_error_.empty()) return;
    CallbackScope scope(rt);
    call_hook(rt.isolate(), rt.hooks(), "onImmediate", 0, nullptr);
  }

  static void on_idle(uv_idle_t*) {}
};

// armTimer(delay ms, ref): a negative delay disarms.
void ArmTimer(const FunctionCallbackInfo<Value>& info) {
  Runtime* rt = Runtime::from(info.GetIsolate());
  if (rt == nullptr) return;
  auto* loop = rt->loop_state_.get();
  double delay = info[0]->IsNumber() ? info[0].As<v8::Number>()->Value() : -1;
  if (!(delay >= 0)) {
    uv_timer_stop(&loop->timer);
    return;
  }
  // The loop's cached time can lag behind JavaScript that ran since.
  uv_update_time(rt->loop());
  uv_timer_start(&loop->timer, Runtime::Loop::on_timer,
                 static_cast<uint64_t>(std::ceil(std::min(delay, 4e12))), 0);
  if (info[1]->IsFalse())
    uv_unref(reinterpret_cast<uv_handle_t*>(&loop->timer));
  else
    uv_ref(reinterpret_cast<uv_handle_t*>(&loop->timer));
}

// armImmediate(on, ref).
void ArmImmediate(const FunctionCallbackInfo<Value>& info) {
  Runtime* rt = Runtime::from(info.GetIsolate());
  if (rt == nullptr) return;
  auto* loop = rt->loop_state_.get();
  if (info[0]->IsTrue()) {
    uv_check_start(&loop->check, Runtime::Loop::on_check);
    if (info[1]->IsFalse()) {
      uv_idle_stop(&loop->idle);
    } else {
      uv_idle_start(&loop->idle, Runtime::Loop::on_idle);
    }
  } else {
    uv_check_stop(&loop->check);
    uv_idle_stop(&loop->idle);
  }
}

void IsolateHandle::terminate() {
  std::lock_guard lock(mutex_);
  if (isolate_ != nullptr) isolate_->TerminateExecution();
}

bool IsolateHandle::alive() {
  std::lock_guard lock(mutex_);
  return isolate_ != nullptr;
}

Runtime::Runtime(uv_loop_t* loop, RuntimeOptions options)
    : loop_(loop),
      mode_(options.mode),
      extensions_(std::move(options.extensions)),
      isolate_(loop, [&] {
        IsolateOptions o;
        o.snapshot = options.snapshot;
        o.external_references = external_references(extensions_);
        o.max_old_generation_bytes = options.max_old_generation_bytes;
        o.max_young_generation_bytes = options.max_young_generation_bytes;
        o.max_array_buffer_bytes = options.max_array_buffer_bytes;
        return o;
      }()),
      handle_(std::make_shared<IsolateHandle>()) {
  handle_->isolate_ = isolate_.get();
  boot();
}

Runtime* Runtime::from(Isolate* isolate) {
  return static_cast<Runtime*>(isolate->GetData(kRuntimeSlot));
}

void Runtime::boot() {
  Isolate* isolate = isolate_.get();
  isolate->SetData(kRuntimeSlot, this);
  isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  isolate->SetPromiseRejectCallback(on_promise_reject);
  isolate->SetHostImportModuleDynamicallyCallback(import_dynamically);
  isolate->SetCaptureStackTraceForUncaughtExceptions(true, 10);

  op_state_.put(std::make_shared<Permissions>(Permissions{mode_}));
  op_state_.put(std::make_shared<ExitCode>());

  loop_state_ = std::make_unique<Loop>();
  Loop* l = loop_state_.get();
  l->runtime = this;
  uv_timer_init(loop_, &l->timer);
  uv_check_init(loop_, &l->check);
  uv_idle_init(loop_, &l->idle);
  l->timer.data = l->check.data = l->idle.data = l;
  l->open = 3;
  // A check handle alone never keeps the loop alive; the idle handle does
  // while immediates are queued.
  uv_unref(reinterpret_cast<uv_handle_t*>(&l->check));

  v8::Isolate::Scope isolate_scope(isolate);
  HandleScope handles(isolate);
  Local<Context> context;
  if (!Context::FromSnapshot(isolate, 0).ToLocal(&context)) {
    std::fprintf(stderr, "the startup snapshot holds no realm\n");
    std::abort();
  }
  context_.Reset(isolate, context);
  Context::Scope context_scope(context);
  Local<Object> hooks = context->GetDataFromSnapshotOnce<Object>(0).ToLocalChecked();
  hooks_.Reset(isolate, hooks);

  Local<Object> info = Object::New(isolate);
  info->Set(context, str(isolate, "developer"), v8::Boolean::New(isolate, mode_ == Mode::developer))
      .Check();
  if (mode_ == Mode::developer)
    info->Set(context, str(isolate, "natives"), make_natives(context, developer_natives())).Check();
  Local<Value> argv[] = {info};
  v8::TryCatch try_catch(isolate);
  call_hook(isolate, hooks, "boot", 1, argv);
  if (try_catch.HasCaught()) {
    std::fprintf(stderr, "the realm did not boot: %s\n", text_of(isolate, try_catch.Exception()).c_str());
    std::abort();
  }
  isolate->PerformMicrotaskCheckpoint();
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(handle_->mutex_);
    handle_->isolate_ = nullptr;
  }
  // What the operations keep goes first, while the isolate and the loop
  // still exist.
  op_state_ = OpState();
  Loop* l = loop_state_.get();
  uv_close(reinterpret_cast<uv_handle_t*>(&l->timer), Loop::on_close);
  uv_close(reinterpret_cast<uv_handle_t*>(&l->check), Loop::on_close);
  uv_close(reinterpret_cast<uv_handle_t*>(&l->idle), Loop::on_close);
  while (l->open > 0) uv_run(loop_, UV_RUN_NOWAIT);
  rejections_.clear();
  synthetic_.clear();
  modules_.clear();
  hooks_.Reset();
  context_.Reset();
  isolate_->SetData(kRuntimeSlot, nullptr);
}

Local<Context> Runtime::context() const { return context_.Get(isolate_.get()); }

Local<Object> Runtime::hooks() const { return hooks_.Get(isolate_.get()); }

void Runtime::fail(std::string message) {
  // The end wait looks at it after every pass of the loop.
  if (loop_error_.empty()) loop_error_ = message.empty() ? "error" : std::move(message);
}

void Runtime::set_near_heap_limit_callback(NearHeapLimit callback) {
  if (!near_heap_limit_) isolate_->AddNearHeapLimitCallback(on_near_heap_limit, this);
  near_heap_limit_ = std::move(callback);
}

std::size_t Runtime::on_near_heap_limit(void* data, std::size_t current, std::size_t initial) {
  auto* rt = static_cast<Runtime*>(data);
  return rt->near_heap_limit_ ? rt->near_heap_limit_(current, initial) : current;
}

void Runtime::on_promise_reject(v8::PromiseRejectMessage message) {
  Local<Promise> promise = message.GetPromise();
  Isolate* isolate = promise->GetIsolate();
  Runtime* rt = from(isolate);
  if (rt == nullptr) return;
  switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler:
      rt->rejections_.push_back({v8::Global<Promise>(isolate, promise),
                                 v8::Global<Value>(isolate, message.GetValue())});
      break;
    case v8::kPromiseHandlerAddedAfterReject:
      for (auto it = rt->rejections_.begin(); it != rt->rejections_.end(); ++it) {
        if (it->promise == promise) {
          rt->rejections_.erase(it);
          break;
        }
      }
      break;
    default:
      break;
  }
}

void Runtime::after_callback() {
  Isolate* isolate = isolate_.get();
  // A termination caught by a TryCatch here no longer shows in
  // IsExecutionTerminating once that TryCatch is gone, so it is noted.
  bool terminated = false;
  for (int round = 0; round < 1000 && !terminated; ++round) {
    if (isolate->IsExecutionTerminating()) break;
    isolate->PerformMicrotaskCheckpoint();
    if (rejections_.empty()) break;
    std::vector<Rejection> pending = std::move(rejections_);
    rejections_.clear();
    for (Rejection& r : pending) {
      HandleScope handles(isolate);
      Local<Value> argv[] = {r.promise.Get(isolate), r.reason.Get(isolate)};
      v8::TryCatch try_catch(isolate);
      Local<Value> handled = call_hook(isolate, hooks(), "onRejection", 2, argv);
      if (try_catch.HasTerminated() || isolate->IsExecutionTerminating()) {
        terminated = true;
        break;
      }
      if (handled.IsEmpty() || !handled->IsTrue()) {
        std::string text = text_of(isolate, argv[1]);
        if (try_catch.HasTerminated() || isolate->IsExecutionTerminating()) {
          terminated = true;
          break;
        }
        fail("Uncaught (in promise) " + text);
      }
    }
  }
  if (terminated || isolate->IsExecutionTerminating()) fail("execution terminated");
}

MaybeLocal<Value> Runtime::execute_script(std::string_view name, std::string_view source,
                                          std::string* error) {
  Isolate* isolate = isolate_.get();
  v8::EscapableHandleScope handles(isolate);
  Local<Context> context = this->context();
  Context::Scope context_scope(context);
  v8::TryCatch try_catch(isolate);
  v8::ScriptOrigin origin(isolate, str(isolate, name));
  Local<String> code;
  Local<v8::Script> script;
  Local<Value> result;
  bool ok = String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal,
                                static_cast<int>(source.size()))
                .ToLocal(&code) &&
            v8::Script::Compile(context, code, &origin).ToLocal(&script) &&
            script->Run(context).ToLocal(&result);
  if (!ok) {
    if (error != nullptr)
      *error = try_catch.HasTerminated() || !try_catch.HasCaught()
                   ? "execution terminated"
                   : message_of(isolate, try_catch.Exception());
    if (try_catch.HasTerminated()) fail("execution terminated");
    return {};
  }
  after_callback();
  return handles.Escape(result);
}

WaitOutcome Runtime::wait_for(Local<Promise> promise, const std::function<bool()>& stop) {
  Isolate* isolate = isolate_.get();
  node::MultiIsolatePlatform& p = platform();
  for (;;) {
    if (stop && stop()) return WaitOutcome::stopped;
    if (!loop_error_.empty()) return WaitOutcome::loop_error;
    if (promise->State() != Promise::kPending) return WaitOutcome::settled;
    int alive = uv_run(loop_, UV_RUN_ONCE);
    if (!loop_error_.empty()) return WaitOutcome::loop_error;
    if (promise->State() != Promise::kPending) return WaitOutcome::settled;
    if (!alive) {
      p.DrainTasks(isolate);
      if (!uv_loop_alive(loop_)) {
        if (!loop_error_.empty()) return WaitOutcome::loop_error;
        if (promise->State() != Promise::kPending) return WaitOutcome::settled;
        return WaitOutcome::no_work;
      }
    }
  }
}

CallbackScope::CallbackScope(Runtime& runtime)
    : runtime_(runtime),
      handles_(runtime.isolate()),
      context_(runtime.context()),
      context_scope_(context_),
      try_catch_(runtime.isolate()) {}

CallbackScope::~CallbackScope() {
  Isolate* isolate = runtime_.isolate();
  if (try_catch_.HasTerminated() || isolate->IsExecutionTerminating()) {
    runtime_.fail("execution terminated");
    return;
  }
  if (try_catch_.HasCaught()) {
    Local<Value> error = try_catch_.Exception();
    try_catch_.Reset();
    v8::TryCatch inner(isolate);
    Local<Value> argv[] = {error};
    Local<Value> handled = call_hook(isolate, runtime_.hooks(), "reportError", 1, argv);
    if (handled.IsEmpty() || !handled->IsTrue()) {
      std::string text = text_of(isolate, error);
      if (inner.HasTerminated() || isolate->IsExecutionTerminating()) {
        runtime_.fail("execution terminated");
        return;
      }
      runtime_.fail("Uncaught " + text);
    }
  }
  runtime_.after_callback();
}

// Dynamic import(): the realm's built-in modules, as synthetic modules made
// at first use.
namespace {

MaybeLocal<v8::Module> resolve_nothing(Local<Context>, Local<String>, Local<v8::FixedArray>,
                                       Local<v8::Module>) {
  return {};
}

}  // namespace

MaybeLocal<Value> Runtime::synthetic_steps(Local<Context> context, Local<v8::Module> module) {
  Isolate* isolate = context->GetIsolate();
  Runtime* rt = Runtime::from(isolate);
  Local<Object> exports;
  for (const Synthetic& s : rt->synthetic_)
    if (s.module == module) exports = s.exports.Get(isolate);
  if (exports.IsEmpty()) return {};
  Local<v8::Array> names;
  if (!exports->GetOwnPropertyNames(context).ToLocal(&names)) return {};
  for (uint32_t i = 0; i < names->Length(); ++i) {
    Local<Value> name, value;
    if (!names->Get(context, i).ToLocal(&name) || !exports->Get(context, name).ToLocal(&value)) return {};
    if (name->IsString() && module->SetSyntheticModuleExport(isolate, name.As<String>(), value).IsNothing())
      return {};
  }
  if (module->SetSyntheticModuleExport(isolate, str(isolate, "default"), exports).IsNothing()) return {};
  return v8::Undefined(isolate);
}

MaybeLocal<Promise> Runtime::import_dynamically(Local<Context> context, Local<v8::Data>,
                                       Local<Value> resource_name, Local<String> specifier,
                                       Local<v8::FixedArray>) {
  Isolate* isolate = context->GetIsolate();
  Runtime* rt = Runtime::from(isolate);
  v8::EscapableHandleScope handles(isolate);
  Local<Promise::Resolver> resolver;
  if (!Promise::Resolver::New(context).ToLocal(&resolver)) return {};
  v8::TryCatch try_catch(isolate);
  Local<Value> argv[] = {specifier, resource_name};
  Local<Value> found = rt == nullptr ? Local<Value>()
                                     : call_hook(isolate, rt->hooks(), "resolveModule", 2, argv);
  if (try_catch.HasTerminated()) return {};
  if (found.IsEmpty() || !found->IsObject()) {
    Local<Value> error = try_catch.HasCaught() ? try_catch.Exception()
                                               : v8::Exception::TypeError(str(isolate, "Cannot load module"));
    resolver->Reject(context, error).Check();
    return handles.Escape(resolver->GetPromise());
  }
  Local<Object> exports = found.As<Object>();
  String::Utf8Value spec(isolate, specifier);
  // "events" and "node:events" are one module.
  std::string key = *spec ? *spec : "";
  if (key.rfind("node:", 0) != 0) key = "node:" + key;
  Local<v8::Module> module;
  auto cached = rt->modules_.find(key);
  if (cached != rt->modules_.end()) {
    module = cached->second.Get(isolate);
  } else {
    std::vector<Local<String>> names;
    Local<v8::Array> keys;
    if (!exports->GetOwnPropertyNames(context).ToLocal(&keys)) return {};
    for (uint32_t i = 0; i < keys->Length(); ++i) {
      Local<Value> k;
      if (keys->Get(context, i).ToLocal(&k) && k->IsString() && !k.As<String>()->StringEquals(str(isolate, "default")))
        names.push_back(k.As<String>());
    }
    names.push_back(str(isolate, "default"));
    module = v8::Module::CreateSyntheticModule(isolate, specifier, names, synthetic_steps);
    rt->synthetic_.push_back({v8::Global<v8::Module>(isolate, module), v8::Global<Object>(isolate, exports)});
    rt->modules_[key].Reset(isolate, module);
    if (module->InstantiateModule(context, resolve_nothing).IsNothing()) return {};
  }
  if (module->GetStatus() != v8::Module::kEvaluated) {
    Local<Value> ignored;
    if (!module->Evaluate(context).ToLocal(&ignored)) {
      if (try_catch.HasTerminated()) return {};
      resolver->Reject(context, try_catch.Exception()).Check();
      return handles.Escape(resolver->GetPromise());
    }
  }
  resolver->Resolve(context, module->GetModuleNamespace()).Check();
  return handles.Escape(resolver->GetPromise());
}

}  // namespace zv::runtime

namespace zv::runtime {

OpState& op_state(v8::Isolate* isolate) {
  Runtime* rt = Runtime::from(isolate);
  if (rt != nullptr) return rt->op_state();
  // Outside a runtime (the snapshot tool) operations find nothing.
  thread_local OpState empty;
  return empty;
}

uv_loop_t* event_loop(v8::Isolate* isolate) {
  Runtime* rt = Runtime::from(isolate);
  return rt != nullptr ? rt->loop() : nullptr;
}

}  // namespace zv::runtime
