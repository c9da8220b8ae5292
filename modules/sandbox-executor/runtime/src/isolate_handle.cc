/*
 * Guards an isolate pointer with one mutex, so that terminate() either reaches an attached isolate
 * or does nothing, and detach() waits for a termination request in progress.
 */
#include "zv/runtime/isolate_handle.h"

namespace zv::runtime {

void IsolateHandle::terminate() {
  std::lock_guard lock(mutex_);
  if (isolate_ == nullptr) return;
  requested_ = true;
  terminate_(isolate_);
}

bool IsolateHandle::alive() {
  std::lock_guard lock(mutex_);
  return isolate_ != nullptr;
}

void IsolateHandle::attach(v8::Isolate* isolate, Terminate terminate) {
  std::lock_guard lock(mutex_);
  isolate_ = isolate;
  terminate_ = terminate;
}

void IsolateHandle::detach() {
  std::lock_guard lock(mutex_);
  isolate_ = nullptr;
}

}  // namespace zv::runtime
