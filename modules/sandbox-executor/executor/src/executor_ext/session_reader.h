// Reading calls: the host's call lines from the session connection, handed
// to the guest one a promise (op_rx).
#pragma once

#include <v8.h>

#include <array>
#include <deque>
#include <memory>
#include <string>

#include "execute_call.h"
#include "pipe/pipe.h"
#include "zv/base/lines.h"
#include "zv/base/result.h"

namespace zv::executor_ext {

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

}  // namespace zv::executor_ext
