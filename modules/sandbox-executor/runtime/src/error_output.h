// The realm's standard error. A host that stops reading the executor's
// standard error would stop a session's thread inside write(2), where a
// "kill" cannot reach it; and a script that prints without end would fill the
// host's log. So a session writes only a small budget there (then one line
// saying that the rest is dropped) and never waits: its lines go into one
// bounded queue of the process, which a thread of its own writes out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::runtime {

// What one runtime may still write; kept in its op state.
class ErrorBudget {
 public:
  static constexpr std::size_t kSessionBytes = 16 * 1024;
  static constexpr std::string_view kDroppedLine = "(zv) this session's further standard error output is dropped\n";

  explicit ErrorBudget(std::size_t bytes = kSessionBytes) : left_(bytes) {}

  // Bytes a line may still use; 0 once the budget is spent.
  std::size_t left() const { return spent_ ? 0 : left_; }
  // Queues `line` (its newline included), which fits left(); `cut` when the
  // text did not fit whole: the line saying that the rest is dropped follows.
  void write(std::string line, bool cut);
  // A line that did not fit at all.
  void drop();

 private:
  std::size_t left_;
  bool spent_ = false;
};

// Queues bytes for standard error without waiting; false when the process's
// queue is full and they were dropped.
bool queue_error_output(std::string bytes);

}  // namespace zv::runtime
