// The WHATWG URL parse of the system's own work (url_parser.cc).
#pragma once

#include <vector>

#include "zv/runtime/extension.h"

namespace zv::runtime {

// op_parse_url.
std::vector<OpDecl> url_ops();

}  // namespace zv::runtime
