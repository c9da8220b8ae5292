// The command line: option lookup by name, numbers, and the package store path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct Options {
  bool developer = false;
  std::uint64_t max_threads = 0;
  std::string socket_path;
  std::string proc;
  std::uint64_t rings = 0;
  std::uint64_t ring_bytes = 0;
};

// Reads the required options in order; the first missing or unparsable one panics.
Options read_options();

}  // namespace zv::executor
