// Ring throughput between two processes, as the executor and the host use a
// ring: a writer process pushes records, a reader process takes them with the
// host procedure (arm, wait for a doorbell byte, take, wake the writer).
//
//   build/bin/zv_bench_ring                 prints the native figures
//   build/bin/zv_bench_ring writer <socket> <region> <count> <payload bytes>
//       the writer half alone, for bench/ring.mjs: it creates a one-ring
//       region, opens the doorbell with its hello and pushes <count> records.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipe/pipe.h"
#include "ring/ring.h"

namespace {

using Clock = std::chrono::steady_clock;
using zv::ring::Region;
using zv::ring::Ring;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::atomic<bool> kNotKilled{false};

void write_records(const Ring& ring, int doorbell, std::uint64_t count, std::size_t size) {
  std::string payload(size, 'p');
  for (std::uint64_t i = 0; i < count; ++i) {
    payload[i % size] = static_cast<char>('a' + i % 26);
    const zv::base::Result<zv::ring::Pushed> r = zv::ring::push(ring, payload, kNotKilled, doorbell);
    if (!r) {
      std::fprintf(stderr, "push: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    if (r.value().wake) {
      const char byte = 1;
      (void)send(doorbell, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
  }
}

// Takes `count` records the way the host does; returns the payload bytes seen.
std::uint64_t read_records(const Ring& ring, int doorbell, std::uint64_t count) {
  std::vector<std::string> records;
  std::uint64_t taken = 0, bytes = 0;
  char drain[64];
  while (taken < count) {
    // A busy host looks again for a little while before it sleeps on the doorbell.
    for (int spin = 0; spin < 20000 && !ring.has_data(); ++spin) __builtin_ia32_pause();
    if (!ring.arm()) {
      pollfd pfd{doorbell, POLLIN, 0};
      (void)poll(&pfd, 1, -1);
      while (read(doorbell, drain, sizeof drain) > 0) {}
    }
    if (zv::base::Status taken = ring.take(UINT64_MAX, records); !taken) {
      std::fprintf(stderr, "take: %s\n", taken.error().message().c_str());
      std::exit(1);
    }
    taken += records.size();
    for (const std::string& r : records) bytes += r.size();
    if (ring.wake_writer()) {
      const char byte = 1;
      (void)send(doorbell, &byte, 1, MSG_NOSIGNAL);
    }
  }
  return bytes;
}

// One writer process and one reader process over a fresh region; returns the
// seconds from the start signal until both are done.
double run_pair(std::uint64_t ring_bytes, std::uint64_t count, std::size_t size) {
  const std::string name = "/zvbench" + std::to_string(getpid()) + "r" + std::to_string(size);
  auto created = Region::create(name, 1, ring_bytes);
  if (!created) {
    std::fprintf(stderr, "create: %s\n", created.error().describe().c_str());
    std::exit(1);
  }
  int bell[2], go[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, bell) != 0 || pipe(go) != 0) std::exit(1);

  const pid_t reader = fork();
  if (reader == 0) {
    // Records are freed batch by batch; keep the heap from being trimmed and
    // grown again after every batch.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    auto opened = Region::open_and_unlink(name, 1, ring_bytes);
    if (!opened) std::_Exit(2);
    char g;
    if (read(go[0], &g, 1) != 1) std::_Exit(2);
    const std::uint64_t bytes = read_records(opened.value().ring(0), bell[1], count);
    std::_Exit(bytes == count * size ? 0 : 3);
  }
  const pid_t writer = fork();
  if (writer == 0) {
    char g;
    if (read(go[0], &g, 1) != 1) std::_Exit(2);
    write_records(created.value().ring(0), bell[0], count, size);
    std::_Exit(0);
  }
  usleep(50000);  // both children mapped and waiting
  const auto start = Clock::now();
  if (write(go[1], "gg", 2) != 2) std::exit(1);
  int status_r = 0, status_w = 0;
  waitpid(writer, &status_w, 0);
  waitpid(reader, &status_r, 0);
  const double elapsed = seconds(Clock::now() - start);
  if (status_r != 0 || status_w != 0) {
    std::fprintf(stderr, "a child failed (reader %d, writer %d)\n", status_r, status_w);
    std::exit(1);
  }
  close(bell[0]);
  close(bell[1]);
  close(go[0]);
  close(go[1]);
  return elapsed;
}

// memcpy of 64 KiB blocks through a buffer of the ring's size.
double memcpy_bytes_per_second(std::size_t buffer_bytes, std::size_t block) {
  std::vector<char> src(buffer_bytes, 's'), dst(buffer_bytes, 'd');
  const std::size_t blocks = buffer_bytes / block;
  std::uint64_t copied = 0;
  const auto start = Clock::now();
  for (std::size_t round = 0; seconds(Clock::now() - start) < 1.0; ++round) {
    for (std::size_t i = 0; i < blocks; ++i) {
      std::memcpy(dst.data() + i * block, src.data() + ((i + round) % blocks) * block, block);
    }
    copied += blocks * block;
    asm volatile("" : : "r"(dst.data()) : "memory");
  }
  return static_cast<double>(copied) / seconds(Clock::now() - start);
}

int bench() {
  constexpr std::uint64_t kSmallCount = 20'000'000;
  constexpr std::uint64_t kBigCount = 100'000;
  // A ring larger than the caches: the figures are then about the ring, not
  // about which cache the two processes happen to share.
  constexpr std::uint64_t kRingBytes = 64u << 20;
  const double small = run_pair(kRingBytes, kSmallCount, 64);
  const double big = run_pair(kRingBytes, kBigCount, 64 << 10);
  const double copy = memcpy_bytes_per_second(kRingBytes, 64 << 10);
  const double cached_copy = memcpy_bytes_per_second(4u << 20, 64 << 10);
  const double big_rate = static_cast<double>(kBigCount) * (64 << 10) / big;
  std::printf("ring, writer and reader in two processes, one 64 MiB ring:\n");
  std::printf("  64 B records:   %.2f million records/s (%llu records in %.3f s)\n",
              kSmallCount / small / 1e6, static_cast<unsigned long long>(kSmallCount), small);
  std::printf("  64 KiB records: %.0f MB/s (%llu records in %.3f s)\n", big_rate / 1e6,
              static_cast<unsigned long long>(kBigCount), big);
  std::printf("memcpy of 64 KiB blocks, one thread:\n");
  std::printf("  through 64 MiB, the ring's working set: %.0f MB/s; the ring reaches %.0f %% of it\n",
              copy / 1e6, 100 * big_rate / copy);
  std::printf("  through 4 MiB, inside the caches:       %.0f MB/s; the ring reaches %.0f %% of it\n",
              cached_copy / 1e6, 100 * big_rate / cached_copy);
  return 0;
}

int writer(const std::string& socket, const std::string& name, std::uint64_t count,
           std::size_t size) {
  constexpr std::uint64_t kRingBytes = 1u << 20;
  auto created = Region::create(name, 1, kRingBytes);
  if (!created) {
    std::fprintf(stderr, "create: %s\n", created.error().describe().c_str());
    return 1;
  }
  auto bell = zv::pipe::doorbell(socket, "{\"doorbell\":\"" + name + "\",\"ringBytes\":" +
                                             std::to_string(kRingBytes) + "}");
  if (!bell) {
    std::fprintf(stderr, "doorbell: %s\n", bell.error().describe().c_str());
    return 1;
  }
  write_records(created.value().ring(0), bell.value().get(), count, size);
  // Stay until the reader has everything (it closes the doorbell).
  pollfd pfd{bell.value().get(), POLLIN, 0};
  for (char buf[64];;) {
    (void)poll(&pfd, 1, -1);
    const ssize_t n = read(bell.value().get(), buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "writer") {
    return writer(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                  std::strtoull(argv[5], nullptr, 10));
  }
  return bench();
}
