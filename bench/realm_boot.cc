// Boots session runtimes from the executor's embedded startup snapshot one
// after another, as a worker does, and prints the median bootMs and the RSS
// of idle sessions.
//
//   build/bin/zv_bench_realm_boot [sessions=100] [--engine-checks] [--threads N]
//
// With --threads N, N workers boot their sessions at the same time, each on
// its own loop, as the slots of one process do.
// By default sessions boot as zv-executor boots them, with
// --no-rehash-snapshot --no-verify-snapshot-checksum; --engine-checks keeps
// the engine's own checks of the blob for comparison.
#include <uv.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "extensions.h"
#include "session_runtime.h"
#include "zv/runtime/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096 / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = 100;
  int threads = 1;
  bool checks = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--engine-checks")) checks = true;
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
    else sessions = std::max(50, std::atoi(argv[i]));
  }
  std::vector<std::string> flags;
  if (!checks) flags = {"--no-rehash-snapshot", "--no-verify-snapshot-checksum"};
  const v8::StartupData* blob = zv::snapshots::executor_snapshot();
  zv::base::Status ready = zv::runtime::init_process(argv[0], flags);
  if (ready) ready = zv::runtime::check_snapshot(*blob);
  if (!ready) {
    std::fprintf(stderr, "%s\n", ready.error().message().c_str());
    return 1;
  }
  std::vector<std::vector<double>> per_thread(threads), cpu_per_thread(threads);
  auto worker = [&](std::vector<double>& out, std::vector<double>& cpu_out) {
    uv_loop_t own;
    uv_loop_init(&own);
    for (int i = -5; i < sessions; ++i) {  // five rounds of warm-up
      const auto t0 = Clock::now();
      const double c0 = thread_cpu_ms();
      auto runtime = zv::executor::build_runtime(zv::runtime::Mode::safe, &own);
      const double c1 = thread_cpu_ms();
      const auto t1 = Clock::now();
      runtime.reset();
      if (i >= 0) {
        out.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        cpu_out.push_back(c1 - c0);
      }
    }
    uv_loop_close(&own);
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(worker, std::ref(per_thread[t]), std::ref(cpu_per_thread[t]));
  for (auto& w : workers) w.join();
  std::vector<double> boot;
  for (auto& v : per_thread) boot.insert(boot.end(), v.begin(), v.end());
  std::sort(boot.begin(), boot.end());
  std::vector<double> cpu;
  for (auto& v : cpu_per_thread) cpu.insert(cpu.end(), v.begin(), v.end());
  std::sort(cpu.begin(), cpu.end());

  uv_loop_t loop;
  uv_loop_init(&loop);
  auto at = [&](double q, const std::vector<double>& v) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };

  // Idle sessions: booted and left waiting on the loop.
  const double before = rss_mib();
  std::vector<std::unique_ptr<zv::executor::SessionRuntime>> idle;
  idle.push_back(zv::executor::build_runtime(zv::runtime::Mode::safe, &loop));
  uv_run(&loop, UV_RUN_NOWAIT);
  const double one = rss_mib();
  for (int i = 0; i < 9; ++i) idle.push_back(zv::executor::build_runtime(zv::runtime::Mode::safe, &loop));
  uv_run(&loop, UV_RUN_NOWAIT);
  const double ten = rss_mib();
  idle.clear();
  uv_loop_close(&loop);

  std::printf("realm boot from the embedded snapshot (%.2f MiB blob), %d sessions on each of %d thread(s), %s\n",
              blob->raw_size / 1048576.0, sessions, threads,
              checks ? "engine checks on" : "--no-rehash-snapshot --no-verify-snapshot-checksum");
  std::printf("  bootMs   p10 %.2f  median %.2f  p90 %.2f\n", at(0.1, boot), at(0.5, boot), at(0.9, boot));
  // CPU time of the booting thread: apart from waits for a core that other
  // processes of a loaded machine hold.
  std::printf("  CPU ms   p10 %.2f  median %.2f  p90 %.2f  (the booting thread's own CPU time)\n", at(0.1, cpu),
              at(0.5, cpu), at(0.9, cpu));
  std::printf("  RSS      process %.1f MiB before; first idle session +%.1f MiB; each further one +%.1f MiB\n",
              before, one - before, (ten - one) / 9);
  return 0;
}
