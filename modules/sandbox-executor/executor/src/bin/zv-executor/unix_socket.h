// Blocking Unix-domain stream connections, as the control connection uses them.
#pragma once

#include <string>
#include <string_view>

#include "zv/base/fd.h"
#include "zv/base/result.h"

namespace zv::executor {

// Empty when `path` can form a Unix-domain socket address, else why not.
std::string socket_path_problem(std::string_view path);

// One connection attempt (close-on-exec, blocking).
base::Result<base::Fd> connect_unix(const std::string& path);

}  // namespace zv::executor
