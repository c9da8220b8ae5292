// Memory limits of the JavaScript engine, in one place for the runtime's
// defaults and the executor's sessions.
#pragma once

#include <cstddef>

namespace zv::base {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Runtime defaults. Explicit limits, because the engine's own old-space limit
// is several gigabytes; the near-heap-limit callback gets room above them.
inline constexpr std::size_t kOldGenerationBytes = 512 * kMiB;
inline constexpr std::size_t kYoungGenerationBytes = 32 * kMiB;
// What ArrayBuffers may hold at once, outside the heap: past it an allocation
// fails with a RangeError instead of growing the process without bound.
inline constexpr std::size_t kArrayBufferBytes = 1024 * kMiB;

// A bare isolate's defaults (no realm), smaller than a runtime's.
inline constexpr std::size_t kIsolateOldGenerationBytes = 128 * kMiB;
inline constexpr std::size_t kIsolateYoungGenerationBytes = 16 * kMiB;

// A session's heap: past it after a garbage collection the session ends with
// "memory".
inline constexpr std::size_t kSessionHeapBytes = 512 * kMiB;
// The largest single allocation the engine may make. It does not ask the
// near-heap-limit callback before an allocation that cannot fit: it ends the
// process.
inline constexpr std::size_t kLargestAllocationBytes = 1024 * kMiB;
// The engine's own limit for a session: one largest allocation (and some
// slack) above the session's, so the session ends before the process does.
inline constexpr std::size_t kEngineHeapBytes = kSessionHeapBytes + kLargestAllocationBytes + 64 * kMiB;
// Granted by the near-heap-limit callback, so that the engine can reach the
// termination it has just been asked for.
inline constexpr std::size_t kHeapLimitGrace = 32 * kMiB;

}  // namespace zv::base
