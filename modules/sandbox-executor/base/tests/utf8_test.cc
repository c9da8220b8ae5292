#include "zv/base/utf8.h"

#include <gtest/gtest.h>

namespace zv::base {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, StrictCheckAndOneReplacementPerMaximalInvalidPart) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string replaced;
  } cases[] = {
      {"", true, ""},
      {"plain ascii, long enough for the fast path", true, "plain ascii, long enough for the fast path"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
      {"grow \xC3\xA9 \xF0\x9F\x98\x80", true, "grow \xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},          // U+10FFFF
      {"\xED\x9F\xBF\xEE\x80\x80", true, "\xED\x9F\xBF\xEE\x80\x80"},  // around the surrogates
      {"1234567\xC3\xA9", true, "1234567\xC3\xA9"},            // a sequence across the fast path's step
      {"\xC0\x80", false, std::string(kR) + kR},                // overlong NUL
      {"\xC1\xBF", false, std::string(kR) + kR},
      {"\xE0\x80\xAF", false, std::string(kR) + kR + kR},       // overlong
      {"\xE0\x9F\xBF", false, std::string(kR) + kR + kR},
      {"\xED\xA0\x80", false, std::string(kR) + kR + kR},       // surrogate
      {"\xF0\x8F\xBF\xBF", false, std::string(kR) + kR + kR + kR},
      {"\xF4\x90\x80\x80", false, std::string(kR) + kR + kR + kR},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, std::string(kR) + kR + kR + kR},
      {"abc\xE2\x82", false, std::string("abc") + kR},          // truncated: one part
      {"\xF0\x9F\x98" "x", false, std::string(kR) + "x"},
      {"\x80", false, kR},                                       // stray continuation
      {"\xFF", false, kR},
      {"\xE2\x82", false, kR},
      {"12345678\xFF", false, std::string("12345678") + kR},
      {"\xFF" "1234567", false, std::string(kR) + "1234567"},  // at the start of the fast path's step
      {"12345678abcdefg\xFF" "z", false, std::string("12345678abcdefg") + kR + "z"},
      // Truncated sequences, a lead byte alone and stray continuations in one run.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       std::string("a") + kR + kR + kR + "b" + kR + "c" + kR + kR + "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(replace_invalid_utf8(c.bytes), c.replaced) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace zv::base
