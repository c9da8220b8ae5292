// Lexical path work, without the file system.
#pragma once

#include <string>
#include <string_view>

namespace zv::base {

// "/a/./b/../c" -> "/a/c": empty and "." segments go, ".." drops the segment
// before it and never climbs above "/". The result is absolute.
std::string normalize_path(std::string_view path);

}  // namespace zv::base
