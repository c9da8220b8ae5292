// A session's JavaScript runtime: one isolate booted from the startup
// snapshot, its realm, op state and the libuv loop that drives it.
#pragma once

#include <uv.h>
#include <v8.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zv/base/limits.h"
#include "zv/base/result.h"
#include "zv/runtime/engine.h"
#include "zv/runtime/extension.h"
#include "zv/runtime/host.h"
#include "zv/runtime/isolate_handle.h"
#include "zv/runtime/modules.h"

namespace zv::runtime {

// The runtime's exit-code state. While it is in the op state, the realm's
// exit code is stored here; a session takes it out so that exiting does
// nothing beyond the realm's own exit handler.
struct ExitCode {
  std::atomic<int> code{0};
};

struct RuntimeOptions {
  // The embedded startup snapshot; it must have been built with the same
  // extensions, in the same order.
  const v8::StartupData* snapshot = nullptr;
  std::vector<Extension> extensions;
  // The safe host when none is given.
  std::unique_ptr<RealmHost> host;
  // The realm's built-in modules when none is given.
  std::shared_ptr<ModuleLoader> module_loader;
  // Explicit limits: the near-heap-limit callback gets room above them.
  std::size_t max_old_generation_bytes = base::kOldGenerationBytes;
  std::size_t max_young_generation_bytes = base::kYoungGenerationBytes;
  std::size_t max_array_buffer_bytes = base::kArrayBufferBytes;
};

// Why `wait_for` returned.
enum class WaitOutcome {
  settled,     // the promise settled
  stopped,     // the stop predicate answered true before a pass
  loop_error,  // JavaScript was terminated or an error went unhandled
  no_work,     // the loop ran out of work with the promise still pending
};

class ModuleMap;

// The functions the realm hands to the runtime, captured once at boot, and
// their names in the realm's hooks object, in the same order. The snapshot
// build fails when the realm's JavaScript leaves one unset.
enum class Hook { boot, timer, immediate, rejection, report_error, load_builtin, resolve_package };
inline constexpr const char* kHookNames[] = {"boot",        "onTimer",     "onImmediate",   "onRejection",
                                             "reportError", "loadBuiltin", "resolvePackage"};
static_assert(std::size(kHookNames) == static_cast<std::size_t>(Hook::resolve_package) + 1);

class Runtime {
 public:
  // Boots the realm from the snapshot on `loop`; the runtime belongs to the
  // calling thread from here on. Fails only with a snapshot that holds no
  // working realm ("the startup snapshot holds no realm", "the realm did not
  // boot: ..."), which a program takes as a failed set-up step.
  static base::Result<std::unique_ptr<Runtime>> create(uv_loop_t* loop, RuntimeOptions options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  v8::Isolate* isolate() const { return isolate_.get(); }
  v8::Local<v8::Context> context() const;
  uv_loop_t* loop() const { return loop_; }
  Mode mode() const { return host_->mode(); }
  RealmHost& host() { return *host_; }
  ModuleLoader& module_loader() { return *loader_; }
  ModuleMap& module_map() { return *modules_; }
  OpState& op_state() { return op_state_; }
  std::shared_ptr<IsolateHandle> isolate_handle() const { return handle_; }
  node::ArrayBufferAllocator* node_allocator() const { return isolate_.allocator(); }

  // An export of an extension's entry module, as evaluated into the
  // snapshot; empty when it has none of that name.
  v8::Local<v8::Value> entry_export(std::string_view extension, std::string_view name) const;

  // Whether a script run drains the microtasks it queued before returning,
  // or leaves them to the next pass of `wait_for`.
  enum class Microtasks { run, leave_to_loop };

  // Runs a classic script under `name` in the realm and returns its
  // completion value, in the caller's handle scope; the error is the
  // exception's one-line description, or "execution terminated".
  base::Result<v8::Local<v8::Value>> execute_script(std::string_view name, std::string_view source,
                                                    Microtasks microtasks = Microtasks::run);
  // Calls `fn` without a receiver, with the outcome and the microtask choice
  // of execute_script.
  base::Result<v8::Local<v8::Value>> call_function(v8::Local<v8::Function> fn, int argc, v8::Local<v8::Value>* argv,
                                                   Microtasks microtasks = Microtasks::run);

  // Drives the loop until `promise` settles. Before each pass `stop` is
  // asked; a pass runs the queued microtasks, then the loop once; an error
  // of the loop or a settled promise ends the wait, and so does a loop with
  // nothing left to do.
  WaitOutcome wait_for(v8::Local<v8::Promise> promise, const std::function<bool()>& stop = {});

  // The error that ended the loop ("" while there is none).
  const std::string& loop_error() const { return loop_error_; }

  // Called by the engine, on this thread, when the heap nears its limit;
  // returns the new limit.
  using NearHeapLimit = std::function<std::size_t(std::size_t current, std::size_t initial)>;
  void set_near_heap_limit_callback(NearHeapLimit callback);

  // Used by the realm's operations, its host and CallbackScope.
  static Runtime* from(v8::Isolate* isolate);
  void fail(std::string message);
  void after_callback();
  // Calls a hook in the current context; empty when it threw.
  v8::MaybeLocal<v8::Value> call(Hook hook, int argc, v8::Local<v8::Value>* argv);
  // Hands an error that nobody caught to the realm's error reporting; one
  // the realm does not handle ends the loop.
  void report_uncaught(v8::Local<v8::Value> error);
  // A value's stack or string form, for messages.
  std::string describe(v8::Local<v8::Value> value);
  // Notes an unhandled rejection, or forgets it once a handler comes.
  void on_promise_reject(v8::PromiseRejectMessage& message);

 private:
  Runtime(uv_loop_t* loop, RuntimeOptions options);
  base::Result<v8::Local<v8::Value>> run_guarded(
      const std::function<v8::MaybeLocal<v8::Value>(v8::Local<v8::Context>)>& body, Microtasks microtasks);
  static std::size_t on_near_heap_limit(void* data, std::size_t current, std::size_t initial);
  base::Status boot();
  base::Status capture(v8::Local<v8::Context> context, v8::Local<v8::Object> realm);

  uv_loop_t* loop_;
  const v8::StartupData* snapshot_;
  std::vector<Extension> extensions_;
  std::unique_ptr<RealmHost> host_;
  std::shared_ptr<ModuleLoader> loader_;
  OpState op_state_;
  OwnedIsolate isolate_;
  std::shared_ptr<IsolateHandle> handle_;
  std::unique_ptr<ModuleMap> modules_;
  v8::Global<v8::Context> context_;
  std::vector<v8::Global<v8::Function>> hooks_;
  v8::Global<v8::Object> entries_;
  std::string loop_error_;
  NearHeapLimit near_heap_limit_;
  struct Rejection {
    v8::Global<v8::Promise> promise;
    v8::Global<v8::Value> reason;
  };
  std::vector<Rejection> rejections_;
};

// Enter it before calling into the realm from a loop callback (an operation
// that settles a promise, a timer). Leaving it runs the microtask checkpoint,
// reports unhandled rejections and errors, and notes a termination.
class CallbackScope {
 public:
  explicit CallbackScope(Runtime& runtime);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
  v8::Local<v8::Context> context() const { return context_; }

 private:
  Runtime& runtime_;
  v8::HandleScope handles_;
  v8::Local<v8::Context> context_;
  v8::Context::Scope context_scope_;
  v8::TryCatch try_catch_;
};

// Startup snapshots.
// The realm's own extension (its operations and JavaScript) followed by
// `extensions`: what the snapshot tool and every runtime are built with.
std::vector<Extension> with_realm(std::vector<Extension> extensions);

// The external references of every operation of `with_realm(extensions)`,
// each passed through every middleware, null-terminated, in the order both
// the snapshot tool and sessions use.
const intptr_t* external_references(const std::vector<Extension>& extensions);

// Notes `text` as the script text that the realm in `blob` was compiled
// from; the code that embeds both calls it once. Sessions booted from `blob`
// then share that text instead of each holding a copy.
void set_snapshot_source(const v8::StartupData* blob, std::string_view text);

// The text noted for `blob`, empty when none was.
std::string_view snapshot_source(const v8::StartupData* blob);

// Checks that `blob` was made by this engine build.
base::Status check_snapshot(const v8::StartupData& blob);

// Evaluates `bundle` (the extensions' JavaScript bundled by the manifest as
// one function body `(ops) => ({ hooks, entries })`) in a fresh context with
// every operation, and serialises it.
base::Result<std::string> create_snapshot(std::string_view bundle, std::string_view bundle_name,
                                          const std::vector<Extension>& extensions);

// The JSON manifest that drives the bundler: every extension with its
// dependencies, operation names, module files and entry module.
std::string manifest_json(const std::vector<Extension>& extensions);

// main() of a snapshot tool:
//   <tool> manifest <out.json>
//   <tool> <bundle.js> <out.blob>
int snapshot_tool_main(int argc, char** argv, const std::vector<Extension>& extensions);

}  // namespace zv::runtime
