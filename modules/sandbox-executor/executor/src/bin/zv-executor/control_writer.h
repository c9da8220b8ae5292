// The control connection's writing side, shared by the main thread and every
// worker: each line is written whole while the lock is held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync.h"
#include "zv/base/fd.h"

namespace zv::executor {

// "ended <slot> <gen> <reason>\n": how a session's end is reported.
std::string end_line(std::uint64_t slot, std::uint64_t gen, std::string_view reason);

class ControlWriter {
 public:
  explicit ControlWriter(base::Fd fd) : fd_(std::move(fd)) {}

  // A poisoned lock is a panic of the caller. Write errors are ignored.
  void write_line(std::string_view line);
  // Writes even when the lock is poisoned (the worker's panic path).
  void write_line_ignoring_poison(std::string_view line);
  // Writes only when the lock is free right now and not poisoned.
  bool try_write_line(std::string_view line);

 private:
  Poisonable<base::Fd> fd_;
};

}  // namespace zv::executor
