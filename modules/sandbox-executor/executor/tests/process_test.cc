// Command line, control commands, slots and the session's heap limit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "control.h"
#include "options.h"
#include "panic_report/panic.h"
#include "session.h"
#include "slots.h"
#include "text.h"
#include "worker.h"
#include "extensions.h"
#include "zv/runtime/runtime.h"

namespace zv::executor {
namespace {

// Returns the message of the panic that body raises, or a marker text if it returns normally, so
// that a missing panic shows up as a failed comparison. Other exceptions pass through.
std::string panic_message(const std::function<void()>& body) {
  try {
    body();
  } catch (const Panic& p) {
    return p.message();
  }
  return "<no panic>";
}

TEST(Options, LookupTakesTheElementAfterTheFirstMatch) {
  const std::vector<std::string> args = {"zv", "--proc", "--mode", "--mode", "developer",
                                         "--x", "1", "--x", "2", "--last"};
  EXPECT_EQ(arg_in(args, "--proc"), "--mode");
  // The first "--mode" is the element that also serves as the value of "--proc"; the one after it
  // is the second "--mode", so "developer" is never reached.
  EXPECT_EQ(arg_in(args, "--mode"), "--mode");  // safe mode: not "developer"
  EXPECT_EQ(arg_in(args, "--x"), "1");
  // A name in last place has no element after it and is reported just like an absent one.
  EXPECT_EQ(panic_message([&] { arg_in(args, "--last"); }), "missing --last");
  EXPECT_EQ(panic_message([&] { arg_in(args, "--socket"); }), "missing --socket");
  EXPECT_EQ(panic_message([&] { arg_in(args, "--Proc"); }), "missing --Proc");
  EXPECT_EQ(panic_message([] { arg_in({"zv", "--a", "b\xff"}, "--a"); }),
            "command-line argument is not valid UTF-8");
}

TEST(Text, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t value;
  };
  // One leading plus and any leading zeros are accepted, surrounding blanks are not. The last row
  // is U+0663, a digit outside ASCII, which does not count. UINT64_MAX parses, and one more is an
  // error rather than a wrapped value.
  const Case cases[] = {
      {"0", true, 0},      {"+4", true, 4},   {"0007", true, 7},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},     {"", false, 0},   {"+", false, 0},
      {"-4", false, 0},    {"4.0", false, 0}, {"++4", false, 0}, {" 4", false, 0},
      {"0x10", false, 0},  {"1e3", false, 0}, {"5ms", false, 0}, {"\xd9\xa3", false, 0},
  };
  for (const Case& c : cases) {
    base::Result<std::uint64_t> n = parse_number(c.text);
    EXPECT_EQ(n.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n.value(), c.value) << c.text;
    }
  }
  // The three kinds of failure keep separate messages.
  EXPECT_EQ(parse_number("").error().message(), kEmptyNumber);
  EXPECT_EQ(parse_number("-4").error().message(), kInvalidDigit);
  EXPECT_EQ(parse_number("99999999999999999999").error().message(), kNumberTooLarge);
}

TEST(Text, Words) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_words("  kill\t0   1  "), (Words{"kill", "0", "1"}));
  // The literals are split because a hex escape swallows every hex digit that follows it: "\xa0"
  // directly before "0" would be read as one escape.
  EXPECT_EQ(split_words("kill\xc2\xa0" "0\xe3\x80\x80" "1\xc2\x85"), (Words{"kill", "0", "1"}));
  EXPECT_EQ(split_words("a\xe2\x80\x8b" "b"), (Words{"a\xe2\x80\x8b" "b"}));  // U+200B is no space
  EXPECT_TRUE(split_words(" \t\v\f\r").empty());
}

TEST(Worker, PanicDelaysDoubleUpTo25600) {
  // The delay is 100 shifted left by the index: index 8 gives 25600, and index 9 stays there
  // instead of reaching 51200.
  const std::uint64_t expected[] = {100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 25600};
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(panic_delay_ms(i), expected[i]) << i;
}

TEST(Session, BootMsRoundsHalfAwayFromZero) {
  using std::chrono::nanoseconds;
  // 8.125 ms lies exactly between two hundredths; rounding half to even would give 8.12.
  EXPECT_EQ(round_boot_ms(nanoseconds(8'125'000)), 8.13);
  EXPECT_EQ(round_boot_ms(nanoseconds(1'234'567'890)), 1234.57);
  // 5000 ns are 0.005 ms, the smallest time that rounds up to 0.01.
  EXPECT_EQ(round_boot_ms(nanoseconds(5'000)), 0.01);
  EXPECT_EQ(round_boot_ms(nanoseconds(999)), 0.0);
  EXPECT_EQ(end_line(1, 3, "session"), "ended 1 3 session\n");
}

TEST(Locks, UnwindingPoisonsAndCallersChoose) {
  Poisonable<int> lock(1);
  EXPECT_TRUE(catch_panic([&] {
    // The guard is destroyed while the panic unwinds, and that marks the lock as poisoned.
    auto guard = lock.lock();
    panic("while holding");
  }));
  // Nobody holds the lock any more; the poison alone makes try_lock come back empty.
  EXPECT_FALSE(lock.try_lock().has_value());
  EXPECT_EQ(panic_message([&] { lock.lock(); }), "lock poisoned by a panicked holder");
  // This call would block if the lock() that panicked above had kept the mutex. The guard reports
  // the poison and leaves it to the caller whether to trust the value.
  auto guard = lock.lock_ignoring_poison();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 1);
}

// The members are shared pointers, so a test can keep a copy and watch what a command does to the
// one in the table.
SessionRegistration registration(std::uint64_t gen) {
  return {std::make_shared<IsolateHandle>(), std::make_shared<StopSignal>(),
          std::make_shared<std::atomic<bool>>(false), gen};
}

// The guard is a temporary that ends with the statement, so no lock is held when the next command
// runs.
bool active(SlotTable& slots, std::uint64_t i) { return *slots[i].active.lock(); }

TEST(Commands, GrowActivatesTheLowestInactiveSlot) {
  SlotTable slots(3);
  EXPECT_TRUE(active(slots, 0));
  *slots[2].active.lock() = true;
  // Slots 0 and 2 are active, so the gap at 1 is filled.
  run_command(slots, "grow");
  EXPECT_TRUE(active(slots, 1));
  run_command(slots, "grow");  // all active: nothing
  for (const char* ignored : {"grow 1", "GROW", "grow grow"}) run_command(slots, ignored);

  *slots[1].registration.lock() = registration(4);
  *slots[2].registration.lock() = registration(9);
  // Slot 2 is retired first, yet the next grow picks slot 1: the index decides, not the time spent
  // inactive.
  run_command(slots, "retire 2 9");
  run_command(slots, "retire 1 4");
  EXPECT_FALSE(active(slots, 1));
  EXPECT_FALSE(active(slots, 2));
  run_command(slots, "grow");
  EXPECT_TRUE(active(slots, 1));
  EXPECT_FALSE(active(slots, 2));
}

TEST(Commands, BackoffIsClampedAndMalformedFormsIgnored) {
  SlotTable slots(2);
  struct Case {
    const char* line;
    std::uint64_t stored;
  };
  // The rows run in order on one table, so an ignored line must leave the value of the row before
  // it: 250 lasts until "backoff 1 0" stores 0. Slot 2 is out of range in a table of two.
  const Case cases[] = {
      {"backoff 1 90000", 60000}, {"backoff 1 +250", 250}, {"backoff 1 -5", 250},
      {"backoff 1 5ms", 250},     {"backoff 2 10", 250},   {"backoff 1", 250},
      {"backoff 1 7 8", 250},     {"Backoff 1 7", 250},    {"backoff 1 0", 0},
      {"\tbackoff  +01  060000 \r", 60000},
  };
  for (const Case& c : cases) {
    run_command(slots, c.line);
    EXPECT_EQ(slots[1].backoff_ms.load(), c.stored) << c.line;
  }
  EXPECT_EQ(slots[0].backoff_ms.load(), 0u);
}

TEST(Commands, KillAndRetireNeedTheRegisteredGeneration) {
  SlotTable slots(2);
  *slots[0].active.lock() = true;
  *slots[1].active.lock() = true;
  SessionRegistration s0 = registration(3);
  SessionRegistration s1 = registration(5);
  *slots[0].registration.lock() = s0;
  *slots[1].registration.lock() = s1;

  // Each line fails one check, such as a stale generation, a missing or non-numeric word, or a
  // slot outside the table. "retire 0 3" names the right generation and fails only because slot 0
  // can't be retired.
  for (const char* ignored : {"kill 0 2", "kill 0", "KILL 0 3", "kill 2 3", "kill 0 x",
                              "retire 0 3", "retire 1 4", "stop 1 5"}) {
    run_command(slots, ignored);
  }
  EXPECT_FALSE(s0.killed->load());
  // take() consumes a stored signal, so a false here also means that the later checks see only
  // what the later commands send.
  EXPECT_FALSE(s0.stop_signal->take());
  EXPECT_FALSE(s1.stop_signal->take());
  EXPECT_TRUE(active(slots, 0));
  EXPECT_TRUE(active(slots, 1));

  run_command(slots, " kill\t0  +3 ");
  EXPECT_TRUE(s0.killed->load());
  EXPECT_TRUE(s0.stop_signal->take());
  // Kill marks and stops the session but leaves its slot active; retire below does the reverse,
  // clearing the slot without setting killed.
  EXPECT_TRUE(active(slots, 0));

  run_command(slots, "retire 1 5");
  EXPECT_FALSE(s1.killed->load());
  EXPECT_TRUE(s1.stop_signal->take());
  EXPECT_FALSE(active(slots, 1));
}

TEST(Commands, PoisonedSlotLockIsAPanicOfTheControlLoop) {
  SlotTable slots(1);
  catch_panic([&] {
    auto guard = slots[0].registration.lock();
    panic("session died holding the lock");
  });
  // The panic leaves run_command instead of being swallowed as a malformed command would be.
  EXPECT_EQ(panic_message([&] { run_command(slots, "kill 0 1"); }),
            "lock poisoned by a panicked holder");
  run_command(slots, "kill 1 1");  // out of range: no lock taken
}

TEST(Slots, TooManySlotsIsAPanic) {
  // The size has to be refused before any allocation is tried. The marker for "no panic" lacks the
  // words too, so a silent success fails as well.
  EXPECT_NE(panic_message([] { SlotTable slots(UINT64_MAX); }).find("too large"),
            std::string::npos);
}

TEST(HeapLimit, UnboundedAllocationIsTerminatedAndMarked) {
  ASSERT_TRUE(zv::runtime::init_process("zv_executor_tests"));
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  // Declared outside the block so that it outlives the runtime and can be tried after its end.
  std::shared_ptr<IsolateHandle> handle;
  {
    zv::runtime::RuntimeOptions options;
    options.snapshot = zv::snapshots::executor_snapshot();
    options.extensions = executor_extensions();
    // A cap of 64 MiB lets the script reach the limit quickly.
    options.max_old_generation_bytes = 64u << 20;
    auto created = zv::runtime::Runtime::create(&loop, std::move(options));
    ASSERT_TRUE(created) << created.error().message();
    zv::runtime::Runtime& rt = *created.value();
    handle = rt.isolate_handle();
    // The callback refers to this object, so it must stay alive while scripts run.
    HeapLimitState state{std::make_shared<std::atomic<bool>>(false), handle, std::make_shared<StopSignal>()};
    rt.set_near_heap_limit_callback(
        [&](std::size_t current, std::size_t initial) { return on_near_heap_limit(&state, current, initial); });
    {
      v8::Isolate::Scope isolate_scope(rt.isolate());
      v8::HandleScope handles(rt.isolate());
      // Each array holds 100,000 numbers, roughly 800 kB, and keep prevents their collection. The
      // loop has no exit of its own, so only a termination ends this call.
      auto result = rt.execute_script("alloc.js", "const keep = []; for (;;) keep.push(new Array(1e5).fill(1.5));");
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), "execution terminated");
    }
    EXPECT_TRUE(state.memory->load());
    EXPECT_TRUE(state.stop->take());
    // The new limit is the current one plus 32 MiB, whatever the initial one was. The headroom
    // lets V8 unwind the terminated script instead of dying out of memory.
    EXPECT_EQ(on_near_heap_limit(&state, 100, 50), 100u + (32u << 20));
  }
  EXPECT_FALSE(handle->alive());
  handle->terminate();  // the runtime is gone: does nothing
  // libuv refuses to close a loop that still has open handles, so 0 shows that the runtime left
  // none behind.
  EXPECT_EQ(uv_loop_close(&loop), 0);
}

}  // namespace
}  // namespace zv::executor
