// The process-wide JavaScript engine and the isolates made from it.
#pragma once

#include <uv.h>
#include <v8.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zv/base/limits.h"
#include "zv/base/result.h"

namespace node {
class MultiIsolatePlatform;
class ArrayBufferAllocator;
}  // namespace node

namespace zv::runtime {

// Initialises Node's per-process state and V8 once. Extra V8 flags must be
// given here: they are set before the engine starts, and every process that
// shares a snapshot or code cache has to use the same call. Fails when the
// engine cannot start; every later call gives the first call's outcome.
base::Status init_process(const char* argv0, const std::vector<std::string>& v8_flags = {});

// The platform made by init_process. Only valid after it.
node::MultiIsolatePlatform& platform();

struct IsolateOptions {
  // Startup snapshot to boot from; null for an empty isolate.
  const v8::StartupData* snapshot = nullptr;
  // The snapshot's external references (null-terminated); required when the
  // snapshot holds native functions.
  const intptr_t* external_references = nullptr;
  // Hard limits; V8's default old-space limit is several gigabytes.
  std::size_t max_old_generation_bytes = base::kIsolateOldGenerationBytes;
  std::size_t max_young_generation_bytes = base::kIsolateYoungGenerationBytes;
  // Bytes that the isolate's ArrayBuffers may hold at once, outside the
  // heap; an allocation beyond it fails with the engine's RangeError instead
  // of growing the process without bound.
  std::size_t max_array_buffer_bytes = base::kArrayBufferBytes;
};

// An isolate registered with the platform on one libuv loop. It is created,
// used and disposed on the thread that owns the loop.
class OwnedIsolate {
 public:
  OwnedIsolate(uv_loop_t* loop, const IsolateOptions& options);
  ~OwnedIsolate();
  OwnedIsolate(const OwnedIsolate&) = delete;
  OwnedIsolate& operator=(const OwnedIsolate&) = delete;

  v8::Isolate* get() const { return isolate_; }
  v8::Isolate* operator->() const { return isolate_; }
  uv_loop_t* loop() const { return loop_; }
  node::ArrayBufferAllocator* allocator() const { return allocator_.get(); }

 private:
  uv_loop_t* loop_;
  std::unique_ptr<node::ArrayBufferAllocator> allocator_;
  std::unique_ptr<v8::ArrayBuffer::Allocator> budget_;
  v8::Isolate* isolate_ = nullptr;
};

}  // namespace zv::runtime
