#include "zv/base/lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::base {
namespace {

struct Framed {
  std::vector<std::string> lines;
  std::string tail;
  bool has_tail = false;
};

// Feeds `stream` in pieces of `step` bytes, taking every complete line after
// each piece, then the tail.
Framed frame(std::string_view stream, std::size_t step) {
  LineFramer framer;
  Framed out;
  std::string line;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    framer.feed(stream.substr(at, step));
    while (framer.next_line(line)) out.lines.push_back(line);
  }
  out.has_tail = framer.take_tail(out.tail);
  EXPECT_FALSE(framer.next_line(line));
  EXPECT_FALSE(framer.take_tail(line));  // the tail is handed out once
  return out;
}

TEST(LineFramer, LinesAndTailWhateverTheSplit) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string stream;
    Lines lines;
    const char* tail;  // null: none
  } cases[] = {
      {"", {}, nullptr},
      {"a\n", {"a"}, nullptr},
      {"\n", {""}, nullptr},
      {"\r\n", {""}, nullptr},
      {"\n\n", {"", ""}, nullptr},
      {"grow\r\nkill 0 1\n", {"grow", "kill 0 1"}, nullptr},
      {"a\rb\n", {"a\rb"}, nullptr},      // a "\r" inside a line stays
      {"a\r\r\n", {"a\r"}, nullptr},      // only the one right before "\n" goes
      {"\r", {}, "\r"},
      {"a\nb", {"a"}, "b"},
      {"a\nb\r", {"a"}, "b\r"},           // the tail keeps its "\r"
      {"x\r\n\r\ny z", {"x", ""}, "y z"},
      {"\xC3\xA9\n\xFF\r\n", {"\xC3\xA9", "\xFF"}, nullptr},  // bytes, not text
  };
  for (const Case& c : cases) {
    for (std::size_t step : {c.stream.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      const Framed got = frame(c.stream, step);
      const std::string where = testing::PrintToString(c.stream) + " in steps of " + std::to_string(step);
      EXPECT_EQ(got.lines, c.lines) << where;
      EXPECT_EQ(got.has_tail, c.tail != nullptr) << where;
      if (c.tail != nullptr) {
        EXPECT_EQ(got.tail, c.tail) << where;
      }
    }
  }
}

TEST(LineFramer, FeedsAfterATailStartAfresh) {
  LineFramer framer;
  std::string text;
  framer.feed("one\ntwo");
  ASSERT_TRUE(framer.next_line(text));
  ASSERT_TRUE(framer.take_tail(text));
  EXPECT_EQ(text, "two");
  framer.feed("three\n");
  ASSERT_TRUE(framer.next_line(text));
  EXPECT_EQ(text, "three");
}

}  // namespace
}  // namespace zv::base
