// The engine's page allocator. Every session's isolate maps and unmaps its
// heap pages; on Linux each mmap, munmap and mprotect takes the process's
// address-space lock for writing, so isolates booting on many threads at once
// mostly wait for each other there. This allocator keeps the address ranges of
// freed data pages mapped and hands them out again, and skips permission
// changes that change nothing. Up to a bound, freed pages also keep their
// memory (cleared when handed out again), which spares the next isolate the
// kernel's page faults; beyond it their memory goes back to the system.
#pragma once

#include <v8-platform.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>

namespace zv::runtime {

class PagePool final : public v8::PageAllocator {
 public:
  // `max_pooled_bytes`: address space kept for reuse at most;
  // `max_resident_bytes`: of that, memory kept at most; `pooled_length`: the
  // one length of range kept, the engine's heap page (at most a megabyte).
  // Ranges of other lengths are always unmapped, so that odd sizes never
  // fill the pool.
  PagePool(std::size_t max_pooled_bytes, std::size_t max_resident_bytes, std::size_t pooled_length);
  ~PagePool() override;

  std::size_t AllocatePageSize() override { return page_size_; }
  std::size_t CommitPageSize() override { return page_size_; }
  void SetRandomMmapSeed(int64_t seed) override;
  void* GetRandomMmapAddr() override;
  void* AllocatePages(void* hint, std::size_t length, std::size_t alignment, Permission access) override;
  bool FreePages(void* address, std::size_t length) override;
  bool ReleasePages(void* address, std::size_t length, std::size_t new_length) override;
  bool SetPermissions(void* address, std::size_t length, Permission access) override;
  bool DiscardSystemPages(void* address, std::size_t size) override;
  bool DecommitPages(void* address, std::size_t size) override;

  // Address space held for reuse now, and the memory that it keeps.
  std::size_t pooled_bytes();
  std::size_t resident_bytes();

 private:
  // A mapping handed out, with the permission of all of it when it has one.
  // `deferred`: a pooled range handed out for a reservation without access;
  // it is still readable and writable until its first permission change,
  // which is free when it commits the whole range for writing.
  struct Region {
    std::size_t length;
    Permission access;
    bool uniform;
    bool deferred = false;
  };

  // The regions handed out, by base, split by address so that threads of
  // different isolates seldom wait for each other. Only ranges of the pooled
  // length are tracked; a region's base lies in its shard's megabyte, or the
  // one below for the rest of it.
  struct Shard {
    std::mutex mutex;
    std::map<uintptr_t, Region> live;
  };
  static constexpr std::size_t kShards = 64;
  static constexpr int kShardShift = 20;
  Shard& shard_of(uintptr_t base) { return shards_[(base >> kShardShift) % kShards]; }

  // Calls `fn(base, region)` under its shard's lock for the region that holds
  // [address, address + length); false when none does.
  template <typename Fn>
  bool with_region(uintptr_t address, std::size_t length, Fn fn);
  void track(uintptr_t base, Region region);
  // Makes a deferred region as inaccessible as it was asked to be.
  void settle_deferred(uintptr_t address, std::size_t length);
  // Notes a permission change of [address, address + length) in the region
  // that holds it, if any.
  void note_access(uintptr_t address, std::size_t length, Permission access);

  const std::size_t page_size_;
  const std::size_t max_pooled_bytes_;
  const std::size_t max_resident_bytes_;
  const std::size_t pooled_length_;
  Shard shards_[kShards];
  std::mutex mutex_;  // the ranges kept, below
  // length -> base, readable and writable; the resident ones hold old contents.
  std::multimap<std::size_t, uintptr_t> free_;
  std::multimap<std::size_t, uintptr_t> resident_;
  std::size_t pooled_bytes_ = 0;
  std::size_t resident_bytes_ = 0;
  std::mt19937_64 random_;
};

}  // namespace zv::runtime
