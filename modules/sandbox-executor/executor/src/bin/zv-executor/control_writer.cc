/*
 * Builds the line that reports a session's end and writes lines to the shared descriptor. The
 * three writers differ in how they take its lock.
 */
#include "control_writer.h"

namespace zv::executor {

std::string end_line(std::uint64_t slot, std::uint64_t gen, std::string_view reason) {
  std::string line = "ended " + std::to_string(slot) + " " + std::to_string(gen) + " ";
  line.append(reason);
  line += '\n';
  return line;
}

void ControlWriter::write_line(std::string_view line) {
  auto guard = fd_.lock();
  (void)base::write_all(guard->get(), line);
}

void ControlWriter::write_line_ignoring_poison(std::string_view line) {
  auto guard = fd_.lock_ignoring_poison();
  (void)base::write_all(guard->get(), line);
}

bool ControlWriter::try_write_line(std::string_view line) {
  auto guard = fd_.try_lock();
  if (!guard) return false;
  (void)base::write_all((*guard)->get(), line);
  // True means the lock was taken, not that the line arrived: the write's status is dropped.
  return true;
}

}  // namespace zv::executor
