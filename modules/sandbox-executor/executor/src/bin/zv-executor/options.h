// The command line: option lookup by name, numbers, and the package store path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zv/runtime/mode.h"

namespace v8 {
class StartupData;
}

namespace zv::executor {

// Keeps the process arguments (argument 0 included) for the lookups below.
void set_process_args(std::vector<std::string> args);

// The element after the first element equal to `name`, searching every
// element (values included). Panics "missing <name>" when there is none, and
// when an argument is not valid UTF-8.
std::string arg(std::string_view name);
std::string arg_in(const std::vector<std::string>& args, std::string_view name);

// The option's value parsed as a decimal number; panics naming the parse error.
std::uint64_t number_arg(std::string_view name);

// The canonical --packages folder, or none without the option. Panics
// "--packages must exist: ..." when it does not resolve.
std::optional<std::string> packages_dir();

// What every session of the process is built with.
struct SessionSetup {
  std::string proc;
  std::string socket_path;
  zv::runtime::Mode mode = zv::runtime::Mode::safe;
  std::uint64_t rings = 0;
  std::uint64_t ring_bytes = 0;
  // The startup snapshot every session boots from: the program's own.
  const v8::StartupData* snapshot = nullptr;
};

struct Options {
  std::uint64_t max_threads = 0;
  SessionSetup session;
};

// Reads the required options in order; the first missing or unparsable one
// panics. The snapshot is left to the program.
Options read_options();

}  // namespace zv::executor
