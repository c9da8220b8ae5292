// The one object of a session's runtime that other threads may use: it stops
// the JavaScript running in the isolate. It names no engine symbol, so code
// that only sends commands (the control loop and its tests) does not link
// the engine.
#pragma once

#include <atomic>
#include <mutex>

namespace v8 {
class Isolate;
}

namespace zv::runtime {

class IsolateHandle {
 public:
  // Attached to no isolate: terminate() does nothing.
  IsolateHandle() = default;
  IsolateHandle(const IsolateHandle&) = delete;
  IsolateHandle& operator=(const IsolateHandle&) = delete;

  // Stops the JavaScript running now (or the next that runs).
  void terminate();
  bool alive();

 private:
  friend class Runtime;
  using Terminate = void (*)(v8::Isolate*);
  void attach(v8::Isolate* isolate, Terminate terminate);
  void detach();
  // Whether terminate() was called since the last time it was asked.
  bool take_request() { return requested_.exchange(false); }

  std::mutex mutex_;
  v8::Isolate* isolate_ = nullptr;
  Terminate terminate_ = nullptr;
  // JavaScript that Node's callbacks ran swallows the termination, so the
  // loop learns of it here.
  std::atomic<bool> requested_{false};
};

}  // namespace zv::runtime
