// Writing lines: the session's answer lines go from its operations through
// a channel to a writer task, which writes them whole, in order, to the
// session connection (op_tx).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "pipe/pipe.h"

namespace zv::executor_ext {

// An unbounded channel of lines between the session's operations and its
// writer task, all on the worker thread.
struct LineChannel {
  std::deque<std::string> lines;
  int senders = 0;
  bool receiver_alive = true;
  std::function<void()> wake;  // set by the receiver
};

class LineSender {
 public:
  explicit LineSender(std::shared_ptr<LineChannel> channel);
  LineSender(LineSender&& other) noexcept = default;
  LineSender& operator=(LineSender&&) = delete;
  LineSender(const LineSender&) = delete;
  ~LineSender();
  // False when the receiver is gone; the line is then dropped.
  bool send(std::string line);

 private:
  std::shared_ptr<LineChannel> channel_;
};

// The writer task of a session: writes each queued line and "\n", in order,
// whole. It ends when the channel has no senders and no lines, or at the first
// failed write; ending drops the receiver (sending then fails) and shuts the
// sending direction down.
class SessionWriter {
 public:
  bool finished() const;
  // Ends the task now, dropping what is still queued.
  void abandon();

 private:
  friend std::shared_ptr<SessionWriter> session_writer(std::shared_ptr<LineChannel>,
                                                       std::unique_ptr<pipe::AsyncWrite>);
  struct Task;
  std::weak_ptr<Task> task_;
};

std::shared_ptr<SessionWriter> session_writer(std::shared_ptr<LineChannel> channel,
                                              std::unique_ptr<pipe::AsyncWrite> write_half);

}  // namespace zv::executor_ext
