#include "control.h"

#include "commands.h"
#include "worker.h"

namespace zv::executor {

void control_loop(ControlSetup setup, base::Fd connection) {
  auto slots = std::make_shared<SlotTable>(setup.slot_count);
  for (std::uint64_t i = 0; i < setup.slot_count; ++i) {
    start_worker(WorkerContext{i, setup.session, slots, setup.control});
  }
  read_commands(*slots, connection.get());
  // The reading side closes with `connection`; the workers keep their share of the table.
}

}  // namespace zv::executor
