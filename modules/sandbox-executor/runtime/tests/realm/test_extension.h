// The extension the realm tests boot with.
#pragma once

#include <vector>

#include "zv/runtime/extension.h"

namespace zv::runtime::testing {
std::vector<Extension> test_extensions();
}
