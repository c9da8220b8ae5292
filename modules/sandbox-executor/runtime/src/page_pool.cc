#include "page_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zv::runtime {
namespace {

int protection(v8::PageAllocator::Permission access) {
  switch (access) {
    case v8::PageAllocator::kRead:
      return PROT_READ;
    case v8::PageAllocator::kReadWrite:
      return PROT_READ | PROT_WRITE;
    case v8::PageAllocator::kReadWriteExecute:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
    case v8::PageAllocator::kReadExecute:
      return PROT_READ | PROT_EXEC;
    case v8::PageAllocator::kNoAccess:
    case v8::PageAllocator::kNoAccessWillJitLater:
      break;
  }
  return PROT_NONE;
}

void* map(void* hint, std::size_t length, v8::PageAllocator::Permission access) {
  const int prot = protection(access);
  // Reservations are not counted against overcommit until they are committed.
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (prot == PROT_NONE ? MAP_NORESERVE : 0);
  void* result = ::mmap(hint, length, prot, flags, -1, 0);
  return result == MAP_FAILED ? nullptr : result;
}

}  // namespace

PagePool::PagePool(std::size_t max_pooled_bytes, std::size_t max_resident_bytes, std::size_t pooled_length)
    : page_size_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
      max_pooled_bytes_(max_pooled_bytes),
      max_resident_bytes_(max_resident_bytes),
      // Longer ranges would not be found in the shards (see with_region).
      pooled_length_(std::min(pooled_length, std::size_t{1} << kShardShift)),
      random_(std::random_device{}()) {}

PagePool::~PagePool() {
  for (const auto& [length, base] : free_) ::munmap(reinterpret_cast<void*>(base), length);
  for (const auto& [length, base] : resident_) ::munmap(reinterpret_cast<void*>(base), length);
}

void PagePool::SetRandomMmapSeed(int64_t seed) {
  std::lock_guard lock(mutex_);
  random_.seed(static_cast<uint64_t>(seed));
}

void* PagePool::GetRandomMmapAddr() {
  std::lock_guard lock(mutex_);
  // The engine's own choice on x64: a page in the lower 46 bits.
  return reinterpret_cast<void*>(random_() & uint64_t{0x3FFFFFFFF000});
}

void* PagePool::AllocatePages(void* hint, std::size_t length, std::size_t alignment, Permission access) {
  if (alignment < page_size_) alignment = page_size_;
  // A pooled range is readable and writable. The engine reserves its data
  // pages without access and then commits them whole for writing, so it
  // serves those two requests; anything else gets its own mapping.
  // Reservations get it without a system call: its access is taken away
  // only if the first permission change is not that whole commit.
  if (length == pooled_length_ && (access == kNoAccess || access == kReadWrite)) {
    uintptr_t base = 0;
    bool resident = false;
    {
      std::lock_guard lock(mutex_);
      auto take = [&](std::multimap<std::size_t, uintptr_t>& from) {
        auto [first, last] = from.equal_range(length);
        for (auto it = first; it != last; ++it) {
          if (it->second % alignment != 0) continue;
          base = it->second;
          from.erase(it);
          pooled_bytes_ -= length;
          return true;
        }
        return false;
      };
      resident = take(resident_);
      if (resident) resident_bytes_ -= length;
      else take(free_);
    }
    if (base != 0) {
      // Handed out as a fresh mapping would be: all zero.
      if (resident) std::memset(reinterpret_cast<void*>(base), 0, length);
      track(base, access == kNoAccess ? Region{length, kNoAccess, true, true} : Region{length, kReadWrite, true});
      return reinterpret_cast<void*>(base);
    }
  }

  hint = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(hint) & ~(alignment - 1));
  void* mapped = map(hint, length, access);
  if (mapped == nullptr) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(mapped);
  if (base % alignment != 0) {
    // Map more and trim to the alignment.
    ::munmap(mapped, length);
    const std::size_t padded = length + alignment - page_size_;
    mapped = map(nullptr, padded, access);
    if (mapped == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    base = (start + alignment - 1) & ~(alignment - 1);
    if (base != start) ::munmap(mapped, base - start);
    const uintptr_t end = start + padded;
    if (end != base + length) ::munmap(reinterpret_cast<void*>(base + length), end - (base + length));
  }
  track(base, Region{length, access, true});
  return reinterpret_cast<void*>(base);
}

void PagePool::track(uintptr_t base, Region region) {
  if (region.length != pooled_length_) return;
  Shard& shard = shard_of(base);
  std::lock_guard lock(shard.mutex);
  shard.live[base] = region;
}

template <typename Fn>
bool PagePool::with_region(uintptr_t address, std::size_t length, Fn fn) {
  // A tracked region is at most a megabyte long.
  for (uintptr_t bucket : {address, address - (uintptr_t{1} << kShardShift)}) {
    Shard& shard = shard_of(bucket);
    std::lock_guard lock(shard.mutex);
    auto it = shard.live.upper_bound(address);
    if (it == shard.live.begin()) continue;
    --it;
    if (address < it->first || address + length > it->first + it->second.length) continue;
    fn(it->first, it->second);
    return true;
  }
  return false;
}

bool PagePool::FreePages(void* address, std::size_t length) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(address);
  bool writable = false;
  bool tracked = false;
  {
    Shard& shard = shard_of(base);
    std::lock_guard lock(shard.mutex);
    auto it = shard.live.find(base);
    if (it != shard.live.end()) {
      const Region& region = it->second;
      tracked = true;
      // A range shortened since it was handed out is not of the pooled length.
      writable = length == pooled_length_ && region.length == length &&
                 (region.deferred || (region.uniform && region.access == kReadWrite));
      shard.live.erase(it);
    }
  }
  bool keep = false;
  if (tracked && writable) {
    std::lock_guard lock(mutex_);
    keep = pooled_bytes_ + length <= max_pooled_bytes_;
    if (keep) {
      pooled_bytes_ += length;
      if (resident_bytes_ + length <= max_resident_bytes_) {
        resident_bytes_ += length;
        resident_.emplace(length, base);
        return true;
      }
      // Past the bound the memory goes; the range is reserved for the pool.
    }
  }
  if (!keep) return ::munmap(address, length) == 0;
  // The memory goes back to the system; the next touch reads zeros, as in a
  // fresh mapping. This takes the address-space lock only for reading.
  if (::madvise(address, length, MADV_DONTNEED) != 0) {
    std::lock_guard lock(mutex_);
    pooled_bytes_ -= length;
    return ::munmap(address, length) == 0;
  }
  std::lock_guard lock(mutex_);
  free_.emplace(length, base);
  return true;
}

bool PagePool::ReleasePages(void* address, std::size_t length, std::size_t new_length) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(address);
  {
    Shard& shard = shard_of(base);
    std::lock_guard lock(shard.mutex);
    auto it = shard.live.find(base);
    if (it != shard.live.end()) it->second.length = new_length;
  }
  return ::munmap(reinterpret_cast<void*>(base + new_length), length - new_length) == 0;
}

void PagePool::settle_deferred(uintptr_t address, std::size_t length) {
  bool deferred = false;
  with_region(address, length, [&](uintptr_t base, Region& region) {
    if (!region.deferred) return;
    deferred = true;
    region.deferred = false;
    address = base;
    length = region.length;
  });
  if (!deferred) return;
  ::mprotect(reinterpret_cast<void*>(address), length, PROT_NONE);
  ::madvise(reinterpret_cast<void*>(address), length, MADV_DONTNEED);
}

void PagePool::note_access(uintptr_t address, std::size_t length, Permission access) {
  with_region(address, length, [&](uintptr_t base, Region& region) {
    if (address == base && length == region.length) {
      region.access = access;
      region.uniform = true;
    } else if (!region.uniform || region.access != access) {
      region.uniform = false;
    }
  });
}

bool PagePool::SetPermissions(void* address, std::size_t length, Permission access) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  bool done = false;
  with_region(start, length, [&](uintptr_t base, Region& region) {
    if (region.deferred && start == base && length == region.length && access == kReadWrite) {
      region = Region{length, kReadWrite, true};
      done = true;
    }
    // Already so: no system call, no address-space lock.
    if (!region.deferred && region.uniform && region.access == access) done = true;
  });
  if (done) return true;
  settle_deferred(start, length);
  if (::mprotect(address, length, protection(access)) != 0) return false;
  // As the engine's own allocator does: memory made inaccessible goes back.
  if (protection(access) == PROT_NONE) ::madvise(address, length, MADV_DONTNEED);
  note_access(start, length, access);
  return true;
}

bool PagePool::DiscardSystemPages(void* address, std::size_t size) {
  // A hint only: the contents may stay until the system needs the memory.
  if (::madvise(address, size, MADV_FREE) == 0) return true;
  return ::madvise(address, size, MADV_DONTNEED) == 0;
}

bool PagePool::DecommitPages(void* address, std::size_t size) {
  settle_deferred(reinterpret_cast<uintptr_t>(address), size);
  // Inaccessible, and zero when made accessible again.
  void* result = ::mmap(address, size, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (result == MAP_FAILED) return false;
  note_access(reinterpret_cast<uintptr_t>(address), size, kNoAccess);
  return true;
}

std::size_t PagePool::pooled_bytes() {
  std::lock_guard lock(mutex_);
  return pooled_bytes_;
}

std::size_t PagePool::resident_bytes() {
  std::lock_guard lock(mutex_);
  return resident_bytes_;
}

}  // namespace zv::runtime
