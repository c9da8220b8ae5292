#include "zv/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace zv::base {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The sequence that starts at the non-ASCII byte s[0], `size` bytes being
// left: its length when well formed, else the length of its maximal invalid
// part (at least 1).
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence sequence_at(const unsigned char* s, std::size_t size) {
  const unsigned char c = s[0];
  std::size_t n = 0;                   // length the lead byte announces; 0: not a lead byte
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  }
  std::size_t k = 1;  // bytes of the sequence that are well formed so far
  while (k < n && k < size) {
    const unsigned char b = s[k];
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    ++k;
  }
  return {k, k == n};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // ASCII runs, eight bytes at a time: records and lines are mostly ASCII.
    while (i + 8 <= size) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + i, 8);
      if (chunk & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= size) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = sequence_at(s + i, size - i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (s[i] < 0x80) {
      out += bytes[i++];
      continue;
    }
    const Sequence seq = sequence_at(s + i, bytes.size() - i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out += kReplacement;
    }
    i += seq.length;
  }
  return out;
}

}  // namespace zv::base
