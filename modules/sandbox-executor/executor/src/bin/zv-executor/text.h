// Text rules shared by the command line and the control connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::executor {

// Splits valid UTF-8 at runs of Unicode White_Space characters.
std::vector<std::string_view> split_words(std::string_view text);

enum class NumberError { empty, invalid_digit, too_large };
struct ParsedNumber {
  std::uint64_t value = 0;
  bool ok = false;
  NumberError error = NumberError::empty;
};

// Decimal: an optional single "+", then ASCII digits only; must fit in 64 bits.
ParsedNumber parse_number(std::string_view text);
const char* describe(NumberError error);

}  // namespace zv::executor
