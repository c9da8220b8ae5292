#include "execute_call.h"

#include <cstdint>

namespace zv::executor_ext {
namespace {

constexpr std::size_t kMaxDigits = 15;  // every such integer is a double as written

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over the line that takes the parts of the plain form and nothing
// else: each read returns false where the line leaves that form.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  // A string without escapes, as its bytes.
  bool plain_string(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out = text_.substr(start, at_++ - start);
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }

  bool integer(double& out) {
    skip_space();
    const std::size_t start = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > kMaxDigits || (digits > 1 && text_[start] == '0')) return false;
    out = static_cast<double>(value);
    return true;
  }

  // A string as UTF-16 units, its escapes undone. Every byte of the text
  // gives at most one unit, so the units are written into room made once
  // (a unit at a time through the string's own growth cost twice the rest
  // of the read).
  bool string(std::u16string& out) {
    if (!take('"')) return false;
    out.resize(text_.size() - at_);
    out_ = out.data();
    const bool read = string_units();
    out.resize(read ? static_cast<std::size_t>(out_ - out.data()) : 0);
    return read;
  }

 private:
  bool string_units() {
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x80) {
        *out_++ = c;
        ++at_;
      } else if (!multibyte()) {
        return false;
      }
    }
    return false;
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool escape() {
    if (at_ + 1 >= text_.size()) return false;
    const char c = text_[at_ + 1];
    at_ += 2;
    switch (c) {
      case '"': *out_++ = u'"'; return true;
      case '\\': *out_++ = u'\\'; return true;
      case '/': *out_++ = u'/'; return true;
      case 'b': *out_++ = u'\b'; return true;
      case 'f': *out_++ = u'\f'; return true;
      case 'n': *out_++ = u'\n'; return true;
      case 'r': *out_++ = u'\r'; return true;
      case 't': *out_++ = u'\t'; return true;
      case 'u': break;
      default: return false;
    }
    if (at_ + 4 > text_.size()) return false;
    char16_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[at_ + i]);
      if (digit < 0) return false;
      unit = static_cast<char16_t>(unit * 16 + digit);
    }
    at_ += 4;
    // A lone surrogate stays one unit, as in the engine's own parse.
    *out_++ = unit;
    return true;
  }

  // One character of two to four bytes; the line is valid UTF-8.
  bool multibyte() {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (at_ + length > text_.size()) return false;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
      code = (code << 6) | (static_cast<unsigned char>(text_[at_ + i]) & 0x3F);
    at_ += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      *out_++ = static_cast<char16_t>(0xD800 + (code >> 10));
      *out_++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      *out_++ = static_cast<char16_t>(code);
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  char16_t* out_ = nullptr;  // the next unit of the string being read
};

enum Field : unsigned { kId = 1, kMethod = 2, kRing = 4, kInput = 8, kBudget = 16, kAll = 31 };

}  // namespace

bool read_execute_call(std::string_view line, ExecuteCall& call) {
  Reader reader(line);
  if (!reader.take('{')) return false;
  unsigned seen = 0;
  do {
    std::string_view key;
    if (!reader.plain_string(key) || !reader.take(':')) return false;
    Field field;
    bool read;
    if (key == "id") {
      field = kId;
      read = reader.integer(call.id);
    } else if (key == "ring") {
      field = kRing;
      read = reader.integer(call.ring);
    } else if (key == "budgetMs") {
      field = kBudget;
      read = reader.integer(call.budget_ms);
    } else if (key == "inputJson") {
      field = kInput;
      read = reader.string(call.input_json);
    } else if (key == "method") {
      field = kMethod;
      std::string_view method;
      read = reader.plain_string(method) && method == "execute";
    } else {
      return false;
    }
    // A key given twice is left to the guest, whose parse keeps the last.
    if (!read || (seen & field) != 0) return false;
    seen |= field;
  } while (reader.take(','));
  return reader.take('}') && reader.at_end() && seen == kAll;
}

}  // namespace zv::executor_ext
