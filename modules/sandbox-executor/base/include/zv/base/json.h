// JSON text for the lines the native layers write by hand.
#pragma once

#include <string>
#include <string_view>

namespace zv::base {

// A JSON string literal, escaped as compact JSON writers do (non-ASCII kept).
std::string json_string(std::string_view text);

}  // namespace zv::base
