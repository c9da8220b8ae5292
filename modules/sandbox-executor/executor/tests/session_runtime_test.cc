// The session runtime booted from the embedded startup snapshot: the guest's
// start, the start promise and the end wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "panic_report/panic.h"
#include "session_runtime.h"

namespace zv::executor {
namespace {

class SessionRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zv::runtime::init_process("zv_executor_tests"));
    ASSERT_EQ(uv_loop_init(&loop_), 0);
  }
  void TearDown() override { EXPECT_EQ(uv_loop_close(&loop_), 0); }

  // Runs `source` in the realm and returns its completion value as text.
  static std::string eval(SessionRuntime& rt, const char* source) {
    v8::Isolate* isolate = rt.isolate();
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handles(isolate);
    v8::Context::Scope context_scope(rt.runtime().context());
    auto value = rt.runtime().execute_script("test.js", source);
    if (!value) return "threw: " + value.error().message();
    v8::String::Utf8Value text(isolate, value.value());
    return *text;
  }

  // Starts the guest with the function that `source` evaluates to.
  static void start(SessionRuntime& rt, const char* source) {
    v8::Isolate::Scope isolate_scope(rt.isolate());
    v8::HandleScope handles(rt.isolate());
    v8::Context::Scope context_scope(rt.runtime().context());
    auto fn = rt.runtime().execute_script("start.js", source);
    ASSERT_TRUE(fn && fn.value()->IsFunction());
    rt.start_guest(fn.value().As<v8::Function>());
  }

  uv_loop_t loop_;
};

TEST_F(SessionRuntimeTest, BootsTheGuestRealmWithThePermissionsOfItsMode) {
  for (zv::runtime::Mode mode : {zv::runtime::Mode::safe, zv::runtime::Mode::developer}) {
    const bool developer = mode == zv::runtime::Mode::developer;
    auto rt = build_runtime(mode, &loop_);
    // The guest's start and its operations are the entry module's exports;
    // no global hands them over.
    {
      v8::Isolate::Scope isolate_scope(rt->isolate());
      v8::HandleScope handles(rt->isolate());
      v8::Context::Scope context_scope(rt->runtime().context());
      EXPECT_TRUE(rt->runtime().entry_export("zv_executor", "start")->IsFunction());
      EXPECT_TRUE(rt->runtime().entry_export("zv_executor", "ops")->IsObject());
    }
    EXPECT_EQ(eval(*rt, "[typeof __zvGuestStart, typeof __zvTransportOps, typeof URL, typeof require].join()"),
              "undefined,undefined,function,undefined");
    EXPECT_EQ(eval(*rt, "Object.keys(process.env).length > 0"), developer ? "true" : "false");
    auto& state = rt->runtime().op_state();
    EXPECT_EQ(state.try_get<zv::runtime::ExitCode>(), nullptr);
    EXPECT_EQ(rt->runtime().host().permissions().check(zv::runtime::Permission::read, "/etc/hosts"), developer);
    EXPECT_EQ(rt->runtime().mode(), mode);
    EXPECT_EQ(eval(*rt, "try { process.exit(3); 'returned' } catch (e) { e.message }"),
              "process.exit() and the runtime's exit call are not available in scripts");
  }
}

TEST_F(SessionRuntimeTest, AStartThatThrowsIsTheGuestStartsPanic) {
  auto rt = build_runtime(zv::runtime::Mode::safe, &loop_);
  PanicHook saved = take_panic_hook();
  set_panic_hook([](const PanicInfo&) {});
  try {
    start(*rt, "(() => { throw new TypeError('no transport'); })");
    ADD_FAILURE() << "the guest started";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "guest starts: TypeError: no transport");
  }
  set_panic_hook(saved);
}

TEST_F(SessionRuntimeTest, StopSignalKeepsOneWakeUpAndWakesTheLoop) {
  auto stop = std::make_shared<StopSignal>();
  {
    auto rt = build_runtime(zv::runtime::Mode::safe, &loop_);
    StopWaker waker(&loop_, stop);
    // Something keeps the loop busy, and the start never settles.
    start(*rt, "() => new Promise(() => setInterval(() => {}, 60000))");
    // Stored before anyone waits: the wait ends at once.
    stop->notify();
    stop->notify();
    EXPECT_EQ(rt->end_wait(*stop), EndBranch::stop);
    // A notification from another thread wakes the blocked loop.
    std::thread notifier([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop->notify();
    });
    EXPECT_EQ(rt->end_wait(*stop), EndBranch::stop);
    notifier.join();
  }
  uv_run(&loop_, UV_RUN_NOWAIT);
}

TEST_F(SessionRuntimeTest, EndWaitEndsWithTheStartPromiseTheStopSignalOrATermination) {
  StopSignal stop;
  {
    auto rt = build_runtime(zv::runtime::Mode::safe, &loop_);
    start(*rt, "() => new Promise((r) => setTimeout(() => r('done'), 5))");
    EXPECT_EQ(rt->end_wait(stop), EndBranch::start);
  }
  {
    auto rt = build_runtime(zv::runtime::Mode::safe, &loop_);
    start(*rt, "() => new Promise(() => setInterval(() => {}, 1000))");
    stop.notify();
    EXPECT_EQ(rt->end_wait(stop), EndBranch::stop);
  }
  {
    // "kill" of running JavaScript: the termination completes the start
    // branch before the stop signal is looked at again.
    auto rt = build_runtime(zv::runtime::Mode::safe, &loop_);
    start(*rt, "async () => { await new Promise((r) => setTimeout(r, 1)); for (;;) {} }");
    auto handle = rt->isolate_handle();
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.notify();
      handle->terminate();
    });
    EXPECT_EQ(rt->end_wait(stop), EndBranch::start);
    killer.join();
    EXPECT_TRUE(stop.take());
  }
  {
    // A call line already there when the guest starts: what the start queued
    // runs in the end wait, so killing it there is a termination of running
    // JavaScript, even with a retire stored before.
    auto rt = build_runtime(zv::runtime::Mode::safe, &loop_);
    const char* source = "async () => { await null; for (;;) {} }";
    auto handle = rt->isolate_handle();
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.notify();
      handle->terminate();
    });
    start(*rt, source);
    EXPECT_EQ(rt->end_wait(stop), EndBranch::start);
    killer.join();
    EXPECT_TRUE(stop.take());
  }
  {
    // A start promise that can never settle, on a loop without work.
    auto rt = build_runtime(zv::runtime::Mode::safe, &loop_);
    start(*rt, "() => new Promise(() => {})");
    EXPECT_EQ(rt->end_wait(stop), EndBranch::start);
  }
}

}  // namespace
}  // namespace zv::executor
