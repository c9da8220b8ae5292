// Control commands: the lines the host sends on the control connection and
// what each does to the slots.
#pragma once

#include <string_view>

#include "slots.h"

namespace zv::executor {

// Applies one control line (without its line end) to the slots.
void run_command(SlotTable& slots, std::string_view line);

// Reads lines from `fd` and applies each, until the stream ends, a read fails
// or a line is not UTF-8.
void read_commands(SlotTable& slots, int fd);

}  // namespace zv::executor
