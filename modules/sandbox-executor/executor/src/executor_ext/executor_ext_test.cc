// The operations in a session runtime, with a Conn made by hand: what the
// guest cannot observe end to end (a killed session, the refusal map).
#include "executor_ext.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include "session_runtime.h"
#include "zv/runtime/engine.h"

namespace zv::executor_ext {
namespace {

// The fixture plays the host. It keeps the far ends of both socket pairs and shares the region,
// the stop flag and the line channel with the session's Conn, so a test can act on a running
// session from outside and look at what its operations left behind.
class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime::init_process("zv_executor_ext_tests"));
    ASSERT_EQ(uv_loop_init(&loop_), 0);
  }
  void TearDown() override {
    // Runs the close callbacks still due. The close below succeeds only when no handle is left, so
    // each test has to release() its sessions first.
    uv_run(&loop_, UV_RUN_NOWAIT);
    EXPECT_EQ(uv_loop_close(&loop_), 0);
  }

  // A runtime whose op state holds a Conn over a fresh region of two rings.
  std::unique_ptr<executor::SessionRuntime> session(runtime::Mode mode) {
    auto rt = executor::build_runtime(mode, &loop_);
    // The process id keeps test processes that run side by side from meeting in one shared-memory
    // name.
    const std::string name = "/zvopstest" + std::to_string(getpid());
    auto created = ring::Region::create(name, 2, 1024);
    EXPECT_TRUE(created);
    region_ = std::make_shared<ring::Region>(std::move(created.value()));
    // A mapping outlives its name, so the region stays usable. Nothing is left behind if the test
    // fails, and the name is free again for a second session in the same test.
    shm_unlink(name.c_str());
    int stream[2], bell[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream);
    // Non-blocking at both ends, so that bell_bytes() can find the doorbell silent without
    // hanging.
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, bell);
    host_stream_ = pipe::Fd(stream[1]);
    host_bell_ = pipe::Fd(bell[1]);
    // Only the read half is used. Answer lines go to a bare channel with no writer behind it, so
    // they stay queued where a test can see them.
    auto halves = pipe::into_session(pipe::Fd(stream[0]), &loop_);
    channel_ = std::make_shared<LineChannel>();
    rt->runtime().op_state().put(std::make_shared<Conn>(Conn{
        std::nullopt,
        std::make_shared<SessionReader>(rt->isolate(), std::move(halves.value().read_half)),
        LineSender(channel_),
        region_,
        killed_,
        pipe::Fd(bell[0]),
    }));
    return rt;
  }

  static void release(std::unique_ptr<executor::SessionRuntime>& rt) {
    // The Conn goes first: its reader was built on the isolate and the loop, and both still exist
    // at this point.
    rt->runtime().op_state().take<Conn>().reset();
    rt.reset();
  }

  // Runs `source` with the operations in `ops`; returns its value or the
  // thrown error as "Name: message".
  static std::string eval(executor::SessionRuntime& rt, const std::string& source) {
    v8::Isolate* isolate = rt.isolate();
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handles(isolate);
    v8::Context::Scope context_scope(rt.runtime().context());
    // The source becomes the body of an inner function, so it needs its own return; without one
    // the result is "undefined". What it throws is caught in the script and turned into text,
    // while a failure to compile or call the wrapper comes back with "threw " in front, so the two
    // cannot be confused.
    const std::string wrapped = "(ops) => { try { return String((() => {" + source +
                                "})()); } catch (e) { return e.name + ': ' + e.message; } }";
    auto fn = rt.runtime().execute_script("test.js", wrapped);
    if (!fn) return "threw " + fn.error().message();
    v8::Local<v8::Value> argv[] = {rt.runtime().entry_export("zv_executor", "ops")};
    auto value = rt.runtime().call_function(fn.value().As<v8::Function>(), 1, argv);
    if (!value) return "threw " + value.error().message();
    return *v8::String::Utf8Value(isolate, value.value());
  }

  std::uint64_t write_pos(int ring) {
    // Read straight from the ring's control block, so the check does not depend on the reader's
    // side of the ring.
    return *reinterpret_cast<std::uint64_t*>(region_->ring(ring).control + ring::kWritePos);
  }
  int bell_bytes() {
    // Reading also drains the socket, so each call counts the bytes rung since the last one, up to
    // 64. An empty doorbell makes read() fail, which counts as 0.
    char buf[64];
    const ssize_t n = read(host_bell_.get(), buf, sizeof buf);
    return n < 0 ? 0 : static_cast<int>(n);
  }

  uv_loop_t loop_;
  std::shared_ptr<ring::Region> region_;
  std::shared_ptr<std::atomic<bool>> killed_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LineChannel> channel_;
  pipe::Fd host_stream_, host_bell_;
};

TEST_F(OpsTest, EmitWritesOneRecordAndWakesAnArmedReaderOnce) {
  auto rt = session(runtime::Mode::safe);
  EXPECT_EQ(eval(*rt, "ops.emit(1, 'one'); return 'ok';"), "ok");
  // Three bytes of text move the position by 7, so a record takes 4 bytes besides its text.
  EXPECT_EQ(write_pos(1), 7u);
  // No reader has armed the ring yet, so the record is written without ringing.
  EXPECT_EQ(bell_bytes(), 0);
  std::vector<std::string> taken;
  EXPECT_TRUE(region_->ring(1).take(10, taken));
  EXPECT_EQ(taken, std::vector<std::string>{"one"});
  EXPECT_FALSE(region_->ring(1).arm());  // a reader would now wait for a byte
  EXPECT_EQ(eval(*rt, "ops.emit(1, 'two'); ops.emit(1, 'three'); return 'ok';"), "ok");
  // The first of the two records uses up the arming; the second finds no waiting reader and stays
  // silent.
  EXPECT_EQ(bell_bytes(), 1);
  // The region has two rings, so 1 is the last valid index.
  EXPECT_EQ(eval(*rt, "ops.emit(2, 'x');"), "Error: no such ring");
  // With its 4 extra bytes the record needs 1025, one more than the ring's 1024. It is refused
  // outright, and the position checked next has not moved.
  EXPECT_EQ(eval(*rt, "ops.emit(0, 'x'.repeat(1021));"), "Error: record larger than the ring");
  EXPECT_EQ(write_pos(0), 0u);
  release(rt);
}

TEST_F(OpsTest, AKilledSessionEmitsNothingEvenWithRoom) {
  auto rt = session(runtime::Mode::safe);
  // The Conn holds this same flag as its stop, so setting it now reaches the session already
  // built.
  killed_->store(true);
  EXPECT_EQ(eval(*rt, "ops.emit(0, 'late');"), "Error: stopped");
  // The ring is empty and has room, so the flag alone stopped the record, before anything was
  // written or rung.
  EXPECT_EQ(write_pos(0), 0u);
  EXPECT_EQ(bell_bytes(), 0);
  release(rt);
}

// The guest's table is made from the declaration: every declared operation
// under its camel-case name without "op_", nothing else, frozen.
TEST_F(OpsTest, TheGuestsTableHoldsEveryDeclaredOperation) {
  auto rt = session(runtime::Mode::safe);
  // A second declaration, made only to read the names; the session has its own.
  const runtime::Extension declared = init();
  // With no operations the loop below would pass without checking anything.
  ASSERT_FALSE(declared.ops.empty());
  for (const runtime::OpDecl& op : declared.ops) {
    std::string key;
    // Starts after "op_" and joins the rest, the letter behind each underscore in upper case:
    // op_run_library would become runLibrary. The inner ++i steps over the underscore.
    for (std::size_t i = 3; i < op.name.size(); ++i)
      key += op.name[i] == '_' ? static_cast<char>(std::toupper(op.name[++i])) : op.name[i];
    EXPECT_EQ(eval(*rt, "return typeof ops." + key + ";"), "function") << op.name;
  }
  // Each declared name was found above, so an equal count leaves no room for an undeclared one.
  EXPECT_EQ(eval(*rt, "return Object.keys(ops).length;"), std::to_string(declared.ops.size()));
  EXPECT_EQ(eval(*rt, "return Object.isFrozen(ops) && Object.getPrototypeOf(ops) === null;"), "true");
  release(rt);
}

// An operation's error result is thrown by its kind.
TEST_F(OpsTest, ErrorResultsAreThrownByKind) {
  auto rt = session(runtime::Mode::safe);
  // A plain object and an array of the wrong length fail the same check with a TypeError. Six
  // values of whatever type pass it, and the call gets as far as looking up the name.
  const struct {
    const char* source;
    const char* thrown;
  } cases[] = {
      {"ops.runLibrary('cheerio', {});", "TypeError: expected the six values a library is given"},
      {"ops.runLibrary('cheerio', [1, 2]);", "TypeError: expected the six values a library is given"},
      {"ops.runLibrary('none', [1, 2, 3, 4, 5, 6]);", "Error: no built-in library 'none' is embedded"},
      {"ops.emit(2, 'x');", "Error: no such ring"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(*rt, c.source), c.thrown) << c.source;
  release(rt);
}

TEST_F(OpsTest, TxQueuesLinesUntilTheWriterHasEnded) {
  auto rt = session(runtime::Mode::safe);
  EXPECT_EQ(eval(*rt, "ops.tx('a'); ops.tx(7); return 'queued';"), "queued");
  // The number 7 was not refused or turned into "7": a value that is no string is queued as an
  // empty line.
  EXPECT_EQ(channel_->lines, (std::deque<std::string>{"a", ""}));
  // Stands in for a writer that has ended. From here on tx throws, and the count below shows that
  // the line was not queued either.
  channel_->receiver_alive = false;
  EXPECT_EQ(eval(*rt, "ops.tx('b');"), "Error: session closed");
  EXPECT_EQ(channel_->lines.size(), 2u);
  release(rt);
}

// Execute calls come over as objects of one shape; each is its own, so what
// the guest does to one never shows in a later one, also after the reader
// emptied the socket and waited for more.
TEST_F(OpsTest, EachExecuteCallIsAnObjectOfItsOwn) {
  auto rt = session(runtime::Mode::safe);
  // The input goes between the quotes as it is, so callers pass text already escaped for JSON.
  // Ring and budget follow from the id: 3 gives ring 1 and 300 ms.
  const auto call = [](int id, const std::string& input) {
    return "{\"id\":" + std::to_string(id) + ",\"method\":\"execute\",\"ring\":" + std::to_string(id % 2) +
           ",\"inputJson\":\"" + input + "\",\"budgetMs\":" + std::to_string(100 * id) + "}\n";
  };
  // Both lines go out in a single write, so the second can already be waiting when the first is
  // taken.
  const std::string first_two = call(1, "{\\\"a\\\":1}") + call(2, "\\u00e9x");
  ASSERT_EQ(write(host_stream_.get(), first_two.data(), first_two.size()), static_cast<ssize_t>(first_two.size()));
  // Each call received asks for the next until there are three. The array hangs on globalThis
  // because every eval() runs in a function of its own, and "reading" returns before the first
  // promise settles.
  EXPECT_EQ(eval(*rt, "globalThis.calls = [];"
                      "const next = () => ops.rx().then((c) => { calls.push(c); if (calls.length < 3) next(); });"
                      "next(); return 'reading';"),
            "reading");
  // The rounds are bounded, so a call that never arrives fails the next check instead of hanging
  // the test.
  for (int i = 0; i < 100 && eval(*rt, "return calls.length;") != "2"; ++i) uv_run(&loop_, UV_RUN_NOWAIT);
  // Spoils the first object in its fields and by freezing it, and the second through its
  // prototype, while the reader is already waiting for the third call.
  EXPECT_EQ(eval(*rt, "const c = calls[0]; c.id = 99; c.extra = 1; delete c.ring; Object.freeze(c);"
                      "Object.setPrototypeOf(calls[1], { injected: 1 }); return calls.length;"),
            "2");
  const std::string third = call(3, "");
  ASSERT_EQ(write(host_stream_.get(), third.data(), third.size()), static_cast<ssize_t>(third.size()));
  // The bytes are already in the socket, so a blocking turn has something to wake it.
  for (int i = 0; i < 1000 && eval(*rt, "return calls.length;") != "3"; ++i) uv_run(&loop_, UV_RUN_ONCE);
  // A null prototype, an unfrozen object and all five fields show that nothing done to the earlier
  // two carried over.
  EXPECT_EQ(eval(*rt, "const c = calls[2];"
                      "return [String(Object.getPrototypeOf(c)), Object.isFrozen(c), JSON.stringify(c)].join(' ');"),
            "null false {\"id\":3,\"method\":\"execute\",\"ring\":1,\"inputJson\":\"\",\"budgetMs\":300}");
  // The second call kept its own values; the injected property is inherited, and JSON.stringify()
  // leaves inherited ones out.
  EXPECT_EQ(eval(*rt, "return JSON.stringify(calls[1]);"),
            "{\"id\":2,\"method\":\"execute\",\"ring\":0,\"inputJson\":\"\u00e9x\",\"budgetMs\":200}");
  release(rt);
}

TEST_F(OpsTest, RefusalsReplaceTheMapOnlyInSafeMode) {
  auto rt = session(runtime::Mode::safe);
  // Points at the map the operation itself changes, so each later call can be checked through it.
  auto* refused = rt->runtime().op_state().try_get<RefusedImports>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(eval(*rt, "ops.refuseNodeImports({ 'node:fs': 'no fs', 'node:net': 'no net' }); return 1;"), "1");
  EXPECT_EQ(refused->entries.size(), 2u);
  EXPECT_EQ(refused->entries["node:fs"], "no fs");
  // rfind() with position 0 tests for a prefix: the kind of error matters here, its wording does
  // not.
  EXPECT_EQ(eval(*rt, "ops.refuseNodeImports({ 'node:fs': 3 });").rfind("TypeError: ", 0), 0u);
  EXPECT_EQ(eval(*rt, "ops.refuseNodeImports('x');").rfind("TypeError: ", 0), 0u);
  // Both bad calls left the earlier two entries whole, so a failed call replaces nothing.
  EXPECT_EQ(refused->entries.size(), 2u);
  // An empty object clears the map, which shows that a call replaces the entries and does not add
  // to them.
  EXPECT_EQ(eval(*rt, "ops.refuseNodeImports({}); return 1;"), "1");
  EXPECT_TRUE(refused->entries.empty());
  release(rt);

  auto dev = session(runtime::Mode::developer);
  EXPECT_EQ(dev->runtime().op_state().try_get<RefusedImports>(), nullptr);
  // Without a map in the op state the call does nothing and does not throw, so the guest can make
  // it in either mode.
  EXPECT_EQ(eval(*dev, "ops.refuseNodeImports({ 'node:fs': 'no' }); return 'quiet';"), "quiet");
  // The Conn was made with no packages folder, which the guest sees as null.
  EXPECT_EQ(eval(*dev, "return ops.packagesDir();"), "null");
  release(dev);
}

}  // namespace
}  // namespace zv::executor_ext
