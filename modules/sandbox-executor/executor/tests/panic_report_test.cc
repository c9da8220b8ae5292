/*
 * Checks how a panic becomes a short report: a source path and line turn into a package-relative
 * location, and a message turns into Base64 of at most 512 bytes. The location and message
 * functions are compared by value. The hook tests instead raise a panic inside catch_panic and
 * read it back with take_last on the same thread. The hook is shared by the whole process, while
 * the stored report belongs to one thread and is emptied by reading. A test that panics therefore
 * reads its report before it ends, or the next test on that thread would find it.
 */
#include "panic_report/panic_report.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "panic_report/panic.h"

namespace {

using zv::panic_report::encode_message;
using zv::panic_report::normalize_location;

TEST(NormalizeLocation, WorkedExamples) {
  // Matching goes by whole path components: executor-extra shares the leading text but lies
  // outside this root. The trailing slash is optional, as the row with backslashes shows.
  const std::string root = "/home/build/work/executor/";
  struct Case {
    const char* file;
    std::uint32_t line;
    const char* root;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/build/.deps/registry/src/mirror-0a1b/left-pad-1.2.3/src/lib", 42, nullptr,
       "left-pad@1.2.3/src/lib:42"},
      {"/home/build/.deps/registry/src/mirror-0a1b/tiny-json-parser-0.4.11-beta.2/src/read", 7,
       nullptr, "tiny-json-parser@0.4.11-beta.2/src/read:7"},
      {"/home/build/.deps/registry/src/mirror-0a1b/left-pad-1.2.3+build.5/src/lib", 3, nullptr,
       "left-pad@1.2.3+build.5/src/lib:3"},
      {"/home/build/.deps/registry/src/mirror-0a1b/utils-latest/src/lib", 3, nullptr, "unknown"},
      {"/home/build/.deps/registry/src/mirror-0a1b/left-pad-1.2.3", 1, nullptr, "unknown"},
      {"/home/build/.deps/git/checkouts/fast-queue-3f2a9c1d/7b1e2f0/src/queue", 17, nullptr,
       "fast-queue/src/queue:17"},
      {"/home/build/work/executor/src/ring", 88, nullptr, "zv-executor/src/ring:88"},
      {"/home/build/work/executor-extra/src/ring", 88, nullptr, "unknown"},
      {"src/bin/zv-executor", 290, nullptr, "zv-executor/src/bin/zv-executor:290"},
      {"C:\\build\\work\\executor\\src\\pipe", 12, "C:\\build\\work\\executor",
       "zv-executor/src/pipe:12"},
      {"/toolchain/lib/core/src/str/pattern", 461, nullptr, "unknown"},
      {"src/../notes", 5, nullptr, "unknown"},
      {"src/my file", 9, nullptr, "unknown"},
      {"src/lib", 1000000, nullptr, "unknown"},
      // Beyond the worked examples: the limits and the roots that never match.
      {"src/lib", 999999, nullptr, "zv-executor/src/lib:999999"},
      {"/src/lib", 1, "", "unknown"},
      {"/src/lib", 1, "///", "unknown"},
      {"src/lib", 1, "", "zv-executor/src/lib:1"},
      {"src//lib", 1, nullptr, "unknown"},
      {"src/lib/", 1, nullptr, "unknown"},
      {"/x/git/checkouts/plain/rev/a.c", 2, nullptr, "plain/a.c:2"},
      {"/x/git/checkouts/plain/rev", 2, nullptr, "unknown"},
      {"/x/registry/src/idx/a-1.2.3/ok", 1, nullptr, "a@1.2.3/ok:1"},
      {"/x/registry/src/idx/a-1..3/ok", 1, nullptr, "unknown"},
      {"/x/registry/src/idx/a b-1.2.3/ok", 1, nullptr, "unknown"},  // blank in the label
  };
  // A null root in a row selects the shared root; an empty string is a case of its own and is
  // passed on as it is.
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_location(c.file, c.line, c.root ? c.root : root), c.expected) << c.file;
  }
  const std::string long_path = "src/" + std::string(156, 'a');  // 160 bytes
  // The limit applies to the path alone: 160 bytes are accepted although the prefix and ":1" bring
  // the result to 174.
  EXPECT_EQ(normalize_location(long_path, 1, root), "zv-executor/" + long_path + ":1");
  EXPECT_EQ(normalize_location(long_path + "a", 1, root), "unknown");
}

TEST(EncodeMessage, CutsAtCharacterBoundaryWithin512Bytes) {
  // Three input bytes fill one group of four characters; shorter input is padded with "=". The "-"
  // for an empty or absent message is not in the standard Base64 alphabet, so it can't be mistaken
  // for encoded text.
  EXPECT_EQ(encode_message("abc"), "YWJj");
  EXPECT_EQ(encode_message(""), "-");
  EXPECT_EQ(encode_message(std::nullopt), "-");
  EXPECT_EQ(encode_message("ab"), "YWI=");
  EXPECT_EQ(encode_message("a"), "YQ==");

  const std::string exact(512, 'x');
  // 512 bytes are 170 full groups of three and a rest of two, so 171 groups of four characters:
  // 684.
  EXPECT_EQ(encode_message(exact).size(), 684u);
  EXPECT_EQ(encode_message(exact + "y"), encode_message(exact));

  // Bytes 512 and 513 (1-based) start a three-byte character: cut after byte 511.
  const std::string split = std::string(511, 'x') + "\xE2\x82\xAC";
  EXPECT_EQ(encode_message(split), encode_message(std::string(511, 'x')));
  // A character that ends exactly at byte 512 is kept.
  const std::string fits = std::string(509, 'x') + "\xE2\x82\xAC" + "z";
  EXPECT_EQ(encode_message(fits), encode_message(std::string(509, 'x') + "\xE2\x82\xAC"));
  // Nothing before the cut: no message.
  EXPECT_EQ(encode_message(std::string(600, '\x80')), "-");
}

// One process-wide install for the hook tests.
void install_once() {
  // The initializer of a local static runs once per process, so each hook test can call this and
  // still work when run alone or in another order.
  static bool done = [] {
    zv::panic_report::install("/nowhere");
    return true;
  }();
  (void)done;
}

TEST(PanicHook, KeepsTheLastPanicPerThread) {
  install_once();
  EXPECT_TRUE(zv::catch_panic([] { zv::panic("first"); }));
  // Nothing reads the first report, so this panic overwrites it.
  EXPECT_TRUE(zv::catch_panic([] { zv::panic("second"); }));

  // Another thread sees neither, and its own panic stays there.
  std::thread([] {
    auto none = zv::panic_report::take_last();
    EXPECT_EQ(none.location, "unknown");
    EXPECT_EQ(none.message, "-");
    EXPECT_TRUE(zv::catch_panic([] { zv::panic("other thread"); }));
  }).join();

  // Reading moves the report out: this call returns "second", untouched by the other thread's
  // panic, and the next one finds the empty defaults.
  auto report = zv::panic_report::take_last();
  EXPECT_EQ(report.message, encode_message("second"));
  auto again = zv::panic_report::take_last();
  EXPECT_EQ(again.location, "unknown");
  EXPECT_EQ(again.message, "-");
}

TEST(PanicHook, ForeignExceptionsBecomePanicsWithoutLocation) {
  install_once();
  // An exception that is not a Panic is still caught and reported: its what() text becomes the
  // message, but it carries no source position.
  EXPECT_TRUE(zv::catch_panic([] { throw std::runtime_error("boom"); }));
  auto report = zv::panic_report::take_last();
  EXPECT_EQ(report.location, "unknown");
  EXPECT_EQ(report.message, encode_message("boom"));
}

TEST(PanicHook, CallsThePreviousHookAfterRecording) {
  install_once();
  // The hook chain ends in the default output; a hook installed on top of the
  // recording one sees every panic after it was recorded.
  zv::PanicHook recording = zv::take_panic_hook();
  int seen = 0;
  // The lambda holds seen and recording by reference, so it must be uninstalled before this test
  // returns. It has to call recording itself, or nothing would be stored for take_last.
  zv::set_panic_hook([&](const zv::PanicInfo& info) {
    ++seen;
    recording(info);
  });
  EXPECT_TRUE(zv::catch_panic([] { zv::panic("chained"); }));
  zv::set_panic_hook(recording);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(zv::panic_report::take_last().message, encode_message("chained"));
}

TEST(PanicHookDeathTest, PanicInsideEngineCallbackAborts) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking, which
  // matters because earlier tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The panic must end the process here rather than unwind to a caller. The text is matched
  // against the child's stderr, so the message has to be printed before the process dies.
  EXPECT_DEATH(zv::in_engine_callback([] { zv::panic("inside callback"); }), "inside callback");
}

}  // namespace
