// The engine's page pool: which freed ranges it keeps, that what it hands out
// again is aligned, writable and zero, and that its bounds hold.
#include "page_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace zv::runtime {
namespace {

constexpr std::size_t kPage = 256 * 1024;  // the engine's heap page
constexpr std::size_t kMiB = 1024 * 1024;

using Permission = v8::PageAllocator::Permission;

// A data page as the engine makes one: reserved without access, then
// committed whole for writing.
void* data_page(PagePool& pool, std::size_t length = kPage) {
  void* page = pool.AllocatePages(nullptr, length, kPage, v8::PageAllocator::kNoAccess);
  EXPECT_NE(page, nullptr);
  EXPECT_TRUE(pool.SetPermissions(page, length, v8::PageAllocator::kReadWrite));
  return page;
}

// The permissions of the mapping that holds `address`, as /proc/self/maps
// shows them ("rw-p", "---p", ...).
std::string permissions_at(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && start <= at && at < end) return perms;
  }
  return "";
}

bool all_zero(const void* address, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(address);
  for (std::size_t i = 0; i < length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(PagePool, FreshPagesAreAlignedWritableAndZero) {
  PagePool pool(64 * kMiB, 16 * kMiB, kPage);
  for (std::size_t alignment : {std::size_t{4096}, kPage, 2 * kMiB}) {
    void* page = pool.AllocatePages(pool.GetRandomMmapAddr(), kPage, alignment, v8::PageAllocator::kReadWrite);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % alignment, 0u) << alignment;
    EXPECT_TRUE(all_zero(page, kPage));
    std::memset(page, 0xab, kPage);
    EXPECT_TRUE(pool.FreePages(page, kPage));
  }
}

// A freed page comes back to the next request of its size, cleared, whether
// its memory stayed (resident bound) or went back to the system (beyond it).
TEST(PagePool, AFreedDataPageComesBackZero) {
  struct Case {
    const char* name;
    std::size_t resident_bytes;
  };
  for (const Case& c : {Case{"memory kept", 16 * kMiB}, Case{"memory given back", 0}}) {
    PagePool pool(64 * kMiB, c.resident_bytes, kPage);
    void* page = data_page(pool);
    std::memset(page, 0xcd, kPage);
    ASSERT_TRUE(pool.FreePages(page, kPage));
    EXPECT_EQ(pool.pooled_bytes(), kPage) << c.name;
    EXPECT_EQ(pool.resident_bytes(), c.resident_bytes > 0 ? kPage : 0) << c.name;

    void* again = data_page(pool);
    EXPECT_EQ(again, page) << c.name;
    EXPECT_TRUE(all_zero(again, kPage)) << c.name;
    EXPECT_EQ(pool.pooled_bytes(), 0u) << c.name;
    EXPECT_EQ(pool.resident_bytes(), 0u) << c.name;
    std::memset(again, 1, kPage);  // writable after the skipped permission change
    EXPECT_TRUE(pool.FreePages(again, kPage));
  }
}

// Only ranges of the pooled length that are wholly read-write and within the
// bound are kept; the rest are unmapped.
TEST(PagePool, KeepsOnlyWholeReadWriteRangesWithinItsBounds) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t max_pooled;
    void (*shape)(PagePool&, void*, std::size_t);
    bool kept;
  };
  auto none = [](PagePool&, void*, std::size_t) {};
  auto guard_page = [](PagePool& pool, void* page, std::size_t) {
    ASSERT_TRUE(pool.SetPermissions(page, 4096, v8::PageAllocator::kNoAccess));
  };
  auto read_only = [](PagePool& pool, void* page, std::size_t length) {
    ASSERT_TRUE(pool.SetPermissions(page, length, v8::PageAllocator::kRead));
  };
  auto decommitted = [](PagePool& pool, void* page, std::size_t) {
    ASSERT_TRUE(pool.DecommitPages(static_cast<char*>(page) + 4096, 4096));
  };
  auto recommitted = [](PagePool& pool, void* page, std::size_t length) {
    ASSERT_TRUE(pool.SetPermissions(page, length, v8::PageAllocator::kNoAccess));
    ASSERT_TRUE(pool.SetPermissions(page, length, v8::PageAllocator::kReadWrite));
  };
  const Case cases[] = {
      {"a data page", kPage, 64 * kMiB, none, true},
      {"made inaccessible and writable again, whole", kPage, 64 * kMiB, recommitted, true},
      {"a guard page at its start", kPage, 64 * kMiB, guard_page, false},
      {"read-only", kPage, 64 * kMiB, read_only, false},
      {"partly decommitted", kPage, 64 * kMiB, decommitted, false},
      {"another length than the pooled one", 2 * kPage, 64 * kMiB, none, false},
      {"a smaller one", kPage / 2, 64 * kMiB, none, false},
      {"beyond the pool's bound", kPage, kPage / 2, none, false},
  };
  for (const Case& c : cases) {
    PagePool pool(c.max_pooled, c.max_pooled, kPage);
    void* page = data_page(pool, c.length);
    c.shape(pool, page, c.length);
    ASSERT_TRUE(pool.FreePages(page, c.length)) << c.name;
    EXPECT_EQ(pool.pooled_bytes(), c.kept ? c.length : 0) << c.name;
  }
}

// A pooled range handed out for a reservation stays writable only when the
// first permission change commits all of it; any other first change leaves
// the rest of it without access, as a fresh reservation would be.
TEST(PagePool, AReusedReservationGetsTheAccessItWasAskedFor) {
  struct Case {
    const char* name;
    std::size_t commit_offset;
    std::size_t commit_length;
    const char* before;  // the first page's permissions after the commit
    const char* after;   // the last page's
  };
  const Case cases[] = {
      {"committed whole", 0, kPage, "rw-p", "rw-p"},
      {"committed but for a guard page at each end", 4096, kPage - 2 * 4096, "---p", "---p"},
      {"committed at its start", 0, kPage / 2, "rw-p", "---p"},
  };
  for (const Case& c : cases) {
    PagePool pool(64 * kMiB, 16 * kMiB, kPage);
    ASSERT_TRUE(pool.FreePages(data_page(pool), kPage)) << c.name;
    auto* reserved = static_cast<char*>(pool.AllocatePages(nullptr, kPage, kPage, v8::PageAllocator::kNoAccess));
    ASSERT_EQ(pool.pooled_bytes(), 0u) << c.name;  // the pooled range came back
    ASSERT_TRUE(pool.SetPermissions(reserved + c.commit_offset, c.commit_length, v8::PageAllocator::kReadWrite));
    EXPECT_EQ(permissions_at(reserved), c.before) << c.name;
    EXPECT_EQ(permissions_at(reserved + kPage - 1), c.after) << c.name;
    EXPECT_EQ(permissions_at(reserved + c.commit_offset), "rw-p") << c.name;
    EXPECT_TRUE(all_zero(reserved + c.commit_offset, c.commit_length)) << c.name;
    ASSERT_TRUE(pool.FreePages(reserved, kPage));
  }
}

// Regions are looked up by address: one that crosses a megabyte boundary is
// found from above it too.
TEST(PagePool, FindsARegionFromEitherSideOfAMegabyteBoundary) {
  PagePool pool(64 * kMiB, 16 * kMiB, kPage);
  const std::size_t length = kPage;
  const std::size_t half = kPage / 2;
  char* straddling = nullptr;
  for (int i = 0; i < 16 && straddling == nullptr; ++i) {
    // A hint half a page below a megabyte boundary; the system takes it when free.
    const uintptr_t hint = (reinterpret_cast<uintptr_t>(pool.GetRandomMmapAddr()) & ~(kMiB - 1)) + kMiB - half;
    auto* candidate = static_cast<char*>(
        pool.AllocatePages(reinterpret_cast<void*>(hint), length, 4096, v8::PageAllocator::kNoAccess));
    ASSERT_NE(candidate, nullptr);
    ASSERT_TRUE(pool.SetPermissions(candidate, length, v8::PageAllocator::kReadWrite));
    if (reinterpret_cast<uintptr_t>(candidate) == hint) straddling = candidate;
    else pool.FreePages(candidate, length);
  }
  while (pool.pooled_bytes() > 0) pool.AllocatePages(nullptr, length, 4096, v8::PageAllocator::kReadWrite);
  ASSERT_NE(straddling, nullptr);
  ASSERT_TRUE(pool.FreePages(straddling, length));
  // Taken back as a reservation: committing only the part above the boundary
  // must take the access of the part below away.
  while (pool.pooled_bytes() > 0) {
    auto* reserved = static_cast<char*>(pool.AllocatePages(nullptr, length, 4096, v8::PageAllocator::kNoAccess));
    if (reserved != straddling) continue;
    ASSERT_TRUE(pool.SetPermissions(reserved + half, half, v8::PageAllocator::kReadWrite));
    EXPECT_EQ(permissions_at(reserved), "---p");
    EXPECT_EQ(permissions_at(reserved + half), "rw-p");
    return;
  }
  FAIL() << "the pooled region did not come back";
}

TEST(PagePool, HandsOutOnlyRangesOfTheRequestedSizeAndAlignment) {
  PagePool pool(64 * kMiB, 16 * kMiB, kPage);
  // A page aligned to 256 KiB but not to 512 KiB.
  void* page = nullptr;
  for (int i = 0; i < 64 && page == nullptr; ++i) {
    void* candidate = data_page(pool);
    if (reinterpret_cast<uintptr_t>(candidate) % (2 * kPage) != 0) page = candidate;
  }
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(pool.FreePages(page, kPage));

  void* wider = pool.AllocatePages(nullptr, kPage, 2 * kPage, v8::PageAllocator::kReadWrite);
  EXPECT_NE(wider, page);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wider) % (2 * kPage), 0u);
  void* larger = pool.AllocatePages(nullptr, 2 * kPage, kPage, v8::PageAllocator::kReadWrite);
  EXPECT_NE(larger, page);
  void* code = pool.AllocatePages(nullptr, kPage, kPage, v8::PageAllocator::kReadExecute);
  EXPECT_NE(code, page);
  EXPECT_EQ(pool.pooled_bytes(), kPage);
  EXPECT_EQ(data_page(pool), page);
  for (void* p : {wider, code, page}) pool.FreePages(p, kPage);
  pool.FreePages(larger, 2 * kPage);
}

TEST(PagePool, MemoryKeptStaysWithinItsBound) {
  PagePool pool(64 * kMiB, 2 * kPage, kPage);
  void* pages[4];
  for (void*& page : pages) {
    page = data_page(pool);
    std::memset(page, 0xef, kPage);
  }
  for (void* page : pages) ASSERT_TRUE(pool.FreePages(page, kPage));
  EXPECT_EQ(pool.pooled_bytes(), 4 * kPage);
  EXPECT_EQ(pool.resident_bytes(), 2 * kPage);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(all_zero(data_page(pool), kPage)) << i;
  EXPECT_EQ(pool.pooled_bytes(), 0u);
}

}  // namespace
}  // namespace zv::runtime
