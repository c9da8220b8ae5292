// Text rules shared by the command line and the control connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zv/base/result.h"

namespace zv::executor {

// Splits valid UTF-8 at runs of Unicode White_Space characters.
std::vector<std::string_view> split_words(std::string_view text);

// Why a number does not parse.
inline constexpr const char* kEmptyNumber = "empty number";
inline constexpr const char* kInvalidDigit = "invalid digit in number";
inline constexpr const char* kNumberTooLarge = "number too large to fit in 64 bits";

// Decimal: an optional single "+", then ASCII digits only; must fit in 64 bits.
base::Result<std::uint64_t> parse_number(std::string_view text);

}  // namespace zv::executor
