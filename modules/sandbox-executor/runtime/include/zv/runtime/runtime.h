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

#include "zv/runtime/engine.h"
#include "zv/runtime/extension.h"

namespace zv::runtime {

void ArmTimer(const v8::FunctionCallbackInfo<v8::Value>& info);
void ArmImmediate(const v8::FunctionCallbackInfo<v8::Value>& info);

enum class Mode { safe, developer };

// What the realm may reach outside itself. Safe mode grants nothing and never
// asks; developer mode grants every kind for every target.
struct Permissions {
  Mode mode = Mode::safe;
  bool granted() const { return mode == Mode::developer; }
};

// The runtime's exit-code state. While it is in the op state, the realm's
// exit code is stored here; a session takes it out so that exiting does
// nothing beyond the realm's own exit handler.
struct ExitCode {
  std::atomic<int> code{0};
};

// The one object of a runtime that other threads may use. It does nothing
// once the runtime is gone.
class IsolateHandle {
 public:
  // Stops the JavaScript running now (or the next that runs).
  void terminate();
  bool alive();

 private:
  friend class Runtime;
  std::mutex mutex_;
  v8::Isolate* isolate_ = nullptr;
};

struct RuntimeOptions {
  // The embedded startup snapshot; it must have been built with the same
  // extensions, in the same order.
  const v8::StartupData* snapshot = nullptr;
  std::vector<Extension> extensions;
  Mode mode = Mode::safe;
  // Explicit limits: the near-heap-limit callback gets room above them.
  std::size_t max_old_generation_bytes = 512u << 20;
  std::size_t max_young_generation_bytes = 32u << 20;
  std::size_t max_array_buffer_bytes = std::size_t{1} << 30;
};

// Why `wait_for` returned.
enum class WaitOutcome {
  settled,     // the promise settled
  stopped,     // the stop predicate answered true before a pass
  loop_error,  // JavaScript was terminated or an error went unhandled
  no_work,     // the loop ran out of work with the promise still pending
};

class Runtime {
 public:
  // Boots the realm from the snapshot on `loop`; the runtime belongs to the
  // calling thread from here on.
  Runtime(uv_loop_t* loop, RuntimeOptions options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  v8::Isolate* isolate() const { return isolate_.get(); }
  v8::Local<v8::Context> context() const;
  uv_loop_t* loop() const { return loop_; }
  Mode mode() const { return mode_; }
  OpState& op_state() { return op_state_; }
  std::shared_ptr<IsolateHandle> isolate_handle() const { return handle_; }

  // Runs a classic script under `name` in the realm and returns its
  // completion value; on failure returns empty and sets `error` (the
  // exception's one-line description, or "execution terminated").
  v8::MaybeLocal<v8::Value> execute_script(std::string_view name, std::string_view source,
                                           std::string* error);

  // Drives the loop until `promise` settles. Before each pass `stop` is
  // asked; after each pass an error of the loop or a settled promise ends the
  // wait, and so does a loop with nothing left to do.
  WaitOutcome wait_for(v8::Local<v8::Promise> promise, const std::function<bool()>& stop = {});

  // The error that ended the loop ("" while there is none).
  const std::string& loop_error() const { return loop_error_; }

  // Called by the engine, on this thread, when the heap nears its limit;
  // returns the new limit.
  using NearHeapLimit = std::function<std::size_t(std::size_t current, std::size_t initial)>;
  void set_near_heap_limit_callback(NearHeapLimit callback);

  // Used by the realm's natives and by CallbackScope.
  static Runtime* from(v8::Isolate* isolate);
  void fail(std::string message);
  void after_callback();
  v8::Local<v8::Object> hooks() const;

 private:
  static std::size_t on_near_heap_limit(void* data, std::size_t current, std::size_t initial);
  static void on_promise_reject(v8::PromiseRejectMessage message);
  void boot();

  uv_loop_t* loop_;
  Mode mode_;
  std::vector<Extension> extensions_;
  OpState op_state_;
  OwnedIsolate isolate_;
  std::shared_ptr<IsolateHandle> handle_;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Object> hooks_;
  std::string loop_error_;
  NearHeapLimit near_heap_limit_;
  struct Rejection {
    v8::Global<v8::Promise> promise;
    v8::Global<v8::Value> reason;
  };
  std::vector<Rejection> rejections_;

  // The loop's timer and check handles, and the realm's built-in modules.
  struct Loop;
  std::unique_ptr<Loop> loop_state_;
  struct Synthetic {
    v8::Global<v8::Module> module;
    v8::Global<v8::Object> exports;
  };
  std::vector<Synthetic> synthetic_;
  std::unordered_map<std::string, v8::Global<v8::Module>> modules_;

  static v8::MaybeLocal<v8::Promise> import_dynamically(v8::Local<v8::Context> context,
                                                        v8::Local<v8::Data> options,
                                                        v8::Local<v8::Value> resource_name,
                                                        v8::Local<v8::String> specifier,
                                                        v8::Local<v8::FixedArray> assertions);
  static v8::MaybeLocal<v8::Value> synthetic_steps(v8::Local<v8::Context> context,
                                                   v8::Local<v8::Module> module);
  friend void ArmTimer(const v8::FunctionCallbackInfo<v8::Value>& info);
  friend void ArmImmediate(const v8::FunctionCallbackInfo<v8::Value>& info);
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
// The external references of the realm's natives and of `extensions`' ops,
// null-terminated, in the order both the snapshot tool and sessions use.
const intptr_t* external_references(const std::vector<Extension>& extensions);

// Checks that `blob` was made by this engine build; "" when it was.
std::string check_snapshot(const v8::StartupData& blob);

// Evaluates `bundle` (the realm's runtime scripts and the entry module,
// bundled as one function body) in a fresh context with the realm's natives
// and the extensions' ops, and serialises it. On failure returns "" and sets
// `error`.
std::string create_snapshot(std::string_view bundle, std::string_view bundle_name,
                            const std::vector<Extension>& extensions, std::string* error);

// main() of a snapshot tool: <bundle.js> <out.blob>.
int snapshot_tool_main(int argc, char** argv, const std::vector<Extension>& extensions);

}  // namespace zv::runtime
