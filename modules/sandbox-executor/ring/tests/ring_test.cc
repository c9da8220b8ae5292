/*
 * Exercises the shared-memory record ring from both ends inside one process. A region is created
 * under a fresh name and opened a second time as the reader's mapping, which removes the name.
 * Records then go in through push on the writer's mapping and come out through take on the
 * reader's, while the tests read and set the positions and flags directly in the control block.
 * Pushes that must wait for space run on a second thread, with a socket pair as the doorbell and
 * an atomic flag as the kill signal. The last test covers the UTF-8 check on record text.
 */
#include "ring/ring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>

namespace zv::ring {
namespace {

using namespace std::chrono_literals;

// The process id keeps test binaries that run at the same time apart, and the counter keeps names
// within one binary apart. The counter is a plain int, so calls must come from one thread.
std::string unique_name() {
  static int counter = 0;
  return "/zvtest" + std::to_string(getpid()) + "n" + std::to_string(++counter);
}

// Opens without O_CREAT, so the probe cannot bring the name into being. A failed open of whatever
// cause counts as absent.
bool name_exists(const std::string& name) {
  const int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Refers straight into the shared mapping at an offset from the ring's control block, so a write
// through the writer's mapping shows in the reader's. The access is not atomic: use it only while
// no push runs on another thread.
std::uint64_t& u64(const Ring& ring, std::uint64_t offset) {
  return *reinterpret_cast<std::uint64_t*>(ring.control + offset);
}
std::uint32_t& u32(const Ring& ring, std::uint64_t offset) {
  return *reinterpret_cast<std::uint32_t*>(ring.control + offset);
}

// A created region with its reader mapping, as the two processes would hold them.
struct Pair {
  // The order matters: opening removes the name, so the region has to be created first, and
  // afterwards no shm_unlink is needed. Failures throw because gtest's ASSERT macros cannot be
  // used in a constructor.
  explicit Pair(std::uint64_t rings, std::uint64_t ring_bytes) : name(unique_name()) {
    auto created = Region::create(name, rings, ring_bytes);
    if (!created) throw std::runtime_error(created.error().describe());
    writer.emplace(std::move(created.value()));
    auto opened = Region::open_and_unlink(name, rings, ring_bytes);
    if (!opened) throw std::runtime_error(opened.error().describe());
    reader.emplace(std::move(opened.value()));
  }
  std::string name;
  std::optional<Region> writer;
  std::optional<Region> reader;
};

// A connected stream pair that stands in for the channel between the two processes. Both ends are
// non-blocking, so reading an empty one returns -1 at once instead of hanging the test.
struct Doorbell {
  Doorbell() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
  }
  ~Doorbell() {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  int executor() const { return fds[0]; }
  int host() const { return fds[1]; }
  void close_host() {
    close(fds[1]);
    // Marks the end as closed, so the destructor does not close a descriptor number that may have
    // been reused since.
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// The error text of a ring call, or "" when it succeeded.
template <class R>
std::string outcome(const R& result) {
  return result ? "" : result.error().message();
}

std::vector<std::string> take_all(const Ring& ring) {
  std::vector<std::string> out;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // After a failure the test goes on with an empty list.
  EXPECT_EQ(outcome(ring.take(UINT64_MAX, out)), "");
  return out;
}

// The stop flag for pushes outside a killed session. It is mostly paired with doorbell -1, which
// is fit only for a push that does not have to wait: one that finds room or is refused for its
// size.
const std::atomic<bool> kRunning{false};

TEST(RegionCreate, RefusesGeometryOutsideTheLimits) {
  // One step beyond each limit: no rings, 65 rings, 63 bytes and one byte over the maximum. The
  // name must not exist afterwards, so the check has to come before the object is made.
  struct Case {
    std::uint64_t rings, ring_bytes;
  } cases[] = {{0, 1024}, {65, 1024}, {1, 63}, {1, kMaxRingBytes + 1}};
  for (const Case& c : cases) {
    const std::string name = unique_name();
    auto region = Region::create(name, c.rings, c.ring_bytes);
    ASSERT_FALSE(region) << c.rings << " x " << c.ring_bytes;
    EXPECT_EQ(region.error().describe(), "rings out of range");
    EXPECT_FALSE(name_exists(name));
  }
  // The largest geometry passes the check; whether the system then maps 64 GiB
  // is its own matter.
  const std::string name = unique_name();
  auto largest = Region::create(name, kMaxRings, kMaxRingBytes);
  if (largest) {
    // 64 rings of 1 GiB, each with a 256-byte control block, plus the 256-byte region header: 64 *
    // (1073741824 + 256) + 256.
    EXPECT_EQ(largest.value().len(), 68719493376u);
  } else {
    EXPECT_NE(largest.error().describe(), "rings out of range");
  }
  shm_unlink(name.c_str());
}

TEST(RegionCreate, WritesTheHeaderIntoAnOtherwiseZeroObject) {
  const std::string name = unique_name();
  auto region = Region::create(name, 2, 1024);
  ASSERT_TRUE(region) << region.error().describe();
  const Region& r = region.value();
  // Each ring takes its data area plus 256 control bytes, and the region header takes 256 more: 2
  // * 1280 + 256 = 2816.
  EXPECT_EQ(r.len(), 2u * (1024 + 256) + 256);
  EXPECT_EQ(region_len(1, 64), 576u);
  EXPECT_EQ(region_len(4, 1 << 20), 4195584u);
  std::uint32_t count;
  std::uint64_t bytes;
  // The header holds the ring count in bytes 0 to 3 and the ring size in bytes 8 to 15. The four
  // bytes between them and everything from byte 16 on must be zero, which also makes each ring
  // start empty with its flags clear.
  std::memcpy(&count, r.base(), 4);
  std::memcpy(&bytes, r.base() + 8, 8);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bytes, 1024u);
  for (std::uint64_t i = 16; i < r.len(); ++i) ASSERT_EQ(r.base()[i], 0) << "byte " << i;
  for (std::uint64_t i = 4; i < 8; ++i) ASSERT_EQ(r.base()[i], 0);
  // Ring 1 starts after the region header and the whole of ring 0, control block and data area
  // together: 256 + 1280 = 1536.
  EXPECT_EQ(r.ring(1).control, r.base() + 256 + 1280);
  // The executor never removes a name it created.
  EXPECT_TRUE(name_exists(name));
  shm_unlink(name.c_str());
}

TEST(RegionCreate, AnExistingNameFailsAndStaysUsable) {
  const std::string name = unique_name();
  auto first = Region::create(name, 1, 1024);
  ASSERT_TRUE(first);
  auto second = Region::create(name, 1, 1024);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_code(), EEXIST);
  EXPECT_EQ(second.error().describe(), "File exists (os error 17)");
  // The failed second create must not remove a name that belongs to the first. Opening by that
  // name and passing a record through shows that both the name and the contents survived.
  auto opened = Region::open_and_unlink(name, 1, 1024);
  ASSERT_TRUE(opened) << opened.error().describe();
  ASSERT_TRUE(push(first.value().ring(0), "still mine", kRunning, -1));
  EXPECT_EQ(take_all(opened.value().ring(0)), std::vector<std::string>{"still mine"});
}

TEST(RegionCreate, FailedSizingOrMappingRemovesTheName) {
  // A negative size makes ftruncate fail; 2^62 bytes cannot be reserved or
  // mapped; more than the whole shared-memory file system holds cannot be
  // reserved (unreserved pages would fault with SIGBUS at the first write).
  struct statvfs fs {};
  ASSERT_EQ(statvfs("/dev/shm", &fs), 0);
  // f_blocks counts units of f_frsize, so the product is the file system's full size. The extra 1
  // MiB puts the request beyond it however much is free.
  const std::uint64_t beyond_fs = std::uint64_t{fs.f_blocks} * fs.f_frsize + (std::uint64_t{1} << 20);
  for (std::uint64_t len : {std::uint64_t{1} << 63, std::uint64_t{1} << 62, beyond_fs}) {
    const std::string name = unique_name();
    auto mapped = os::create_and_map(name, len);
    ASSERT_FALSE(mapped);
    EXPECT_TRUE(mapped.error().is_system());
    EXPECT_NE(mapped.error().os_code(), 0);
    EXPECT_FALSE(name_exists(name));
    // Creation refuses an existing name, so success under the same name confirms that the failed
    // attempt left nothing behind.
    auto retry = Region::create(name, 1, 64);
    EXPECT_TRUE(retry);
    shm_unlink(name.c_str());
  }
}

TEST(RegionOpen, OpensOnceAndChecksTheGeometry) {
  struct Case {
    std::uint64_t rings, ring_bytes;
    const char* error;  // null: opens
    bool name_kept;
  } cases[] = {
      {4, 1024, nullptr, false},
      {5, 1024, "region smaller than expected", false},
      {3, 1024, "region header disagrees", false},
      {4, 2048, "region smaller than expected", false},
      {4, 512, "region header disagrees", false},
      {4, 0, "region header disagrees", false},
      {0, 1024, "rings out of range", true},
      {65, 1024, "rings out of range", true},
  };
  for (const Case& c : cases) {
    const std::string name = unique_name();
    auto created = Region::create(name, 4, 1024);
    ASSERT_TRUE(created);
    auto opened = Region::open_and_unlink(name, c.rings, c.ring_bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(opened) << opened.error().describe();
      EXPECT_EQ(opened.value().rings(), 4u);
      auto again = Region::open_and_unlink(name, c.rings, c.ring_bytes);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().describe(), "No such file or directory (os error 2)");
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().describe(), c.error) << c.rings << " x " << c.ring_bytes;
    }
    EXPECT_EQ(name_exists(name), c.name_kept) << c.rings << " x " << c.ring_bytes;
    shm_unlink(name.c_str());
  }
}

TEST(RegionOpen, NamesThatCannotBeOpenedAreErrors) {
  // The explicit length keeps the NUL inside the string. The error is not a system one: passed on
  // as a C string, the name would be cut to "/zv" and could open a different object.
  auto with_nul = Region::open_and_unlink(std::string("/zv\0x", 5), 1, 64);
  ASSERT_FALSE(with_nul);
  EXPECT_FALSE(with_nul.error().is_system());
  auto missing = Region::open_and_unlink(unique_name(), 1, 64);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  auto too_long = Region::open_and_unlink("/" + std::string(300, 'z'), 1, 64);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().is_system());
}

TEST(Push, LaysTheRecordDownAcrossTheEndOfTheDataArea) {
  Pair pair(1, 64);
  const Ring w = pair.writer->ring(0);
  // 190 % 64 = 62, so two bytes of the length field sit at offsets 62 and 63 and the other two at
  // 0 and 1. The payload follows at offset 2, and the position ends at 190 + 4 + 5 = 199.
  // Positions count on and are not wrapped; only offsets are.
  u64(w, kWritePos) = 190;
  u64(w, kReadPos) = 190;
  base::Result<Pushed> result = push(w, "hello", kRunning, -1);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result.value().wake);
  const unsigned char* data = w.data();
  EXPECT_EQ(data[62], 5);
  EXPECT_EQ(data[63], 0);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 2), 5), "hello");
  EXPECT_EQ(u64(w, kWritePos), 199u);
  EXPECT_EQ(take_all(pair.reader->ring(0)), std::vector<std::string>{"hello"});
  EXPECT_EQ(u64(w, kReadPos), 199u);
}

TEST(Push, RecordsOfEverySizeRoundTripThroughEveryOffset) {
  // 100 is not a power of two: offsets are true remainders.
  Pair pair(2, 100);
  const Ring w = pair.writer->ring(1);
  const Ring r = pair.reader->ring(1);
  std::mt19937 random(7);
  std::uint64_t expected_pos = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string batch[3];
    int n = 0;
    std::uint64_t used = 0;
    for (; n < 3; ++n) {
      std::string payload(random() % 40, '\0');
      for (char& c : payload) c = static_cast<char>('a' + random() % 26);
      // Stops before the batch would overfill the ring. The ring is drained after each round, so a
      // batch of up to 100 bytes, length fields included, fits without waiting, which the -1
      // doorbell requires.
      if (used + payload.size() + 4 > 100) break;
      used += payload.size() + 4;
      ASSERT_TRUE(push(w, payload, kRunning, -1));
      batch[n] = std::move(payload);
    }
    expected_pos += used;
    std::vector<std::string> got = take_all(r);
    ASSERT_EQ(got, std::vector<std::string>(batch, batch + n)) << "round " << i;
  }
  EXPECT_EQ(u64(w, kWritePos), expected_pos);
  // More than 10000 positions in a 100-byte ring means that the data area was gone round over a
  // hundred times.
  EXPECT_GT(expected_pos, 100u * 100);
  // Ring 0 was never touched.
  EXPECT_EQ(u64(pair.writer->ring(0), kWritePos), 0u);
}

TEST(Push, SizeLimitsOfARing) {
  Pair pair(1, 64);
  const Ring w = pair.writer->ring(0);
  // 61 payload bytes plus the 4-byte length make 65, which could not fit even in an empty ring, so
  // push refuses at once instead of waiting for space.
  EXPECT_EQ(outcome(push(w, std::string(61, 'x'), kRunning, -1)), "record larger than the ring");
  EXPECT_EQ(u64(w, kWritePos), 0u);
  // need == ring_bytes fills an empty ring exactly.
  ASSERT_TRUE(push(w, std::string(60, 'x'), kRunning, -1));
  EXPECT_EQ(u64(w, kWritePos) - u64(w, kReadPos), 64u);
  EXPECT_EQ(take_all(pair.reader->ring(0)), std::vector<std::string>{std::string(60, 'x')});
  // An empty payload takes four positions and reads back empty.
  ASSERT_TRUE(push(w, "", kRunning, -1));
  EXPECT_EQ(u64(w, kWritePos), 68u);
  EXPECT_EQ(take_all(pair.reader->ring(0)), std::vector<std::string>{""});
}

TEST(Take, StopsAtMaxAndLeavesTheRest) {
  Pair pair(1, 1024);
  const Ring w = pair.writer->ring(0);
  const Ring r = pair.reader->ring(0);
  // The stale entry shows that take clears the vector even when there is nothing to return.
  std::vector<std::string> out{"stale"};
  EXPECT_TRUE(r.take(5, out));
  EXPECT_TRUE(out.empty());
  for (const char* p : {"one", "two", "three"}) ASSERT_TRUE(push(w, p, kRunning, -1));
  EXPECT_TRUE(r.take(0, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(u64(r, kReadPos), 0u);
  EXPECT_TRUE(r.take(2, out));
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two"}));
  // Two records of 4 + 3 bytes each were consumed. The third stays in place for the next call.
  EXPECT_EQ(u64(r, kReadPos), 14u);
  EXPECT_TRUE(r.take(2, out));
  EXPECT_EQ(out, std::vector<std::string>{"three"});
}

TEST(Take, DamagedRingsFailTheSameWayEveryTimeAndConsumeNothing) {
  struct Case {
    const char* what;
    std::uint64_t read_pos, write_pos;
    // When nonzero: after two good records, a length field and bytes_after
    // payload bytes are published.
    std::uint32_t damaged_len, bytes_after;
    const char* error;
  } cases[] = {
      {"write behind read", 10, 9, 0, 0, "corrupt ring positions"},
      {"more pending than the ring holds", 0, 129, 0, 0, "corrupt ring positions"},
      {"three bytes pending", 0, 3, 0, 0, "truncated record length"},
      {"a length past the written bytes", 0, 0, 100, 10, "record runs past what was written"},
      {"a length with no payload behind it", 0, 0, 1, 0, "record runs past what was written"},
  };
  for (const Case& c : cases) {
    Pair pair(1, 128);
    const Ring w = pair.writer->ring(0);
    const Ring r = pair.reader->ring(0);
    if (c.damaged_len != 0) {
      ASSERT_TRUE(push(w, "first", kRunning, -1));
      ASSERT_TRUE(push(w, "second", kRunning, -1));
      // The two good records take 9 and 10 bytes, so the damaged length lands at offset 19, well
      // clear of the end of the 128-byte area, and a plain memcpy suffices. With length 100 and 10
      // bytes behind it, write_pos becomes 33 while the record would end at 123.
      const std::uint64_t at = u64(w, kWritePos);
      std::memcpy(w.data() + at, &c.damaged_len, 4);
      u64(w, kWritePos) = at + 4 + c.bytes_after;
    } else {
      u64(w, kReadPos) = c.read_pos;
      u64(w, kWritePos) = c.write_pos;
    }
    const std::uint64_t before = u64(r, kReadPos);
    // The second attempt must give the same error from the same read_pos. The good records ahead
    // of the damage are withheld too: take moves read_pos only when the whole call succeeds.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::vector<std::string> out;
      EXPECT_EQ(outcome(r.take(UINT64_MAX, out)), c.error) << c.what;
      EXPECT_TRUE(out.empty()) << c.what;
      EXPECT_EQ(u64(r, kReadPos), before) << c.what;
    }
  }
}

TEST(Flags, ArmAndWakeBytesFollowTheProtocol) {
  Pair pair(1, 256);
  const Ring w = pair.writer->ring(0);
  const Ring r = pair.reader->ring(0);
  // Armed on an empty ring: exactly the first record asks for a wake byte.
  EXPECT_FALSE(r.arm());
  EXPECT_EQ(u32(r, kReaderArmed), 1u);
  // The push that finds the flag set also clears it, so the records that follow do not ask for
  // another byte.
  EXPECT_TRUE(push(w, "a", kRunning, -1).value().wake);
  EXPECT_EQ(u32(r, kReaderArmed), 0u);
  EXPECT_FALSE(push(w, "b", kRunning, -1).value().wake);
  // Armed while data is pending: not armed, no wake byte.
  EXPECT_TRUE(r.arm());
  EXPECT_EQ(u32(r, kReaderArmed), 0u);
  EXPECT_FALSE(push(w, "c", kRunning, -1).value().wake);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.has_data());
  EXPECT_EQ(take_all(r).size(), 3u);
  EXPECT_FALSE(r.has_data());
  EXPECT_EQ(u32(r, kReaderArmed), 0u);
  // wake_writer reports a waiting writer once.
  EXPECT_FALSE(r.wake_writer());
  u32(w, kWriterWaiting) = 1;
  EXPECT_TRUE(r.wake_writer());
  EXPECT_FALSE(r.wake_writer());
}

// A ring of 64 bytes filled by one record of 60; the next push must wait.
struct FullRing {
  // w and r are built from pair, so pair must stay declared before them. The constructor's body
  // runs once all members exist, so the doorbell is already open for the first push.
  FullRing() : pair(1, 64), w(pair.writer->ring(0)), r(pair.reader->ring(0)) {
    EXPECT_TRUE(push(w, std::string(60, 'f'), kRunning, bell.executor()));
  }
  std::future<base::Result<Pushed>> push_async(std::string payload) {
    // The payload is copied into the task, but the ring, stop flag and doorbell are reached
    // through this, so the FullRing must outlive the push. Callers declare the future after it:
    // the future is then destroyed first, and its destructor waits for the thread.
    return std::async(std::launch::async, [this, payload] {
      return push(w, payload, stop, bell.executor());
    });
  }
  void wait_until_writer_waits() {
    // The writer's thread sets this flag while the loop runs, so the load must be atomic. Once it
    // is seen, the push has found the ring full, and the test can act on a writer that is really
    // waiting.
    while (__atomic_load_n(&u32(r, kWriterWaiting), __ATOMIC_SEQ_CST) == 0) {
      std::this_thread::sleep_for(1ms);
    }
  }
  Pair pair;
  Ring w, r;
  Doorbell bell;
  std::atomic<bool> stop{false};
};

TEST(PushWait, AKillEndsTheWaitWithStopped) {
  FullRing ring;
  auto pending = ring.push_async("late");
  ring.wait_until_writer_waits();
  const auto killed_at = std::chrono::steady_clock::now();
  ring.stop = true;
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  const auto elapsed = std::chrono::steady_clock::now() - killed_at;
  EXPECT_EQ(outcome(pending.get()), "stopped");
  EXPECT_LT(elapsed, 1s);  // one 100 ms poll slice, with slack for a loaded machine
  EXPECT_EQ(u32(ring.r, kWriterWaiting), 0u);
  // A stopped push publishes nothing: write_pos still ends at the 4 + 60 bytes of the first
  // record. The waiting flag is cleared too, so the reader would not send a byte to a writer that
  // has left.
  EXPECT_EQ(u64(ring.w, kWritePos), 64u);
  // A push that finds room completes even in a killed session.
  ASSERT_EQ(take_all(ring.r).size(), 1u);
  EXPECT_TRUE(push(ring.w, "room", ring.stop, -1));
}

TEST(PushWait, AClosedDoorbellMeansTheReaderIsGone) {
  FullRing ring;
  auto pending = ring.push_async("late");
  ring.wait_until_writer_waits();
  ring.bell.close_host();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(outcome(pending.get()), "the reader is gone");
  EXPECT_EQ(u32(ring.r, kWriterWaiting), 0u);
  EXPECT_EQ(u64(ring.w, kWritePos), 64u);
}

TEST(PushWait, FreedSpaceAndAWakeByteLetTheRecordIn) {
  FullRing ring;
  auto pending = ring.push_async("late");
  ring.wait_until_writer_waits();
  // Space is freed before the byte is sent. In the opposite order the writer could wake, find the
  // ring still full and go back to waiting with the byte already spent.
  EXPECT_EQ(take_all(ring.r).size(), 1u);
  ASSERT_TRUE(ring.r.wake_writer());
  ASSERT_EQ(write(ring.bell.host(), "\x07", 1), 1);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(take_all(ring.r), std::vector<std::string>{"late"});
  // The byte was drained by the writer.
  char byte;
  // The host's end is still open, so -1 means that there is nothing to read. A leftover byte would
  // give 1 and would end some later wait too early.
  EXPECT_EQ(read(ring.bell.executor(), &byte, 1), -1);
}

TEST(PushWait, FreedSpaceWithoutAByteIsNoticedAtTheNextSlice) {
  FullRing ring;
  auto pending = ring.push_async("late");
  ring.wait_until_writer_waits();
  // No byte is sent here, so the push can only finish by looking at the positions again when its
  // poll slice runs out. A lost wake byte therefore costs a delay and not a hang.
  EXPECT_EQ(take_all(ring.r).size(), 1u);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(take_all(ring.r), std::vector<std::string>{"late"});
}

TEST(PushWait, SpaceExactlyEqualToTheRecordNeedsNoWait) {
  Pair pair(1, 64);
  const Ring w = pair.writer->ring(0);
  ASSERT_TRUE(push(w, std::string(20, 'a'), kRunning, -1));
  ASSERT_TRUE(push(w, std::string(36, 'b'), kRunning, -1));  // 24 + 40 = 64
  // Waiting is for need greater than the free space, not equal to it: after the first record 40
  // bytes are free, and the second needs exactly 40.
  EXPECT_EQ(u32(w, kWriterWaiting), 0u);
  EXPECT_EQ(take_all(pair.reader->ring(0)).size(), 2u);
}

TEST(Text, AcceptsOnlyStrictUtf8) {
  // The bytes are a std::string rather than a C string, and the cases sit on both sides of the
  // boundaries: F4 8F BF BF is the last valid code point and F4 90 80 80 the first one past it.
  // The final case puts its bad byte after eight plain ones, so a check that looks only at the
  // start would miss it.
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain ascii, long enough for the fast path", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"abc\xE2\x82", false},       // truncated
      {"\x80", false},              // stray continuation
      {"12345678\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_text(c.bytes)), c.ok ? "" : "record is not UTF-8")
        << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace zv::ring
