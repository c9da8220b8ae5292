/*
 * Renders errors as text, looking up the errno's wording on demand.
 */
#include "zv/base/result.h"

#include <cstring>

namespace zv::base {

std::string Error::message() const {
  if (!is_system()) return text_;
  char buf[256];
  // The returned pointer need not be buf.
  return strerror_r(code_, buf, sizeof buf);
}

std::string Error::describe() const {
  if (!is_system()) return text_;
  return message() + " (os error " + std::to_string(code_) + ")";
}

}  // namespace zv::base
