/*
 * Queues answer lines from op_tx and writes them to the session connection. A LineSender puts a
 * line on the shared channel and calls its wake, which runs the writer task inside that same call
 * until the queue is empty or the connection has no room. The wake and a pending writability
 * callback hold the references that keep the task alive, so ending it clears both.
 */
#include "session_writer.h"

#include "operations.h"

namespace zv::executor_ext {
namespace {

base::Status op_tx(runtime::OpCall& call, runtime::arg::Utf8 line) {
  Conn* conn = conn_of(call);
  if (conn == nullptr || !conn->tx.send(std::move(line.value))) return base::Error::other("session closed");
  return {};
}

}  // namespace

std::vector<runtime::OpDecl> writing_ops() { return {guarded_op<op_tx>("op_tx")}; }

LineSender::LineSender(std::shared_ptr<LineChannel> channel) : channel_(std::move(channel)) {
  channel_->senders++;
}

LineSender::~LineSender() {
  if (!channel_) return;
  if (--channel_->senders == 0 && channel_->wake) {
    auto wake = channel_->wake;  // the call may end the task and clear it
    wake();
  }
}

bool LineSender::send(std::string line) {
  if (!channel_->receiver_alive) return false;
  channel_->lines.push_back(std::move(line));
  if (channel_->wake) {
    // Called through a copy, since a failed write ends the task, which clears the channel's wake
    // while it is running.
    auto wake = channel_->wake;
    wake();
  }
  // True means the line was queued, not that it reached the connection.
  return true;
}

struct SessionWriter::Task : std::enable_shared_from_this<SessionWriter::Task> {
  std::shared_ptr<LineChannel> channel;
  std::unique_ptr<pipe::AsyncWrite> write_half;
  std::string current;  // the line being written, with its "\n"
  std::size_t written = 0;
  bool waiting = false;
  bool done = false;

  void run() {
    // While a writability callback is pending, a send only queues its line; the callback takes up
    // the writing.
    if (done || waiting) return;
    for (;;) {
      if (written == current.size()) {
        if (channel->lines.empty()) {
          if (channel->senders == 0) finish();
          return;
        }
        current = std::move(channel->lines.front());
        channel->lines.pop_front();
        current += '\n';
        written = 0;
      }
      // Goes on after a partial write: "ab\n" with 2 bytes taken leaves written at 2, so the next
      // try sends only "\n".
      const pipe::Io io = write_half->try_write(current.data() + written, current.size() - written);
      if (io.kind == pipe::Io::Kind::Done && io.bytes > 0) {
        written += io.bytes;
      } else if (io.kind == pipe::Io::Kind::WouldBlock) {
        waiting = true;
        write_half->when_writable([self = shared_from_this()] {
          self->waiting = false;
          self->run();
        });
        return;
      } else {
        finish();  // a failed write, or one that took nothing
        return;
      }
    }
  }

  void finish() {
    if (done) return;
    done = true;
    channel->receiver_alive = false;
    channel->lines.clear();
    write_half.reset();  // shuts the sending direction down
    channel->wake = nullptr;  // the last reference to the task goes with it
  }
};

bool SessionWriter::finished() const {
  // An expired reference counts as finished, because the task is freed once its wake is gone.
  auto task = task_.lock();
  return !task || task->done;
}

void SessionWriter::abandon() {
  if (auto task = task_.lock()) task->finish();
}

std::shared_ptr<SessionWriter> session_writer(std::shared_ptr<LineChannel> channel,
                                              std::unique_ptr<pipe::AsyncWrite> write_half) {
  auto task = std::make_shared<SessionWriter::Task>();
  task->channel = channel;
  task->write_half = std::move(write_half);
  // Detached: the channel's wake-up keeps the task alive until it ends.
  channel->wake = [task] { task->run(); };
  auto handle = std::make_shared<SessionWriter>();
  handle->task_ = task;
  // Writes lines queued before the wake was set; with no lines and no senders the task ends here.
  task->run();
  return handle;
}

}  // namespace zv::executor_ext
