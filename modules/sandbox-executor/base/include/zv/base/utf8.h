// UTF-8 as every native layer checks it: strictly (no overlong forms, no
// surrogates, nothing above U+10FFFF).
#pragma once

#include <string>
#include <string_view>

namespace zv::base {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal invalid part replaced by one U+FFFD; a truncated
// sequence is one part, however many of its bytes are there.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace zv::base
