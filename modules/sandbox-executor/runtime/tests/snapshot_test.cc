// Snapshots made in memory from small bundles: operations of extensions made
// at build time and passed through every middleware, the blob check, and
// bundles that fail at build time.
#include <gtest/gtest.h>

#include "zv/runtime/runtime.h"

namespace zv::runtime {
namespace {

// The callback op_probe is declared with. The middleware swaps it out, so "original" in a result
// would mean the middleware was skipped.
void original(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(v8::String::NewFromUtf8Literal(info.GetIsolate(), "original"));
}

void replaced(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(v8::String::NewFromUtf8Literal(info.GetIsolate(), "replaced"));
}

// Empty marker: only its presence in the op state matters.
struct ProbeState {};

// True only when the extension's state callback has filled this runtime's op state and the isolate
// has an event loop.
void op_state_probe(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(op_state(info.GetIsolate()).try_get<ProbeState>() != nullptr &&
                            event_loop(info.GetIsolate()) != nullptr);
}

std::vector<Extension> extensions() {
  Extension e;
  e.name = "probe";
  e.ops = {OpDecl{"op_probe", original, nullptr}, OpDecl{"op_state_probe", op_state_probe, nullptr}};
  e.state = [](OpState& state) { state.put(std::make_shared<ProbeState>()); };
  // Swaps the runtime's worker operation and its own probe, keeping names.
  e.middleware = [](OpDecl op) {
    // op_create_worker is not declared by this extension, so replacing it shows that middleware
    // also sees operations from elsewhere. op_state_probe passes through unchanged.
    if (op.name == "op_create_worker" || op.name == "op_probe") op.callback = replaced;
    return op;
  };
  return {e};
}

// The text is run as a function body, hence the top-level return, with `ops` in scope. The globals
// are set while the snapshot is built and must survive into the booted runtime, whereas `mode` is
// set by the boot hook and so can differ between runtimes of one blob.
constexpr const char* kBundle =
    "globalThis.found = [typeof ops.op_create_worker, typeof ops.op_probe].join();"
    "globalThis.worker = ops.op_create_worker; globalThis.probe = ops.op_probe;"
    "globalThis.stateProbe = ops.op_state_probe;"
    "return { hooks: { boot(info) { globalThis.mode = info.mode; } }, entries: { probe: { answer: 42 } } };";

// Runs a script in the runtime's context and returns its result as text. A failure comes back as
// "threw: ..." so that the comparison in the caller fails and shows the message.
std::string eval(Runtime& rt, const char* source) {
  v8::Isolate::Scope isolate_scope(rt.isolate());
  v8::HandleScope handles(rt.isolate());
  v8::Context::Scope context_scope(rt.context());
  auto value = rt.execute_script("test.js", source);
  if (!value) return "threw: " + value.error().message();
  v8::String::Utf8Value text(rt.isolate(), value.value());
  return *text;
}

TEST(Snapshot, OperationsAreMadeAtBuildTimeThroughEveryMiddleware) {
  ASSERT_TRUE(init_process("zv_runtime_tests"));
  auto made = create_snapshot(kBundle, "bundle.js", extensions());
  ASSERT_TRUE(made) << made.error().message();
  const std::string& blob = made.value();
  // StartupData only points into the blob, so the string has to outlive the runtimes booted from
  // it.
  v8::StartupData data{blob.data(), static_cast<int>(blob.size())};
  EXPECT_TRUE(check_snapshot(data));

  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  // One blob serves both modes, which shows that the mode is not fixed at build time.
  for (Mode mode : {Mode::safe, Mode::developer}) {
    RuntimeOptions options;
    options.snapshot = &data;
    // ProbeState is a C++ object, so the extension's state callback has to supply it to each
    // runtime.
    options.extensions = extensions();
    options.host = host_for(mode);
    auto created = Runtime::create(&loop, std::move(options));
    ASSERT_TRUE(created) << created.error().message();
    Runtime& rt = *created.value();
    EXPECT_EQ(eval(rt, "found"), "function,function");
    EXPECT_EQ(eval(rt, "[worker(), probe(), stateProbe(), mode].join()"),
              std::string("replaced,replaced,true,") + (mode == Mode::safe ? "safe" : "developer"));
    // A native of the realm is a function of the realm.
    EXPECT_EQ(eval(rt, "probe.constructor === Function && Object.getPrototypeOf(probe) === Function.prototype"), "true");
    // Entry exports are taken once, at boot.
    v8::HandleScope handles(rt.isolate());
    EXPECT_EQ(rt.entry_export("probe", "answer")->Int32Value(rt.context()).FromJust(), 42);
    // An unknown export gives an empty handle, not a JavaScript undefined.
    EXPECT_TRUE(rt.entry_export("probe", "missing").IsEmpty());
  }
  // Closing returns UV_EBUSY while handles remain, so 0 also shows that the runtimes, destroyed at
  // the end of each pass, left none behind.
  EXPECT_EQ(uv_loop_close(&loop), 0);
}

// A bundle of a few MiB whose functions compile only when first called.
std::string large_bundle(char filler) {
  std::string text =
      "function late(a) { return 'late ' + a + ' ' + (function inner() { return typeof ops; })(); }\n"
      "globalThis.late = late;\n/*";
  // The 3 MiB (3,145,728 bytes) of filler sit inside a comment, adding length but no code. Bundles
  // with different fillers have equal length and the same functions, so only a comparison of
  // content tells them apart.
  text.append(std::size_t{3} << 20, filler);
  text += "*/\nreturn { hooks: {}, entries: {} };";
  return text;
}

// The realm's source is shared when the noted text is the one the blob was
// made from, and left alone otherwise; either way lazily compiled functions
// and their text are the bundle's.
TEST(Snapshot, SessionsShareTheSourceTextOnlyWhenItMatches) {
  ASSERT_TRUE(init_process("zv_runtime_tests"));
  const std::string bundle = large_bundle('x');
  auto made = create_snapshot(bundle, "bundle.js", {});
  ASSERT_TRUE(made) << made.error().message();
  const std::string& blob = made.value();
  const std::string other = large_bundle('y');
  struct Case {
    const std::string* noted;
    bool shared;
  };
  for (const Case c : {Case{&bundle, true}, Case{&other, false}, Case{nullptr, false}}) {
    // Each case its own blob address, as each embedded blob has.
    const std::string copy = blob;
    v8::StartupData data{copy.data(), static_cast<int>(copy.size())};
    // The text is noted against this StartupData before any runtime is created from it. With
    // nullptr the call is skipped, and sessions must still work.
    if (c.noted != nullptr) set_snapshot_source(&data, *c.noted);
    uv_loop_t loop;
    ASSERT_EQ(uv_loop_init(&loop), 0);
    // The second session starts after the first is destroyed, so sharing must not depend on the
    // first one staying alive.
    for (int session = 0; session < 2; ++session) {
      RuntimeOptions options;
      options.snapshot = &data;
      auto created = Runtime::create(&loop, std::move(options));
      ASSERT_TRUE(created) << created.error().message();
      Runtime& rt = *created.value();
      // The first call compiles `late` and then `inner` from the source text, so wrong text or
      // offsets would show here. "object" is the type of `ops`, still reachable through the
      // closure.
      EXPECT_EQ(eval(rt, "late(1)"), "late 1 object");
      EXPECT_EQ(eval(rt, "String(late).slice(0, 20)"), "function late(a) { r");
      v8::HeapStatistics heap;
      rt.isolate()->GetHeapStatistics(&heap);
      // A shared source lives outside the V8 heap and counts as external memory, pushing the
      // figure to at least the bundle's size. The equality checks both directions: unshared cases
      // must stay below it.
      EXPECT_EQ(heap.external_memory() >= bundle.size(), c.shared) << heap.external_memory();
    }
    EXPECT_EQ(uv_loop_close(&loop), 0);
  }
}

TEST(Snapshot, BlobsOfAnotherEngineBuildAreRefused) {
  ASSERT_TRUE(init_process("zv_runtime_tests"));
  auto made = create_snapshot("return {};", "bundle.js", {});
  ASSERT_TRUE(made) << made.error().message();
  const std::string& blob = made.value();
  std::string other = blob;
  // Picks a digit that differs from the current byte whatever that byte is: '9' becomes '8',
  // anything else becomes '9'.
  other[12] = other[12] == '9' ? '8' : '9';
  // One changed byte at full length, a blob cut to 14 bytes, and an empty one: all must be refused
  // with the same message, without reading past the end.
  for (const std::string& bad : {other, blob.substr(0, 14), std::string()}) {
    v8::StartupData data{bad.data(), static_cast<int>(bad.size())};
    auto checked = check_snapshot(data);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find("not made by this engine build"), std::string::npos);
  }
}

TEST(Snapshot, ABundleThatFailsAtBuildTimeMakesNoBlob) {
  ASSERT_TRUE(init_process("zv_runtime_tests"));
  // Three ways to fail: the bundle throws, returns something other than an object, or does not
  // parse.
  for (const char* bundle : {"throw new TypeError('broken at build');", "return 42;", "syntax error here"}) {
    auto made = create_snapshot(bundle, "bundle.js", {});
    ASSERT_FALSE(made) << bundle;
    EXPECT_FALSE(made.error().message().empty()) << bundle;
  }
  // The thrown error's type and message must reach the caller, not just a general failure.
  auto made = create_snapshot("throw new TypeError('broken at build');", "bundle.js", {});
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message().find("TypeError: broken at build"), std::string::npos) << made.error().message();
}

}  // namespace
}  // namespace zv::runtime
