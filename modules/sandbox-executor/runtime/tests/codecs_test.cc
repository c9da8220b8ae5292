// Base64 as atob reads it and as btoa writes it: white space, padding,
// leftover bits and what is refused.
#include "codecs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zv::runtime {
namespace {

struct DecodeCase {
  const char* input;
  std::optional<std::string> bytes;  // empty: not Base64
};

TEST(Base64, DecodesAsAtobDoes) {
  using namespace std::string_literals;
  const DecodeCase cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YQ", "a"},                        // padding is optional
      {"YWI", "ab"},
      {"YQ=", std::nullopt},              // padding only where it makes a multiple of four
      {"YQ===", std::nullopt},
      {"YWJj=", std::nullopt},
      {"Y", std::nullopt},                // one digit left over holds no byte
      {"YWJjZ", std::nullopt},
      {"=", std::nullopt},
      {"==", std::nullopt},
      {"====", std::nullopt},
      {"Y=Q=", std::nullopt},             // "=" only at the end
      {" Y W\tJ\nj\f\r", "abc"},          // ASCII white space anywhere
      {"YW Jj = ", std::nullopt},         // the stripped text "YWJj=" is not a multiple of four
      {"Y Q = =", "a"},
      {"\vYQ==", std::nullopt},           // vertical tab is not white space here
      {"YR==", "a"},                      // leftover bits are dropped, not checked
      {"+/+/", "\xfb\xff\xbf"s},
      {"-_-_", std::nullopt},             // the URL alphabet is not Base64
      {"YQ==\xc3\xa9", std::nullopt},
      {"AAAA", "\0\0\0"s},
      {"/w==", "\xff"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(base64::decode(c.input), c.bytes) << "input \"" << c.input << "\"";
}

TEST(Base64, EncodesWithPaddingAndRoundTripsEveryShortInput) {
  using namespace std::string_literals;
  EXPECT_EQ(base64::encode(""), "");
  EXPECT_EQ(base64::encode("a"), "YQ==");
  EXPECT_EQ(base64::encode("ab"), "YWI=");
  EXPECT_EQ(base64::encode("abc"), "YWJj");
  EXPECT_EQ(base64::encode("\xfb\xff\xbf\0"s), "+/+/AA==");
  // Every byte in every position of inputs up to three bytes long.
  for (int length = 1; length <= 3; ++length) {
    for (int value = 0; value < 256; ++value) {
      for (int at = 0; at < length; ++at) {
        std::string bytes(static_cast<std::size_t>(length), '\x5a');
        bytes[static_cast<std::size_t>(at)] = static_cast<char>(value);
        const std::string text = base64::encode(bytes);
        ASSERT_EQ(text.size(), 4u);
        ASSERT_EQ(base64::decode(text), bytes) << text;
      }
    }
  }
}

}  // namespace
}  // namespace zv::runtime
