#include "zv/runtime/engine.h"

#include <node.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "page_pool.h"

namespace node {
// Exported by libnode but missing from its public headers.
void SetIsolateCreateParamsForNode(v8::Isolate::CreateParams* params);
}  // namespace node

namespace zv::runtime {
namespace {

std::unique_ptr<node::InitializationResult> g_init;
std::unique_ptr<node::MultiIsolatePlatform> g_platform;
std::once_flag g_once;

// The engine's worker threads, as many as Node gives its own platform.
constexpr int kPlatformThreads = 4;
// Address space of freed heap pages kept for the next isolates, the memory of
// it kept (about what two sessions boot into), and the engine's page, the one
// length kept.
constexpr std::size_t kPooledBytes = std::size_t{1} << 30;
constexpr std::size_t kPooledResidentBytes = std::size_t{32} << 20;
constexpr std::size_t kEnginePageBytes = std::size_t{256} << 10;

PagePool& page_pool() {
  // Lives as long as the engine.
  static PagePool* pool = new PagePool(kPooledBytes, kPooledResidentBytes, kEnginePageBytes);
  return *pool;
}

// Counts the bytes of live ArrayBuffers and refuses what goes beyond the
// budget. Buffers may be freed on other threads.
class BudgetAllocator final : public v8::ArrayBuffer::Allocator {
 public:
  BudgetAllocator(v8::ArrayBuffer::Allocator* inner, std::size_t limit) : inner_(inner), limit_(limit) {}

  void* Allocate(std::size_t length) override {
    if (!reserve(length)) return nullptr;
    void* data = inner_->Allocate(length);
    if (data == nullptr) release(length);
    return data;
  }

  void* AllocateUninitialized(std::size_t length) override {
    if (!reserve(length)) return nullptr;
    void* data = inner_->AllocateUninitialized(length);
    if (data == nullptr) release(length);
    return data;
  }

  void Free(void* data, std::size_t length) override {
    inner_->Free(data, length);
    release(length);
  }

 private:
  bool reserve(std::size_t length) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (length > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + length, std::memory_order_relaxed));
    return true;
  }
  void release(std::size_t length) { used_.fetch_sub(length, std::memory_order_relaxed); }

  v8::ArrayBuffer::Allocator* inner_;
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace

base::Status init_process(const char* argv0, const std::vector<std::string>& v8_flags) {
  static base::Status outcome;
  std::call_once(g_once, [&] {
    for (const std::string& flag : v8_flags) {
      v8::V8::SetFlagsFromString(flag.data(), flag.size());
    }
    namespace flags = node::ProcessInitializationFlags;
    // Node's platform, made here rather than by Node so that the engine maps
    // its heap pages through the page pool.
    g_init = node::InitializeOncePerProcess(
        {argv0 ? argv0 : "zv"},
        {flags::kDisableNodeOptionsEnv, flags::kNoStdioInitialization,
         flags::kNoDefaultSignalHandling, flags::kNoInitializeNodeV8Platform, flags::kNoInitializeV8});
    if (g_init->early_return()) {
      std::string text = "engine initialisation failed";
      for (const std::string& e : g_init->errors()) text += ": " + e;
      outcome = base::Error::other(std::move(text));
      return;
    }
    g_platform = node::MultiIsolatePlatform::Create(kPlatformThreads, nullptr, &page_pool());
    v8::V8::InitializePlatform(g_platform.get());
    if (!v8::V8::Initialize()) outcome = base::Error::other("engine initialisation failed");
  });
  return outcome;
}

node::MultiIsolatePlatform& platform() { return *g_platform; }

OwnedIsolate::OwnedIsolate(uv_loop_t* loop, const IsolateOptions& options)
    : loop_(loop), allocator_(node::ArrayBufferAllocator::Create()) {
  v8::Isolate::CreateParams params;
  node::SetIsolateCreateParamsForNode(&params);
  budget_ = std::make_unique<BudgetAllocator>(allocator_.get(), options.max_array_buffer_bytes);
  params.array_buffer_allocator = budget_.get();
  params.snapshot_blob = const_cast<v8::StartupData*>(options.snapshot);
  params.external_references = options.external_references;
  params.constraints.set_max_old_generation_size_in_bytes(options.max_old_generation_bytes);
  params.constraints.set_max_young_generation_size_in_bytes(options.max_young_generation_bytes);
  isolate_ = v8::Isolate::Allocate();
  platform().RegisterIsolate(isolate_, loop_);
  v8::Isolate::Initialize(isolate_, params);
}

OwnedIsolate::~OwnedIsolate() {
  bool finished = false;
  platform().AddIsolateFinishedCallback(
      isolate_, [](void* data) { *static_cast<bool*>(data) = true; }, &finished);
  platform().UnregisterIsolate(isolate_);
  isolate_->Dispose();
  // The platform frees its per-isolate state from the loop.
  while (!finished) uv_run(loop_, UV_RUN_ONCE);
}

}  // namespace zv::runtime
