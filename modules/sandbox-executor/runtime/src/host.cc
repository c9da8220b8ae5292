/*
 * Binds a realm to its isolate and event loop, and answers what each mode permits. attach() stores
 * the runtime in the isolate's data slot, installs the isolate-wide V8 callbacks and creates the
 * libuv handles; detach() closes the handles and clears the slot. The handles call the realm's
 * hooks through Timers::fire(), and arming does nothing while no handles exist. In developer mode
 * a Node environment is made on the first request for it and removed before the rest is detached.
 */
#include "zv/runtime/host.h"

#include <uv.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <node.h>

#include "module_map.h"
#include "node_environment.h"
#include "zv/runtime/op.h"
#include "zv/runtime/runtime.h"

extern char** environ;

namespace zv::runtime {
namespace {

using v8::Local;
using v8::Object;

// permission_named() casts the position of a match to Permission, so the order here must stay the
// order of the enum.
constexpr std::string_view kPermissionNames[] = {"read", "write", "net", "env", "sys", "run", "ffi", "import"};

class DenyAll final : public PermissionChecker {
 public:
  bool check(Permission, std::string_view) const override { return false; }
};

class AllowAll final : public PermissionChecker {
 public:
  bool check(Permission, std::string_view) const override { return true; }
};

// Rejections in Node's context go to Node, which tracks them itself; the
// realm's stay the realm's.
void on_promise_reject(v8::PromiseRejectMessage message) {
  Local<v8::Promise> promise = message.GetPromise();
  Runtime* rt = Runtime::from(promise->GetIsolate());
  // With no runtime bound to the isolate there is no realm to tell, and the rejection is dropped.
  if (rt == nullptr) return;
  Local<v8::Context> context;
  if (promise->GetCreationContext().ToLocal(&context) && rt->host().is_node_context(context)) {
    v8::Context::Scope context_scope(context);
    node::PromiseRejectCallback(message);
    return;
  }
  rt->on_promise_reject(message);
}

// The isolate-wide callbacks the realm relies on; set again after Node's
// environment has set its own.
void install_callbacks(v8::Isolate* isolate) {
  // Under the explicit policy V8 does not run microtasks by itself when a call returns; they wait
  // until a checkpoint is asked for.
  isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  isolate->SetPromiseRejectCallback(on_promise_reject);
  isolate->SetHostImportModuleDynamicallyCallback(ModuleMap::import_dynamically);
  isolate->SetHostInitializeImportMetaObjectCallback(ModuleMap::initialize_import_meta);
}

class SafeHost : public RealmHost {
 public:
  Mode mode() const override { return Mode::safe; }
  const PermissionChecker& permissions() const override { return deny_all(); }
};

class DeveloperHost final : public RealmHost {
 public:
  Mode mode() const override { return Mode::developer; }
  const PermissionChecker& permissions() const override { return allow_all(); }

  v8::MaybeLocal<Object> node_environment(Runtime& runtime) override {
    v8::Isolate* isolate = runtime.isolate();
    // A kept failure message prevents a second attempt: later calls throw the same text again.
    if (!node_ && failure_.empty()) {
      base::Result<std::unique_ptr<NodeEnvironment>> made = NodeEnvironment::create(runtime);
      if (made)
        node_ = std::move(made.value());
      else
        failure_ = made.error().message();
      // Done after success and failure alike, so that the realm's callbacks are in place whatever
      // create() did before it returned.
      install_callbacks(isolate);
    }
    if (!node_) {
      isolate->ThrowException(v8::Exception::Error(v8_string(isolate, failure_)));
      return {};
    }
    return node_->exports();
  }

  bool is_node_context(Local<v8::Context> context) const override { return node_ && node_->owns(context); }

  void after_callback(Runtime&) override {
    if (node_) node_->run_ticks();
  }

  void detach(Runtime& runtime) override {
    // Node's handles live on the session's loop and its state in the
    // isolate: both go before the realm lets go of them.
    node_.reset();
    RealmHost::detach(runtime);
  }

 private:
  std::unique_ptr<NodeEnvironment> node_;
  std::string failure_;
};

// A copy of the process environment, for a realm allowed to read it.
Local<Object> environment(v8::Isolate* isolate, Local<v8::Context> context) {
  Local<Object> env = Object::New(isolate);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries with no "=" or with nothing before it are skipped. The first "=" splits, so "A=b=c"
    // gives the name "A" and the value "b=c".
    if (eq == nullptr || eq == *e) continue;
    ignore(env->Set(context, v8_string(isolate, std::string_view(*e, static_cast<size_t>(eq - *e))),
                   v8_string(isolate, eq + 1)));
  }
  return env;
}

}  // namespace

std::optional<Permission> permission_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kPermissionNames); ++i)
    if (kPermissionNames[i] == name) return static_cast<Permission>(i);
  return std::nullopt;
}

const PermissionChecker& deny_all() {
  static const DenyAll checker;
  return checker;
}

const PermissionChecker& allow_all() {
  static const AllowAll checker;
  return checker;
}

// The realm's timers and immediates: one libuv timer armed for the earliest
// deadline and one check handle; the realm keeps the queues.
struct RealmHost::Timers {
  Runtime* runtime;
  uv_timer_t timer;
  uv_check_t check;
  uv_idle_t idle;
  // Handles whose close callback has not run yet. libuv uses the handles inside this struct until
  // then, so it may be freed only at 0.
  int open = 0;

  static void on_close(uv_handle_t* handle) { static_cast<Timers*>(handle->data)->open--; }

  static void fire(uv_handle_t* handle, Hook hook) {
    Runtime& rt = *static_cast<Timers*>(handle->data)->runtime;
    // Once the runtime has recorded a loop error, timers and immediates no longer enter the realm.
    if (!rt.loop_error().empty()) return;
    CallbackScope scope(rt);
    (void)rt.call(hook, 0, nullptr);
  }
  static void on_timer(uv_timer_t* handle) { fire(reinterpret_cast<uv_handle_t*>(handle), Hook::timer); }
  static void on_check(uv_check_t* handle) { fire(reinterpret_cast<uv_handle_t*>(handle), Hook::immediate); }
  // Empty on purpose: an active idle handle keeps the loop from blocking in its poll, so the check
  // phase, where the immediates run, comes round at once.
  static void on_idle(uv_idle_t*) {}
};

void RealmHost::TimersDeleter::operator()(Timers* timers) const {
  // uv_close() only requests the close and the callbacks come from the loop, so the loop is turned
  // below until they have all run. Other handles on the same loop can get their callbacks during
  // these turns too.
  uv_loop_t* loop = timers->timer.loop;
  uv_close(reinterpret_cast<uv_handle_t*>(&timers->timer), Timers::on_close);
  uv_close(reinterpret_cast<uv_handle_t*>(&timers->check), Timers::on_close);
  uv_close(reinterpret_cast<uv_handle_t*>(&timers->idle), Timers::on_close);
  while (timers->open > 0) uv_run(loop, UV_RUN_NOWAIT);
  delete timers;
}

void RealmHost::attach(Runtime& runtime) {
  v8::Isolate* isolate = runtime.isolate();
  // Set before the callbacks are installed, because they look the runtime up through the isolate.
  isolate->SetData(kRuntimeDataSlot, &runtime);
  install_callbacks(isolate);
  isolate->SetCaptureStackTraceForUncaughtExceptions(true, 10);

  timers_.reset(new Timers());
  Timers* t = timers_.get();
  t->runtime = &runtime;
  uv_timer_init(runtime.loop(), &t->timer);
  uv_check_init(runtime.loop(), &t->check);
  uv_idle_init(runtime.loop(), &t->idle);
  t->timer.data = t->check.data = t->idle.data = t;
  // One for each handle initialised above; on_close() counts them down again.
  t->open = 3;
  // A check handle alone never keeps the loop alive; the idle handle does
  // while immediates are queued.
  uv_unref(reinterpret_cast<uv_handle_t*>(&t->check));
}

void RealmHost::detach(Runtime& runtime) {
  // The timers go first: closing them turns the loop, and a callback that runs there may still
  // look for the runtime in the slot.
  timers_.reset();
  runtime.isolate()->SetData(kRuntimeDataSlot, nullptr);
}

void RealmHost::boot_info(Runtime& runtime, Local<v8::Context> context, Local<Object> info) {
  v8::Isolate* isolate = runtime.isolate();
  ignore(info->Set(context, v8_string(isolate, "mode"),
                  v8_string(isolate, mode_name(mode()))));
  // Under deny_all() the info object gets no "env" property at all, rather than an empty one.
  if (permissions().check(Permission::env, ""))
    ignore(info->Set(context, v8_string(isolate, "env"), environment(isolate, context)));
}

v8::MaybeLocal<Object> RealmHost::node_environment(Runtime&) { return {}; }

bool RealmHost::is_node_context(Local<v8::Context>) const { return false; }

void RealmHost::after_callback(Runtime&) {}

void RealmHost::arm_timer(double delay_ms, bool ref) {
  Timers* t = timers_.get();
  if (t == nullptr) return;
  // Written as a negation so that NaN stops the timer too, just as -1 does.
  if (!(delay_ms >= 0)) {
    uv_timer_stop(&t->timer);
    return;
  }
  // The loop's cached time can lag behind JavaScript that ran since.
  uv_update_time(t->timer.loop);
  // Rounded up so that the timer does not fire ahead of its deadline: 1.2 ms arms 2 ms. The cap
  // keeps infinity and huge delays within what the cast can hold. The final 0 means no repeat, and
  // starting an armed timer replaces its earlier deadline.
  uv_timer_start(&t->timer, Timers::on_timer, static_cast<uint64_t>(std::ceil(std::min(delay_ms, 4e12))), 0);
  if (ref)
    uv_ref(reinterpret_cast<uv_handle_t*>(&t->timer));
  else
    uv_unref(reinterpret_cast<uv_handle_t*>(&t->timer));
}

void RealmHost::arm_immediate(bool on, bool ref) {
  Timers* t = timers_.get();
  if (t == nullptr) return;
  if (on) {
    // Arming again is harmless, as libuv leaves a started check handle as it is. A later call with
    // `ref` false stops just the idle handle: the immediates stay armed but no longer hold the
    // loop open.
    uv_check_start(&t->check, Timers::on_check);
    if (ref)
      uv_idle_start(&t->idle, Timers::on_idle);
    else
      uv_idle_stop(&t->idle);
  } else {
    uv_check_stop(&t->check);
    uv_idle_stop(&t->idle);
  }
}

std::unique_ptr<RealmHost> safe_host() { return std::make_unique<SafeHost>(); }

std::unique_ptr<RealmHost> developer_host() { return std::make_unique<DeveloperHost>(); }

std::unique_ptr<RealmHost> host_for(Mode mode) { return mode == Mode::developer ? developer_host() : safe_host(); }

}  // namespace zv::runtime
