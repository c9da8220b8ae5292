/*
 * Carries length-prefixed records from one writer to one reader through shared memory. push copies
 * a record in and then publishes it by raising the write position; take copies records out and
 * then frees their space by raising the read position. Both positions are running totals, reduced
 * modulo the ring size just for addressing, so their difference is the number of pending bytes.
 * Before sleeping, a side sets its flag, fences and rereads the other's position; the other side
 * moves its position, fences and exchanges that flag, so at least one of them notices.
 */
#include "ring/ring.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zv/base/fd.h"
#include "zv/base/utf8.h"

namespace zv::ring {

using base::Error;
using base::Result;

namespace {

// Positions and flags live in memory shared with another process; they are
// only ever accessed as whole atomic words (lock-free atomics are address-free).
std::uint64_t* u64_at(unsigned char* control, std::uint64_t offset) {
  return reinterpret_cast<std::uint64_t*>(control + offset);
}
std::uint32_t* u32_at(unsigned char* control, std::uint64_t offset) {
  return reinterpret_cast<std::uint32_t*>(control + offset);
}

// Orders an earlier store before a later load of a different word, which release and acquire alone
// do not do.
void full_fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// Copies `n` bytes into the data area from `offset`, continuing at 0 past the end.
void copy_in(unsigned char* data, std::uint64_t ring_bytes, std::uint64_t offset,
             const void* src, std::uint64_t n) {
  // With a 64-byte ring, offset 60 and n 10, 4 bytes go to the end and 6 to the start. Needs
  // offset < ring_bytes and n <= ring_bytes.
  const std::uint64_t first = n < ring_bytes - offset ? n : ring_bytes - offset;
  std::memcpy(data + offset, src, first);
  if (n > first) std::memcpy(data, static_cast<const unsigned char*>(src) + first, n - first);
}

void copy_out(void* dst, const unsigned char* data, std::uint64_t ring_bytes, std::uint64_t offset,
              std::uint64_t n) {
  const std::uint64_t first = n < ring_bytes - offset ? n : ring_bytes - offset;
  std::memcpy(dst, data + offset, first);
  if (n > first) std::memcpy(static_cast<unsigned char*>(dst) + first, data, n - first);
}

std::uint64_t advance(std::uint64_t offset, std::uint64_t n, std::uint64_t ring_bytes) {
  offset += n;  // n <= ring_bytes, so one subtraction is enough
  return offset >= ring_bytes ? offset - ring_bytes : offset;
}

// c_str() would end at an embedded NUL, so a different, shorter name would be opened or unlinked.
bool has_nul(const std::string& name) { return name.find('\0') != std::string::npos; }

Error nul_in_name() { return Error::other("region name holds a NUL byte"); }

}  // namespace

// ---- writer ----

base::Result<Pushed> push(const Ring& ring, std::string_view payload, const std::atomic<bool>& stop,
                int doorbell) {
  const std::uint64_t ring_bytes = ring.ring_bytes;
  // A record that can never fit must fail here, or the wait below could not end by space being
  // freed. A 64-byte ring takes at most 60 payload bytes. The first test also covers sizes where
  // adding 4 would overflow.
  if (payload.size() > ring_bytes || payload.size() + 4 > ring_bytes) return Error::other(kRecordTooLarge);
  const std::uint64_t need = payload.size() + 4;
  std::uint64_t* write_pos = u64_at(ring.control, kWritePos);
  std::uint64_t* read_pos = u64_at(ring.control, kReadPos);
  std::uint32_t* waiting = u32_at(ring.control, kWriterWaiting);

  // Relaxed is enough because only the writer stores this word. Two simultaneous pushes on one
  // ring would start from the same position and overwrite each other.
  const std::uint64_t w = __atomic_load_n(write_pos, __ATOMIC_RELAXED);  // our own word
  // Pairs with the release store in take: the reader has finished copying the bytes that are about
  // to be overwritten.
  std::uint64_t r = __atomic_load_n(read_pos, __ATOMIC_ACQUIRE);
  // With 64 bytes, w = 100 and r = 50, 14 bytes are free: a 10-byte payload fits, an 11-byte one
  // waits.
  if (ring_bytes - (w - r) < need) {
    for (;;) {
      // Set before read_pos is read again. The other way round, the reader could free space in
      // between, find the flag clear and send no doorbell byte.
      __atomic_store_n(waiting, 1u, __ATOMIC_RELAXED);
      full_fence();
      r = __atomic_load_n(read_pos, __ATOMIC_ACQUIRE);
      if (ring_bytes - (w - r) >= need) {
        __atomic_store_n(waiting, 0u, __ATOMIC_RELAXED);
        break;
      }
      // Looked at after the space check, so a record that fits is still written when stop is set.
      if (stop.load()) {
        __atomic_store_n(waiting, 0u, __ATOMIC_RELAXED);
        return Error::other(kStopped);
      }
      pollfd pfd{doorbell, POLLIN, 0};
      (void)poll(&pfd, 1, 100);
      if (pfd.revents & (POLLERR | POLLHUP)) {
        __atomic_store_n(waiting, 0u, __ATOMIC_RELAXED);
        return Error::other(kReaderGone);
      }
      char drain[64];
      // Empties the doorbell until read fails, which relies on a non-blocking descriptor; a
      // blocking one would sleep here, beyond the reach of stop. A result of 0 is end of stream.
      for (;;) {
        const ssize_t n = read(doorbell, drain, sizeof drain);
        if (n == 0) {
          __atomic_store_n(waiting, 0u, __ATOMIC_RELAXED);
          return Error::other(kReaderGone);
        }
        if (n < 0) break;
      }
      r = __atomic_load_n(read_pos, __ATOMIC_ACQUIRE);
      // Space showed up: publish and leave the flag set; the reader's next
      // exchange reports a needless wake-up, drained at the next wait.
      if (ring_bytes - (w - r) >= need) break;
    }
  }

  const auto len = static_cast<std::uint32_t>(payload.size());
  // A length of 300 becomes the bytes 44, 1, 0, 0.
  const unsigned char len_bytes[4] = {
      static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
      static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
  const std::uint64_t offset = w % ring_bytes;
  copy_in(ring.data(), ring_bytes, offset, len_bytes, 4);
  copy_in(ring.data(), ring_bytes, advance(offset, 4, ring_bytes), payload.data(), payload.size());
  // The release store comes after both copies, so a reader that sees the new position also sees
  // the whole record.
  __atomic_store_n(write_pos, w + need, __ATOMIC_RELEASE);
  full_fence();
  // The exchange reads and clears the flag in one step, so one arming yields at most one wake.
  const std::uint32_t armed =
      __atomic_exchange_n(u32_at(ring.control, kReaderArmed), 0u, __ATOMIC_SEQ_CST);
  return Pushed{armed == 1};
}

// ---- reader ----

base::Status Ring::take(std::uint64_t max, std::vector<std::string>& out) const {
  out.clear();
  std::uint64_t* write_pos = u64_at(control, kWritePos);
  std::uint64_t* read_pos = u64_at(control, kReadPos);
  const std::uint64_t w = __atomic_load_n(write_pos, __ATOMIC_ACQUIRE);
  std::uint64_t r = __atomic_load_n(read_pos, __ATOMIC_RELAXED);  // our own word
  // The other process can write these words, so they are checked before they are used to size or
  // place a copy.
  if (w < r || w - r > ring_bytes) return Error::other(kCorruptPositions);

  const unsigned char* area = data();
  // A damaged header can claim an empty data area; nothing is pending then.
  std::uint64_t offset = ring_bytes == 0 ? 0 : r % ring_bytes;
  while (out.size() < max && r < w) {
    const std::uint64_t avail = w - r;
    if (avail < 4) {
      // Drops the records already copied in this call too; read_pos has not been stored, so they
      // stay in the ring.
      out.clear();
      return Error::other(kTruncatedLength);
    }
    unsigned char len_bytes[4];
    copy_out(len_bytes, area, ring_bytes, offset, 4);
    const std::uint64_t len = std::uint64_t{len_bytes[0]} | std::uint64_t{len_bytes[1]} << 8 |
                              std::uint64_t{len_bytes[2]} << 16 |
                              std::uint64_t{len_bytes[3]} << 24;
    // avail is at least 4, so the subtraction cannot wrap. Passing this check also keeps len below
    // ring_bytes, as the copy and advance require.
    if (len > avail - 4) {
      out.clear();
      return Error::other(kRecordPastWritten);
    }
    offset = advance(offset, 4, ring_bytes);
    const std::uint64_t first = len < ring_bytes - offset ? len : ring_bytes - offset;
    std::string& record =
        out.emplace_back(reinterpret_cast<const char*>(area + offset), static_cast<std::size_t>(first));
    if (len > first) record.append(reinterpret_cast<const char*>(area), len - first);
    offset = advance(offset, len, ring_bytes);
    r += 4 + len;
  }
  // Frees the space of the whole batch at once, after the last copy; an earlier store would let
  // the writer overwrite bytes still being read.
  __atomic_store_n(read_pos, r, __ATOMIC_RELEASE);
  return {};
}

bool Ring::arm() const {
  std::uint32_t* armed = u32_at(control, kReaderArmed);
  __atomic_store_n(armed, 1u, __ATOMIC_RELAXED);
  full_fence();
  const std::uint64_t w = __atomic_load_n(u64_at(control, kWritePos), __ATOMIC_ACQUIRE);
  const std::uint64_t r = __atomic_load_n(u64_at(control, kReadPos), __ATOMIC_RELAXED);
  if (w != r) {
    // A push may have taken the flag already, so a wake byte can still arrive after a true result.
    __atomic_store_n(armed, 0u, __ATOMIC_RELAXED);
    return true;
  }
  return false;
}

bool Ring::has_data() const {
  const std::uint64_t w = __atomic_load_n(u64_at(control, kWritePos), __ATOMIC_ACQUIRE);
  const std::uint64_t r = __atomic_load_n(u64_at(control, kReadPos), __ATOMIC_RELAXED);
  return w != r;
}

// Belongs after take: the fence puts the new read_pos ahead of the look at the flag, matching the
// waiting side of push.
bool Ring::wake_writer() const {
  full_fence();
  return __atomic_exchange_n(u32_at(control, kWriterWaiting), 0u, __ATOMIC_SEQ_CST) == 1;
}

base::Status check_text(std::string_view record) {
  if (!base::is_valid_utf8(record)) return Error::other(kNotUtf8);
  return {};
}

// ---- regions ----

namespace os {

Result<unsigned char*> create_and_map(const std::string& name, std::uint64_t len) {
  if (has_nul(name)) return nul_in_name();
  // O_EXCL makes an existing name an error instead of reusing its memory.
  const base::Fd fd(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return Error::system(errno);
  if (ftruncate(fd.get(), static_cast<off_t>(len)) != 0) {
    // Saved first, because shm_unlink may change errno.
    const int code = errno;
    shm_unlink(name.c_str());
    return Error::system(code);
  }
  // Reserve the pages now: on a memory file system that runs full, a write to
  // a page that was never reserved kills the writing process (and the reader)
  // with SIGBUS instead of failing here.
  if (const int code = posix_fallocate(fd.get(), 0, static_cast<off_t>(len)); code != 0) {
    // posix_fallocate returns its error number and does not set errno.
    shm_unlink(name.c_str());
    return Error::system(code);
  }
  void* base = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) {
    const int code = errno;
    shm_unlink(name.c_str());
    return Error::system(code);
  }
  return static_cast<unsigned char*>(base);
}

Result<unsigned char*> open_and_unlink(const std::string& name, std::uint64_t len) {
  if (has_nul(name)) return nul_in_name();
  base::Fd fd(shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
  // A failed open returns before the unlink, so the name is left alone.
  if (!fd) return Error::system(errno);
  Result<unsigned char*> result = Error::other(kRegionTooSmall);
  struct stat st {};
  // An object larger than len is accepted; in a shorter one, touching pages past its end would
  // raise SIGBUS.
  if (fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= len) {
    void* base = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) {
      result = Error::system(errno);
    } else {
      result = static_cast<unsigned char*>(base);
    }
  }
  // One attempt per region: the name goes whatever happened after the open.
  fd.reset();
  shm_unlink(name.c_str());
  return result;
}

}  // namespace os

Result<Region> Region::create(const std::string& name, std::uint64_t rings,
                              std::uint64_t ring_bytes) {
  if (rings < kMinRings || rings > kMaxRings || ring_bytes < kMinRingBytes ||
      ring_bytes > kMaxRingBytes) {
    return Error::other(kRingsOutOfRange);
  }
  // Two rings of 4096 bytes need 2 * (4096 + 256) + 256 = 8960 bytes.
  const std::uint64_t len = region_len(rings, ring_bytes);
  Result<unsigned char*> mapped = os::create_and_map(name, len);
  if (!mapped) return mapped.error();
  unsigned char* base = mapped.value();
  const auto count = static_cast<std::uint32_t>(rings);
  // Only the header needs writing: a newly sized object reads as zeros, so positions and flags
  // start at 0. The name exists before these fields are filled, so hand it to the reader only
  // after create returns.
  std::memcpy(base + kHeaderRingCount, &count, sizeof count);
  std::memcpy(base + kHeaderRingBytes, &ring_bytes, sizeof ring_bytes);
  return Region(base, len, rings, ring_bytes);
}

Result<Region> Region::open_and_unlink(const std::string& name, std::uint64_t rings,
                                       std::uint64_t ring_bytes) {
  if (rings < kMinRings || rings > kMaxRings) return Error::other(kRingsOutOfRange);
  const std::uint64_t len = region_len(rings, ring_bytes);
  Result<unsigned char*> mapped = os::open_and_unlink(name, len);
  if (!mapped) return mapped.error();
  unsigned char* base = mapped.value();
  std::uint32_t count;
  std::uint64_t bytes;
  std::memcpy(&count, base + kHeaderRingCount, sizeof count);
  std::memcpy(&bytes, base + kHeaderRingBytes, sizeof bytes);
  // The name is already gone by now, so a mismatch cannot be retried on the same region.
  if (count != rings || bytes != ring_bytes) {
    munmap(base, len);
    return Error::other(kHeaderDisagrees);
  }
  return Region(base, len, rings, ring_bytes);
}

Region& Region::operator=(Region&& other) noexcept {
  if (this != &other) {
    // Releases the old mapping first; emptying other then leaves one owner, so nothing is unmapped
    // twice.
    if (base_ != nullptr) munmap(base_, len_);
    base_ = std::exchange(other.base_, nullptr);
    len_ = std::exchange(other.len_, 0);
    rings_ = other.rings_;
    ring_bytes_ = other.ring_bytes_;
  }
  return *this;
}

// Ring views point into this mapping and must not be used after it is gone.
Region::~Region() {
  if (base_ != nullptr) munmap(base_, len_);
}

}  // namespace zv::ring
