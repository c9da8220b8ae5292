// The control loop: builds the slot table, starts the workers and obeys the
// host's commands until the control connection ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commands.h"
#include "control_writer.h"
#include "options.h"
#include "slots.h"
#include "zv/base/fd.h"

namespace zv::executor {

struct ControlSetup {
  std::uint64_t slot_count = 0;
  std::shared_ptr<ControlWriter> control;
  SessionSetup session;
};

// Returns when the connection ends (closed, a read error, or a line that is
// not UTF-8). Panics when a worker cannot start, when the slot table cannot be
// sized, or on a poisoned slot lock.
void control_loop(ControlSetup setup, base::Fd connection);

}  // namespace zv::executor
