// Creates and disposes session runtimes one after another on one loop, as a
// worker does, and prints the median times.
//
//   build/bin/zv_bench_session_boot [sessions=200]
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "session_runtime.h"
#include "zv/runtime/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Summary {
  double p10, median, p90;
};

// Takes its argument by value, so the sort leaves the caller's samples in measured order.
Summary summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Truncates to a rank without interpolating: of 200 values, q = 0.5 gives index 99 (from 99.5)
  // and q = 0.9 gives 179. It needs at least one value, since size() - 1 wraps on an empty vector.
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
  return {at(0.1), at(0.5), at(0.9)};
}

}  // namespace

int main(int argc, char** argv) {
  // Text that atoi reads as 0 also ends up as 50, so summarize has samples to work on.
  const int sessions = argc > 1 ? std::max(50, std::atoi(argv[1])) : 200;
  if (zv::base::Status started = zv::runtime::init_process(argv[0]); !started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  uv_loop_t loop;
  uv_loop_init(&loop);

  std::vector<double> create, dispose, total;
  for (int i = -5; i < sessions; ++i) {  // five rounds of warm-up
    const auto t0 = Clock::now();
    auto runtime = zv::executor::build_runtime(zv::runtime::Mode::safe, &loop);
    const auto t1 = Clock::now();
    // Destroys the runtime inside the timed span, so no two runtimes overlap and none is left when
    // the loop is closed.
    runtime.reset();
    const auto t2 = Clock::now();
    // Rounds -5 to -1 do the full work but leave no sample.
    if (i < 0) continue;
    create.push_back(ms(t1 - t0));
    dispose.push_back(ms(t2 - t1));
    total.push_back(ms(t2 - t0));
  }
  uv_loop_close(&loop);

  std::printf("session runtime, %d sessions on one loop (ms: p10 / median / p90)\n", sessions);
  // Pointers keep the list from copying the samples.
  for (auto [name, values] : {std::pair{"create (bootMs)", &create}, std::pair{"dispose", &dispose},
                              std::pair{"create + dispose", &total}}) {
    Summary s = summarize(*values);
    std::printf("  %-18s %7.3f / %7.3f / %7.3f\n", name, s.p10, s.median, s.p90);
  }
  return 0;
}
