// The UTF-8 check and its replacement against an independent reading of the
// encoding (code points decoded arithmetically), over a seed corpus and seeded
// random bytes; built with the address and UB sanitizers. An input is its own
// bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "corpus.h"
#include "zv/base/utf8.h"

namespace zv::base {
namespace {

// True when `s` is exactly one well-formed sequence.
bool one_code_point(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t n;
  char32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    n = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, cp = lead & 0x07;
  } else {
    return false;
  }
  if (s.size() != n) return false;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = cp << 6 | (b & 0x3F);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= kMin[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// True when some well-formed sequence starts with `prefix` (two bytes or
// more). Past the second byte only the continuation form is restricted, so
// 0x80 can fill the rest.
bool starts_a_sequence(std::string_view prefix) {
  for (std::size_t n = prefix.size() + 1; n <= 4; ++n) {
    std::string candidate(prefix);
    candidate.resize(n, '\x80');
    if (one_code_point(candidate)) return true;
  }
  return false;
}

// The replacement, read straight from the definition of a maximal invalid part.
std::string reference_replacement(std::string_view s, bool& valid) {
  std::string out;
  valid = true;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    std::size_t whole = 0;
    for (std::size_t n = 2; n <= 4 && i + n <= s.size(); ++n) {
      if (one_code_point(s.substr(i, n))) whole = n;
    }
    if (whole != 0) {
      out.append(s.substr(i, whole));
      i += whole;
      continue;
    }
    valid = false;
    std::size_t part = 1;
    for (std::size_t m = 2; m <= 3 && i + m <= s.size(); ++m) {
      if (starts_a_sequence(s.substr(i, m))) part = m;
    }
    out += "\xEF\xBF\xBD";
    i += part;
  }
  return out;
}

std::string check_utf8(const std::string& input) {
  bool valid;
  const std::string expected = reference_replacement(input, valid);
  if (is_valid_utf8(input) != valid) return valid ? "valid input refused" : "invalid input accepted";
  const std::string replaced = replace_invalid_utf8(input);
  if (replaced != expected) return "replacement differs";
  if (!is_valid_utf8(replaced)) return "replacement is not valid";
  return {};
}

TEST(BaseFuzz, SeedCorpus) {
  const std::vector<fuzz::Seed> corpus = fuzz::read_corpus(ZV_BASE_CORPUS);
  EXPECT_FALSE(corpus.empty());
  for (const fuzz::Seed& seed : corpus) EXPECT_EQ(check_utf8(seed.bytes), "") << seed.name;
}

// Bytes drawn mostly from the boundaries of the encoding's ranges.
std::string generate(std::mt19937_64& random) {
  static const unsigned char kEdges[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                         0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                         0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF,
                                         '\r', '\n'};
  std::string s(random() % 40, '\0');
  for (char& c : s) {
    c = static_cast<char>(random() % 4 == 0 ? random() : kEdges[random() % sizeof kEdges]);
  }
  return s;
}

TEST(BaseFuzz, SeededRandomBytes) {
  std::mt19937_64 random(20261218);
  for (int i = 0; i < 100000; ++i) {
    const std::string input = generate(random);
    const std::string failure = check_utf8(input);
    ASSERT_EQ(failure, "") << "input " << fuzz::hex(input);
  }
}

}  // namespace
}  // namespace zv::base
