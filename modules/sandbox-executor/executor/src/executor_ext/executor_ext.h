// The zv_executor runtime extension: the guest's only door to the executor.
// Its operations (receive call lines, send answer lines, append records to a
// ring, tell the rings' size and count, name the package folder, set the
// refused dynamic imports of the session and of a run, run a built-in
// library kept out of the snapshot) are declared once, in init(); the guest
// takes them by those names from "ext:core/ops/zv_executor". Also the worker
// refusal, and Conn, the session's operation state, which they find in the
// op state.
#pragma once

#include <uv.h>
#include <v8.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "execute_call.h"
#include "pipe/pipe.h"
#include "ring/ring.h"
#include "zv/base/lines.h"
#include "zv/base/result.h"
#include "zv/runtime/extension.h"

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

// The host's call lines, read through an 8192-byte buffer. Callers are served
// in the order of their calls, and a partial line survives between calls.
// An execute call in the plain form is handed over read (execute_call.h): an
// object without a prototype holding "id", "method", "ring", "inputJson" and
// "budgetMs"; every other line as its text.
class SessionReader {
 public:
  SessionReader(v8::Isolate* isolate, std::unique_ptr<pipe::AsyncRead> read_half);
  ~SessionReader();
  SessionReader(const SessionReader&) = delete;
  SessionReader& operator=(const SessionReader&) = delete;

  // Settles `resolver` with the next line (at once when one is buffered).
  void read_line(v8::Local<v8::Promise::Resolver> resolver);

 private:
  v8::Local<v8::Object> execute_call(v8::Local<v8::Context> context, const ExecuteCall& call);
  v8::Local<v8::Object> call_shape(v8::Local<v8::Context> context, const v8::Local<v8::Value> (&values)[5]);
  void pump(v8::Local<v8::Context> context);
  void wait_readable();
  void on_readable();
  // Settles the first waiter with the line or rejects it with the error.
  void settle(v8::Local<v8::Context> context, const base::Result<std::string>& line);

  v8::Isolate* isolate_;
  std::unique_ptr<pipe::AsyncRead> read_half_;
  base::LineFramer lines_;  // received bytes not yet handed out
  bool ended_ = false;
  bool waiting_ = false;
  bool drained_ = false;  // the last read took less than it asked for
  std::deque<v8::Global<v8::Promise::Resolver>> waiters_;
  ExecuteCall call_;  // its input's buffer is kept for the next call
  std::array<v8::Global<v8::String>, 5> call_keys_;
  v8::Global<v8::Object> call_shape_;  // the first call, copied for the later ones
};

// "node:" specifier -> refusal message, for dynamic imports from scripts: the
// session's latest, for what no run's continuation reaches; a run's own travel
// with its continuations, timers and microtasks (op_refuse_node_imports).
struct RefusedImports {
  std::unordered_map<std::string, std::string> entries;
  // Counts the maps converted into `entries`; the map itself carries its
  // number and the refusals made from it (op_refuse_node_imports).
  std::uint64_t version = 0;
};

// The session's operation state, put into the op state before the guest starts.
struct Conn {
  std::optional<std::string> packages_dir;
  std::shared_ptr<SessionReader> reader;
  LineSender tx;
  std::shared_ptr<ring::Region> region;
  std::shared_ptr<std::atomic<bool>> stop;
  pipe::Fd doorbell;
};

// The extension declaration, made anew for every runtime. Its op state holds
// `refused`, a safe-mode session's refusals, which its module loader reads
// too (none: the session refuses nothing); the connection's Conn comes when
// the session has one.
runtime::Extension init(std::shared_ptr<RefusedImports> refused = nullptr);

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
