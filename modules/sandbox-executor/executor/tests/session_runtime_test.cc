// The session runtime booted from the embedded startup snapshot: the boot
// snippet, the start promise and the end wait.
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
    zv::runtime::init_process("zv_executor_tests");
    ASSERT_EQ(uv_loop_init(&loop_), 0);
  }
  void TearDown() override { EXPECT_EQ(uv_loop_close(&loop_), 0); }

  // Runs `source` in the realm and returns its completion value as text.
  static std::string eval(SessionRuntime& rt, const char* source) {
    v8::Isolate* isolate = rt.isolate();
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handles(isolate);
    v8::Context::Scope context_scope(rt.runtime().context());
    std::string error;
    v8::Local<v8::Value> value;
    if (!rt.runtime().execute_script("test.js", source, &error).ToLocal(&value)) return "threw: " + error;
    v8::String::Utf8Value text(isolate, value);
    return *text;
  }

  uv_loop_t loop_;
};

TEST_F(SessionRuntimeTest, BootsTheGuestRealmWithThePermissionsOfItsMode) {
  for (bool developer : {false, true}) {
    auto rt = build_runtime(developer, &loop_);
    EXPECT_EQ(eval(*rt, "[typeof __zvGuestStart, typeof __zvTransportOps, typeof URL, typeof require].join()"),
              "function,object,function,undefined");
    EXPECT_EQ(eval(*rt, "Object.keys(process.env).length > 0"), developer ? "true" : "false");
    auto& state = rt->runtime().op_state();
    EXPECT_EQ(state.try_get<zv::runtime::ExitCode>(), nullptr);
    EXPECT_EQ(rt->runtime().host().permissions().check(zv::runtime::Permission::read, "/etc/hosts"), developer);
    EXPECT_EQ(rt->runtime().mode(), developer ? zv::runtime::Mode::developer : zv::runtime::Mode::safe);
    EXPECT_EQ(eval(*rt, "try { process.exit(3); 'returned' } catch (e) { e.message }"),
              "process.exit() and the runtime's exit call are not available in scripts");
  }
}

TEST_F(SessionRuntimeTest, BootSnippetFailsWithGuestStartsWithoutTransportOps) {
  auto rt = build_runtime(false, &loop_);
  eval(*rt, "delete globalThis.__zvTransportOps");
  PanicHook saved = take_panic_hook();
  set_panic_hook([](const PanicInfo&) {});
  try {
    rt->start_guest();
    ADD_FAILURE() << "the guest started";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "guest starts: SetupError: The executor snapshot is missing its transport ops");
  }
  set_panic_hook(saved);
  // The snippet took the start function out of the realm.
  EXPECT_EQ(eval(*rt, "typeof __zvGuestStart"), "undefined");
}

TEST_F(SessionRuntimeTest, EndWaitEndsWithTheStartPromiseTheStopSignalOrATermination) {
  StopSignal stop;
  {
    auto rt = build_runtime(false, &loop_);
    eval(*rt, "globalThis.__zvGuestStart = () => new Promise((r) => setTimeout(() => r('done'), 5))");
    rt->start_guest();
    EXPECT_EQ(rt->end_wait(stop), EndBranch::start);
  }
  {
    auto rt = build_runtime(false, &loop_);
    eval(*rt, "globalThis.__zvGuestStart = () => new Promise(() => setInterval(() => {}, 1000))");
    rt->start_guest();
    stop.notify();
    EXPECT_EQ(rt->end_wait(stop), EndBranch::stop);
  }
  {
    // "kill" of running JavaScript: the termination completes the start
    // branch before the stop signal is looked at again.
    auto rt = build_runtime(false, &loop_);
    eval(*rt, "globalThis.__zvGuestStart = async () => { await new Promise((r) => setTimeout(r, 1)); for (;;) {} }");
    rt->start_guest();
    auto handle = rt->isolate_handle();
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.notify();
      handle->terminate_execution();
    });
    EXPECT_EQ(rt->end_wait(stop), EndBranch::start);
    killer.join();
    EXPECT_TRUE(stop.take());
  }
  {
    // A call line already there when the guest starts: what the start queued
    // runs in the end wait, so killing it there is a termination of running
    // JavaScript, even with a retire stored before.
    auto rt = build_runtime(false, &loop_);
    eval(*rt, "globalThis.__zvGuestStart = async () => { await null; for (;;) {} }");
    auto handle = rt->isolate_handle();
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.notify();
      handle->terminate_execution();
    });
    rt->start_guest();
    EXPECT_EQ(rt->end_wait(stop), EndBranch::start);
    killer.join();
    EXPECT_TRUE(stop.take());
  }
  {
    // A start promise that can never settle, on a loop without work.
    auto rt = build_runtime(false, &loop_);
    eval(*rt, "globalThis.__zvGuestStart = () => new Promise(() => {})");
    rt->start_guest();
    EXPECT_EQ(rt->end_wait(stop), EndBranch::start);
  }
}

}  // namespace
}  // namespace zv::executor
