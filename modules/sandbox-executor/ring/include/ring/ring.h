// Shared-memory ring regions. The executor creates a region and appends records
// to its rings; the host's addon opens the region and takes the records out.
// This one source is compiled into both, so the two sides cannot disagree on
// the layout or on the order of their memory operations.
//
// Layout: a 256-byte header, then per ring a 256-byte control block followed by
// its data area. A record is a little-endian u32 length and that many bytes,
// laid down byte by byte and wrapping at the end of the data area.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zv/base/result.h"

namespace zv::ring {

inline constexpr std::uint64_t kHeaderBytes = 256;
inline constexpr std::uint64_t kControlBytes = 256;
inline constexpr std::uint64_t kMinRings = 1;
inline constexpr std::uint64_t kMaxRings = 64;
inline constexpr std::uint64_t kMinRingBytes = 64;
inline constexpr std::uint64_t kMaxRingBytes = std::uint64_t{1} << 30;

// Field offsets. Each control field sits alone on its own 64-byte line.
inline constexpr std::uint64_t kHeaderRingCount = 0;  // u32
inline constexpr std::uint64_t kHeaderRingBytes = 8;  // u64
inline constexpr std::uint64_t kWritePos = 0;         // u64, stored by the writer
inline constexpr std::uint64_t kReadPos = 64;         // u64, stored by the reader
inline constexpr std::uint64_t kReaderArmed = 128;    // u32, 1 = reader waits for a wake byte
inline constexpr std::uint64_t kWriterWaiting = 192;  // u32, 1 = writer waits for space

// Error texts of the writer and the reader.
inline constexpr const char* kRingsOutOfRange = "rings out of range";
inline constexpr const char* kRecordTooLarge = "record larger than the ring";
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kReaderGone = "the reader is gone";
inline constexpr const char* kRegionTooSmall = "region smaller than expected";
inline constexpr const char* kHeaderDisagrees = "region header disagrees";
inline constexpr const char* kCorruptPositions = "corrupt ring positions";
inline constexpr const char* kTruncatedLength = "truncated record length";
inline constexpr const char* kRecordPastWritten = "record runs past what was written";
inline constexpr const char* kNotUtf8 = "record is not UTF-8";

constexpr std::uint64_t region_len(std::uint64_t rings, std::uint64_t ring_bytes) {
  return rings * (ring_bytes + kControlBytes) + kHeaderBytes;
}

// The view of one ring: its control block and the data area right after it.
struct Ring {
  unsigned char* control;
  std::uint64_t ring_bytes;

  unsigned char* data() const { return control + kControlBytes; }

  // Reader side. Copies up to `max` records out, in ring order, and consumes
  // them. On a framing fault nothing is consumed and the fault is returned;
  // the next call meets the same fault.
  base::Status take(std::uint64_t max, std::vector<std::string>& out) const;
  // Arms the ring unless data is pending; true when records are pending (the
  // ring is then left unarmed), false when the reader should wait for a wake byte.
  bool arm() const;
  bool has_data() const;
  // Clears writer_waiting; true when the writer was waiting, and the host must
  // then send one byte on the doorbell connection.
  bool wake_writer() const;
};

struct Pushed {
  bool wake = false;  // the reader had armed: send one wake byte
};

// Writer side. Appends one record. While the ring is full it blocks, polling
// the doorbell in 100 ms slices, until space is freed, `stop` is set or the
// doorbell reports that the reader is gone. Makes no system call while the
// ring has room. Fails with one of the writer's texts.
base::Result<Pushed> push(const Ring& ring, std::string_view payload, const std::atomic<bool>& stop,
                          int doorbell);

// The reader's check of a taken record: strict UTF-8, else kNotUtf8.
base::Status check_text(std::string_view record);

namespace os {
// Exclusive create (0600), sized and mapped shared; the name is removed again
// when sizing or mapping fails.
base::Result<unsigned char*> create_and_map(const std::string& name, std::uint64_t len);
// Opens, checks the size, maps and then always removes the name.
base::Result<unsigned char*> open_and_unlink(const std::string& name, std::uint64_t len);
}  // namespace os

// One mapped region. Owns its mapping; never unlinks the name.
class Region {
 public:
  static base::Result<Region> create(const std::string& name, std::uint64_t rings,
                                     std::uint64_t ring_bytes);
  static base::Result<Region> open_and_unlink(const std::string& name, std::uint64_t rings,
                                              std::uint64_t ring_bytes);

  Region(Region&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        len_(std::exchange(other.len_, 0)),
        rings_(other.rings_),
        ring_bytes_(other.ring_bytes_) {}
  Region& operator=(Region&& other) noexcept;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region();

  unsigned char* base() const { return base_; }
  std::uint64_t len() const { return len_; }
  std::uint64_t rings() const { return rings_; }
  std::uint64_t ring_bytes() const { return ring_bytes_; }
  // The ring at `index`; the caller checks index < rings().
  Ring ring(std::uint64_t index) const {
    return Ring{base_ + kHeaderBytes + index * (ring_bytes_ + kControlBytes), ring_bytes_};
  }

 private:
  Region(unsigned char* base, std::uint64_t len, std::uint64_t rings, std::uint64_t ring_bytes)
      : base_(base), len_(len), rings_(rings), ring_bytes_(ring_bytes) {}
  unsigned char* base_;
  std::uint64_t len_;
  std::uint64_t rings_;
  std::uint64_t ring_bytes_;
};

}  // namespace zv::ring
