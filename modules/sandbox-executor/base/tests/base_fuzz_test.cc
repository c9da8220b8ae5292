// The UTF-8 check and its replacement against an independent reading of the
// encoding (code points decoded arithmetically), and the line framer fed in
// pieces against the whole input split at once, over a seed corpus and seeded
// random bytes; built with the address and UB sanitizers. An input is its own
// bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "corpus.h"
#include "zv/base/lines.h"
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

// Frames `input` fed in pieces of the sizes in `steps` (cycled) and compares
// with the whole input split at every "\n".
std::string check_lines(std::string_view input, const std::vector<std::size_t>& steps) {
  std::vector<std::string> expected;
  std::string_view rest = input;
  for (std::size_t newline; (newline = rest.find('\n')) != std::string_view::npos;) {
    std::string_view line = rest.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    expected.emplace_back(line);
    rest.remove_prefix(newline + 1);
  }
  LineFramer framer;
  std::vector<std::string> got;
  std::string line;
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    const std::size_t step = steps[i % steps.size()];
    framer.feed(input.substr(at, step));
    at += step;
    while (framer.next_line(line)) got.push_back(line);
  }
  if (got != expected) return "lines differ";
  std::string tail;
  if (framer.take_tail(tail) != !rest.empty() || (!rest.empty() && tail != rest)) return "tail differs";
  return {};
}

std::string check(const std::string& input, const std::vector<std::size_t>& steps) {
  std::string failure = check_utf8(input);
  return failure.empty() ? check_lines(input, steps) : failure;
}

TEST(BaseFuzz, SeedCorpus) {
  const std::vector<fuzz::Seed> corpus = fuzz::read_corpus(ZV_BASE_CORPUS);
  EXPECT_FALSE(corpus.empty());
  for (const fuzz::Seed& seed : corpus) {
    for (std::size_t step = 1; step <= 8; ++step) EXPECT_EQ(check(seed.bytes, {step}), "") << seed.name;
  }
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
    std::vector<std::size_t> steps(1 + random() % 4);
    for (std::size_t& step : steps) step = 1 + random() % 6;
    const std::string failure = check(input, steps);
    ASSERT_EQ(failure, "") << "input " << fuzz::hex(input) << " in steps of "
                           << testing::PrintToString(steps);
  }
}

}  // namespace
}  // namespace zv::base
