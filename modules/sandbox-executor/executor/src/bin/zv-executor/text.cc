/*
 * Splits text into words and reads decimal numbers. split_words() walks the text through decode()
 * and is_white_space() and returns views into the caller's text, which must outlive them;
 * parse_number() works on single bytes.
 */
#include "text.h"

namespace zv::executor {
namespace {

// Decodes one code point of valid UTF-8 at `i`, advancing `i`.
char32_t decode(std::string_view s, std::size_t& i) {
  unsigned char c = s[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // Keeps the payload bits of the lead byte: for C3 A9, extra is 1 and the mask 0x1F, which leaves
  // 3; the loop then makes 3 << 6 | 0x29 = 0xE9.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
  i += extra + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t cp = decode(text, i);
    if (is_white_space(cp)) {
      // No word is open after another space, so runs of spaces give no empty words.
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

base::Result<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return base::Error::other(kEmptyNumber);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return base::Error::other(kInvalidDigit);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return base::Error::other(kInvalidDigit);
    std::uint64_t digit = c - '0';
    // Tested before multiplying, so value never wraps: after 1844674407370955161 a 5 still fits, a
    // 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return base::Error::other(kNumberTooLarge);
    value = value * 10 + digit;
  }
  return value;
}
}  // namespace zv::executor
