// The realm's text codecs: UTF-8 and Base64 in C++ (codecs.cc).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zv/runtime/extension.h"

namespace zv::runtime {

namespace base64 {

// Forgiving Base64 as atob reads it: ASCII white space is skipped, one or two
// final "=" are allowed when they make a multiple of four, leftover bits are
// dropped. Empty when the text is not Base64.
std::optional<std::string> decode(std::string_view text);

// Base64 with "=" padding.
std::string encode(std::string_view bytes);

}  // namespace base64

// op_encode, op_encode_into, op_decode, op_base64_decode, op_base64_encode,
// op_atob, op_btoa.
std::vector<OpDecl> codec_ops();

}  // namespace zv::runtime
