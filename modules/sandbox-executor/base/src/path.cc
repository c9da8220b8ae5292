/*
 * Resolves a path as text, using a stack of segments that is joined again at the end.
 */
#include "zv/base/path.h"

#include <vector>

namespace zv::base {

std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With an empty stack ".." has no effect: "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  // Nothing left, as for "a/..", means the root.
  return out.empty() ? "/" : out;
}

}  // namespace zv::base
