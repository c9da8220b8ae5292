/*
 * Boots a JavaScript realm from a startup snapshot, runs scripts and functions in it, and drives
 * the event loop until a promise settles or something ends the wait. Runtime::create constructs
 * and then boots; from there, script enters through run_guarded or inside a CallbackScope. Both
 * can finish in after_callback, which runs queued jobs and hands unhandled rejections to the
 * realm's hooks. Errors nobody handles, and terminations, go through fail into loop_error_, which
 * wait_for checks around each pass of the loop. Calls into the realm use the isolate's current
 * context, so one must be entered first.
 */
#include "zv/runtime/runtime.h"

#include <node.h>


#include "module_map.h"
#include "shared_source.h"
#include "zv/runtime/op.h"

namespace zv::runtime {
namespace {

using v8::Context;
using v8::Function;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::Promise;
using v8::String;
using v8::Value;

// Prefers the `stack` of an object and falls back to string conversion, so a thrown `5` gives "5".
// Both steps can run script (a getter or a toString), which is why report_uncaught and
// after_callback look for a termination after calling this.
std::string text_of(Isolate* isolate, Local<Value> value) {
  if (value.IsEmpty()) return "";
  if (value->IsObject()) {
    Local<Value> stack;
    if (value.As<Object>()->Get(isolate->GetCurrentContext(), v8_string(isolate, "stack")).ToLocal(&stack) &&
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
  // Keeps an exception thrown by the value's own toString from reaching the caller.
  v8::TryCatch try_catch(isolate);
  Local<String> text;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return "an exception that has no description";
  String::Utf8Value utf8(isolate, text);
  return *utf8 ? *utf8 : "";
}

}  // namespace

Runtime::Runtime(uv_loop_t* loop, RuntimeOptions options)
    : loop_(loop),
      snapshot_(options.snapshot),
      extensions_(with_realm(std::move(options.extensions))),
      host_(options.host ? std::move(options.host) : safe_host()),
      loader_(options.module_loader ? std::move(options.module_loader) : builtin_module_loader()),
      isolate_(loop, [&] {
        IsolateOptions o;
        o.snapshot = options.snapshot;
        // Reads the member, not the moved-from option, so extensions_ must be declared before
        // isolate_: declaration order decides initialisation, not the order written here.
        o.external_references = external_references(extensions_);
        o.max_old_generation_bytes = options.max_old_generation_bytes;
        o.max_young_generation_bytes = options.max_young_generation_bytes;
        o.max_array_buffer_bytes = options.max_array_buffer_bytes;
        return o;
      }()),
      handle_(std::make_shared<IsolateHandle>()) {
  handle_->attach(isolate_.get(), [](Isolate* isolate) { isolate->TerminateExecution(); });
}

// A failed boot destroys the half-built runtime on return, so the destructor has to work with no
// modules, hooks or context set.
base::Result<std::unique_ptr<Runtime>> Runtime::create(uv_loop_t* loop, RuntimeOptions options) {
  std::unique_ptr<Runtime> runtime(new Runtime(loop, std::move(options)));
  if (base::Status booted = runtime->boot(); !booted) return booted.error();
  return runtime;
}

base::Status Runtime::boot() {
  Isolate* isolate = isolate_.get();
  host_->attach(*this);
  // Put in before the extensions' state callbacks run, so that they already find it in the state.
  op_state_.put(std::make_shared<ExitCode>());
  for (const Extension& e : extensions_)
    if (e.state) e.state(op_state_);

  v8::Isolate::Scope isolate_scope(isolate);
  HandleScope handles(isolate);
  Local<Context> context;
  if (!Context::FromSnapshot(isolate, 0).ToLocal(&context))
    return base::Error::other("the startup snapshot holds no realm");
  context_.Reset(isolate, context);
  Context::Scope context_scope(context);
  modules_ = std::make_unique<ModuleMap>(*this);
  Local<Object> realm;
  // Data index 0 is the realm object and index 1 its script text. These indexes must match the
  // order in which the snapshot's builder added them, and each can be fetched only once.
  if (!context->GetDataFromSnapshotOnce<Object>(0).ToLocal(&realm))
    return base::Error::other("the startup snapshot holds no realm");
  if (base::Status captured = capture(context, realm); !captured) return captured;
  Local<v8::String> source;
  // The script text is optional: without it, or when sharing declines, the realm goes on with its
  // own copy.
  if (context->GetDataFromSnapshotOnce<v8::String>(1).ToLocal(&source))
    share_source(isolate, source, snapshot_source(snapshot_));
  Local<Value> made;
  if (realm->Get(context, v8_string(isolate, "sharedText")).ToLocal(&made) && made->IsString())
    share_made_text(isolate, made.As<v8::String>(), snapshot_);

  Local<Object> info = Object::New(isolate);
  host_->boot_info(*this, context, info);
  Local<Value> argv[] = {info};
  v8::TryCatch try_catch(isolate);
  if (call(Hook::boot, 1, argv).IsEmpty())
    return base::Error::other("the realm did not boot: " + text_of(isolate, try_catch.Exception()));
  // Jobs queued by the boot hook get their turn here, before create returns. Rejections recorded
  // meanwhile stay in rejections_ until the first after_callback.
  isolate->PerformMicrotaskCheckpoint();
  return {};
}

// The bundle's result: {hooks, entries: {extension name: entry exports}, sharedText}.
base::Status Runtime::capture(Local<Context> context, Local<Object> realm) {
  Isolate* isolate = isolate_.get();
  auto get = [&](Local<Object> from, const char* name) {
    Local<Value> value;
    if (!from->Get(context, v8_string(isolate, name)).ToLocal(&value)) return Local<Value>();
    return value;
  };
  Local<Value> hooks = get(realm, "hooks");
  Local<Value> entries = get(realm, "entries");
  if (hooks.IsEmpty() || !hooks->IsObject() || entries.IsEmpty() || !entries->IsObject())
    return base::Error::other("the startup snapshot holds no realm hooks");
  // call() indexes hooks_ by the Hook value, so kHookNames must list the names in enumerator
  // order. A missing hook still takes a slot: if the second name has no function, hooks_[1] is
  // empty and the third hook stays at hooks_[2].
  for (const char* name : kHookNames) {
    Local<Value> fn = get(hooks.As<Object>(), name);
    hooks_.emplace_back(isolate, !fn.IsEmpty() && fn->IsFunction() ? fn.As<Function>() : Local<Function>());
  }
  // Plain objects made at build and reachable from nothing a script holds.
  entries_.Reset(isolate, entries.As<Object>());
  return {};
}

Runtime::~Runtime() {
  // Other threads may still hold the handle; it must not reach a disposed isolate.
  handle_->detach();
  // What the operations keep goes first, while the isolate and the loop
  // still exist.
  op_state_ = OpState();
  host_->detach(*this);
  // These hold global handles into the isolate and must let go of them while it still exists.
  rejections_.clear();
  modules_.reset();
  hooks_.clear();
  entries_.Reset();
  context_.Reset();
}

Runtime* Runtime::from(Isolate* isolate) { return static_cast<Runtime*>(isolate->GetData(kRuntimeDataSlot)); }

Local<Context> Runtime::context() const { return context_.Get(isolate_.get()); }

// Gives an empty handle when the extension has no entry object, the name is absent or undefined,
// or a lookup throws. A null export is returned as a value. The caller needs an open handle scope.
Local<Value> Runtime::entry_export(std::string_view extension, std::string_view name) const {
  Isolate* isolate = isolate_.get();
  Local<Context> context = this->context();
  Local<Value> exports, value;
  if (!entries_.Get(isolate)->Get(context, v8_string(isolate, extension)).ToLocal(&exports) ||
      !exports->IsObject() || !exports.As<Object>()->Get(context, v8_string(isolate, name)).ToLocal(&value) ||
      value->IsUndefined())
    return {};
  return value;
}

// A hook the realm lacks yields undefined, while an empty result means that the hook threw or was
// terminated. So boot succeeds without a boot hook, and an error or rejection without its hook
// counts as unhandled.
MaybeLocal<Value> Runtime::call(Hook hook, int argc, Local<Value>* argv) {
  Isolate* isolate = isolate_.get();
  const v8::Global<Function>& fn = hooks_[static_cast<std::size_t>(hook)];
  if (fn.IsEmpty()) return v8::Undefined(isolate);
  return fn.Get(isolate)->Call(isolate->GetCurrentContext(), v8::Undefined(isolate), argc, argv);
}

std::string Runtime::describe(Local<Value> value) { return text_of(isolate_.get(), value); }

// Only the boolean true from the hook marks the error as handled; returning 1 still ends in fail.
// If the hook itself throws, `inner` swallows that exception and the original error is the one
// recorded.
void Runtime::report_uncaught(Local<Value> error) {
  Isolate* isolate = isolate_.get();
  HandleScope handles(isolate);
  Context::Scope context_scope(context());
  v8::TryCatch inner(isolate);
  Local<Value> argv[] = {error};
  Local<Value> handled = call(Hook::report_error, 1, argv).FromMaybe(Local<Value>());
  if (handled.IsEmpty() || !handled->IsTrue()) {
    std::string text = text_of(isolate, error);
    if (inner.HasTerminated() || isolate->IsExecutionTerminating()) {
      fail("execution terminated");
      return;
    }
    fail("Uncaught " + text);
  }
}

// The first failure wins and later ones are dropped. An empty loop_error_ means no failure, so
// fail("") stores "error" to remain visible to wait_for.
void Runtime::fail(std::string message) {
  // The end wait looks at it after every pass of the loop.
  if (loop_error_.empty()) loop_error_ = message.empty() ? "error" : std::move(message);
}

// The engine is given the static function with this runtime as its data, so replacing a callback
// swaps only the stored function.
void Runtime::set_near_heap_limit_callback(NearHeapLimit callback) {
  if (!near_heap_limit_) isolate_->AddNearHeapLimitCallback(on_near_heap_limit, this);
  near_heap_limit_ = std::move(callback);
}

// Returning `current` leaves the heap limit where it is.
std::size_t Runtime::on_near_heap_limit(void* data, std::size_t current, std::size_t initial) {
  auto* rt = static_cast<Runtime*>(data);
  return rt->near_heap_limit_ ? rt->near_heap_limit_(current, initial) : current;
}

// A rejection is only noted here and judged later in after_callback. With `p = Promise.reject(1);
// p.catch(f)`, the first statement adds an entry and the second removes it, so nothing is
// reported.
void Runtime::on_promise_reject(v8::PromiseRejectMessage& message) {
  Local<Promise> promise = message.GetPromise();
  Isolate* isolate = isolate_.get();
  switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler:
      rejections_.push_back({v8::Global<Promise>(isolate, promise), v8::Global<Value>(isolate, message.GetValue())});
      break;
    case v8::kPromiseHandlerAddedAfterReject:
      for (auto it = rejections_.begin(); it != rejections_.end(); ++it) {
        if (it->promise == promise) {
          rejections_.erase(it);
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
  // A hook may queue jobs or cause new rejections, so rounds repeat until none are left. The cap
  // stops script that rejects again in every round from holding the loop forever; what remains
  // after 1000 rounds waits for the next call.
  for (int round = 0; round < 1000 && !terminated; ++round) {
    if (isolate->IsExecutionTerminating()) break;
    isolate->PerformMicrotaskCheckpoint();
    host_->after_callback(*this);
    if (rejections_.empty()) break;
    // Taken out first because a hook can make on_promise_reject add to or erase from rejections_
    // during this iteration.
    std::vector<Rejection> pending = std::move(rejections_);
    rejections_.clear();
    for (Rejection& r : pending) {
      HandleScope handles(isolate);
      Local<Value> argv[] = {r.promise.Get(isolate), r.reason.Get(isolate)};
      v8::TryCatch try_catch(isolate);
      Local<Value> handled = call(Hook::rejection, 2, argv).FromMaybe(Local<Value>());
      if (try_catch.HasTerminated() || isolate->IsExecutionTerminating()) {
        terminated = true;
        break;
      }
      if (handled.IsEmpty() || !handled->IsTrue()) {
        std::string text = text_of(isolate, argv[1]);
        // text_of may have run script, so its text is used only if no termination arrived
        // meanwhile.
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

base::Result<Local<Value>> Runtime::execute_script(std::string_view name, std::string_view source,
                                                   Microtasks microtasks) {
  Isolate* isolate = isolate_.get();
  return run_guarded(
      [&](Local<Context> context) -> MaybeLocal<Value> {
        v8::ScriptOrigin origin(isolate, v8_string(isolate, name));
        Local<String> code;
        Local<v8::Script> script;
        // The length is passed explicitly, as a string_view need not end in a null character.
        if (!String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
                 .ToLocal(&code) ||
            !v8::Script::Compile(context, code, &origin).ToLocal(&script))
          return {};
        return script->Run(context);
      },
      microtasks);
}

base::Result<Local<Value>> Runtime::call_function(Local<Function> fn, int argc, Local<Value>* argv,
                                                  Microtasks microtasks) {
  return run_guarded(
      [&](Local<Context> context) { return fn->Call(context, v8::Undefined(isolate_.get()), argc, argv); },
      microtasks);
}

// An ordinary exception goes back to the caller alone, as a one-line description; a termination is
// also recorded with fail, so a later wait_for ends too. When the body fails, queued jobs are not
// run here.
base::Result<Local<Value>> Runtime::run_guarded(const std::function<MaybeLocal<Value>(Local<Context>)>& body,
                                                Microtasks microtasks) {
  Isolate* isolate = isolate_.get();
  v8::EscapableHandleScope handles(isolate);
  Local<Context> context = this->context();
  Context::Scope context_scope(context);
  v8::TryCatch try_catch(isolate);
  Local<Value> result;
  if (!body(context).ToLocal(&result)) {
    std::string error = try_catch.HasTerminated() || !try_catch.HasCaught()
                            ? "execution terminated"
                            : message_of(isolate, try_catch.Exception());
    if (try_catch.HasTerminated()) fail("execution terminated");
    return base::Error::other(std::move(error));
  }
  if (microtasks == Microtasks::run) after_callback();
  // Moves the result into the caller's handle scope, which must therefore be open.
  return handles.Escape(result);
}

// Errors are checked before the promise: if one pass both settles it and records an uncaught
// error, the outcome is loop_error. The promise handle must belong to a scope of the caller that
// lasts through the wait.
WaitOutcome Runtime::wait_for(Local<Promise> promise, const std::function<bool()>& stop) {
  Isolate* isolate = isolate_.get();
  node::MultiIsolatePlatform& p = platform();
  for (;;) {
    if (stop && stop()) return WaitOutcome::stopped;
    {
      HandleScope handles(isolate);
      Context::Scope context_scope(context());
      after_callback();
    }
    if (!loop_error_.empty()) return WaitOutcome::loop_error;
    if (promise->State() != Promise::kPending) return WaitOutcome::settled;
    // Blocks for events when none are ready, and returns zero once no active handles or requests
    // remain.
    int alive = uv_run(loop_, UV_RUN_ONCE);
    if (handle_->take_request() && loop_error_.empty()) {
      // The termination found no JavaScript running: a stop that came with
      // it wins, as nothing was cut short.
      if (stop && stop()) return WaitOutcome::stopped;
      fail("execution terminated");
    }
    if (!loop_error_.empty()) return WaitOutcome::loop_error;
    if (promise->State() != Promise::kPending) return WaitOutcome::settled;
    if (!alive) {
      // Platform tasks can start new loop work or settle the promise, so no_work is returned only
      // after both are checked again. If the loop came alive, the wait goes on.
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

// The body runs before the members are destroyed, so the context and handle scope are still open
// for the hooks and jobs. After a termination it leaves without running either.
CallbackScope::~CallbackScope() {
  Isolate* isolate = runtime_.isolate();
  if (try_catch_.HasTerminated() || isolate->IsExecutionTerminating()) {
    runtime_.fail("execution terminated");
    return;
  }
  if (try_catch_.HasCaught()) {
    Local<Value> error = try_catch_.Exception();
    // Cleared before reporting so that the hook starts with no pending exception; `error` stays
    // valid through handles_.
    try_catch_.Reset();
    runtime_.report_uncaught(error);
    if (isolate->IsExecutionTerminating()) return;
  }
  runtime_.after_callback();
}

OpState& op_state(v8::Isolate* isolate) {
  Runtime* rt = Runtime::from(isolate);
  if (rt != nullptr) return rt->op_state();
  // Outside a runtime (the snapshot tool) operations find nothing.
  thread_local OpState empty;
  return empty;
}

// Null when the isolate has no runtime, so callers must check before using the loop.
uv_loop_t* event_loop(v8::Isolate* isolate) {
  Runtime* rt = Runtime::from(isolate);
  return rt != nullptr ? rt->loop() : nullptr;
}

}  // namespace zv::runtime
