#include "executor_ext.h"

#include <sys/socket.h>

#include <cstring>

#include "panic_report/engine_guard.h"
#include "zv/runtime/runtime.h"

namespace zv::executor_ext {
namespace {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::Value;

constexpr std::size_t kReadChunk = 8192;

Local<v8::String> text(Isolate* isolate, std::string_view s) {
  return v8::String::NewFromUtf8(isolate, s.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(s.size()))
      .ToLocalChecked();
}

void throw_error(Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::Error(text(isolate, message)));
}

void throw_type_error(Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::TypeError(text(isolate, message)));
}

// A settle fails only while the engine terminates; nothing is left to do then.
void ignore(v8::Maybe<bool>) {}

Conn* conn_of(Isolate* isolate) { return runtime::op_state(isolate).try_get<Conn>(); }

// A string's UTF-8 form, lone surrogates replaced by U+FFFD.
void utf8_of(Isolate* isolate, Local<v8::String> s, std::string& out) {
  out.resize(static_cast<std::size_t>(s->Utf8Length(isolate)));
  s->WriteUtf8(isolate, out.data(), static_cast<int>(out.size()), nullptr,
               v8::String::REPLACE_INVALID_UTF8 | v8::String::NO_NULL_TERMINATION);
}

void op_rx(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  info.GetReturnValue().Set(resolver->GetPromise());
  Conn* conn = conn_of(isolate);
  if (conn == nullptr) {
    ignore(resolver->Reject(context, v8::Exception::Error(text(isolate, "session closed: no session"))));
    return;
  }
  // A handle of its own: the call does not hold the op state while it waits.
  std::shared_ptr<SessionReader> reader = conn->reader;
  reader->read_line(resolver);
}

void op_tx(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  std::string line;
  if (info.Length() > 0 && info[0]->IsString()) utf8_of(isolate, info[0].As<v8::String>(), line);
  Conn* conn = conn_of(isolate);
  if (conn == nullptr || !conn->tx.send(std::move(line))) throw_error(isolate, "session closed");
}

void op_emit(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  Local<Value> ring_arg = info[0];
  std::uint32_t index;
  if (ring_arg->IsNumber()) {
    index = ring_arg->Uint32Value(context).FromJust();
  } else if (ring_arg->IsBigInt()) {
    index = static_cast<std::uint32_t>(ring_arg.As<v8::BigInt>()->Uint64Value());
  } else {
    throw_type_error(isolate, "expected u32");
    return;
  }
  Local<v8::String> record_text;
  if (info[1]->IsString()) {
    record_text = info[1].As<v8::String>();
  } else if (!info[1]->ToString(context).ToLocal(&record_text)) {
    return;  // the conversion's exception propagates
  }
  thread_local std::string record;
  utf8_of(isolate, record_text, record);

  Conn* conn = conn_of(isolate);
  if (conn == nullptr) return throw_error(isolate, "session closed");
  if (conn->stop->load()) return throw_error(isolate, ring::kStopped);
  if (index >= conn->region->rings()) return throw_error(isolate, "no such ring");
  const ring::PushResult pushed =
      ring::push(conn->region->ring(index), record, *conn->stop, conn->doorbell.get());
  // The buffer is reused for the next record, but a huge one is not kept.
  if (record.capacity() > (1u << 20)) std::string().swap(record);
  if (pushed.error != nullptr) return throw_error(isolate, pushed.error);
  if (pushed.wake) {
    // Never waits: a full doorbell already holds unread bytes, a closed one
    // has nobody to wake.
    const char wake = 0x01;
    (void)send(conn->doorbell.get(), &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
}

void op_packages_dir(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Conn* conn = conn_of(isolate);
  if (conn == nullptr || !conn->packages_dir) {
    info.GetReturnValue().SetNull();
    return;
  }
  info.GetReturnValue().Set(text(isolate, *conn->packages_dir));
}

void op_refuse_node_imports(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  Local<Value> arg = info[0];
  if (!arg->IsObject() || arg->IsArray() || arg->IsFunction()) {
    return throw_type_error(isolate, "invalid type: expected a map of strings");
  }
  Local<v8::Object> object = arg.As<v8::Object>();
  Local<v8::Array> keys;
  if (!object
           ->GetOwnPropertyNames(context,
                                 static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE |
                                                                 v8::SKIP_SYMBOLS),
                                 v8::KeyConversionMode::kConvertToString)
           .ToLocal(&keys)) {
    return;
  }
  std::unordered_map<std::string, std::string> entries;
  for (std::uint32_t i = 0; i < keys->Length(); ++i) {
    Local<Value> key, value;
    if (!keys->Get(context, i).ToLocal(&key) || !object->Get(context, key).ToLocal(&value)) return;
    std::string name;
    utf8_of(isolate, key.As<v8::String>(), name);
    if (!value->IsString()) {
      return throw_type_error(isolate, "invalid type: expected a string for \"" + name + "\"");
    }
    utf8_of(isolate, value.As<v8::String>(), entries[name]);
  }
  // Only a safe-mode session keeps refusals.
  if (auto* refused = runtime::op_state(isolate).try_get<RefusedImports>()) {
    refused->entries = std::move(entries);
  }
}

void op_worker_refused(const FunctionCallbackInfo<Value>& info) {
  throw_error(info.GetIsolate(), kWorkersRefused);
}

}  // namespace

// ---- the outbound channel ----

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
    auto wake = channel_->wake;
    wake();
  }
  return true;
}

// ---- the session reader ----

SessionReader::SessionReader(Isolate* isolate, std::unique_ptr<pipe::AsyncRead> read_half)
    : isolate_(isolate), read_half_(std::move(read_half)) {}

SessionReader::~SessionReader() {
  // Cancels a pending readiness wait before the globals go.
  read_half_.reset();
  waiters_.clear();
}

void SessionReader::read_line(Local<v8::Promise::Resolver> resolver) {
  waiters_.emplace_back(isolate_, resolver);
  pump(isolate_->GetCurrentContext());
}

void SessionReader::settle(Local<Context> context, const std::string* line,
                           const std::string& error) {
  Local<v8::Promise::Resolver> resolver = waiters_.front().Get(isolate_);
  waiters_.pop_front();
  if (line == nullptr) {
    ignore(resolver->Reject(context, v8::Exception::Error(text(isolate_, error))));
    return;
  }
  if (!ring::is_utf8(line->data(), line->size())) {
    ignore(resolver->Reject(context, v8::Exception::Error(text(
                                        isolate_, "session closed: stream did not contain valid UTF-8"))));
    return;
  }
  Local<v8::String> value;
  if (!v8::String::NewFromUtf8(isolate_, line->data(), v8::NewStringType::kNormal,
                               static_cast<int>(line->size()))
           .ToLocal(&value)) {
    ignore(resolver->Reject(context,
                           v8::Exception::RangeError(text(isolate_, "Invalid string length"))));
    return;
  }
  ignore(resolver->Resolve(context, value));
}

void SessionReader::pump(Local<Context> context) {
  while (!waiters_.empty()) {
    const std::size_t newline = pending_.find('\n', scanned_);
    if (newline != std::string::npos) {
      std::size_t end = newline;
      if (end > 0 && pending_[end - 1] == '\r') --end;
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, newline + 1);
      scanned_ = 0;
      settle(context, &line, {});
      continue;
    }
    scanned_ = pending_.size();
    if (ended_) {
      if (!pending_.empty()) {
        const std::string line = std::move(pending_);
        pending_.clear();
        scanned_ = 0;
        settle(context, &line, {});
      } else {
        settle(context, nullptr, "session closed: end of stream");
      }
      continue;
    }
    if (waiting_) return;
    char chunk[kReadChunk];
    const pipe::Io io = read_half_->try_read(chunk, sizeof chunk);
    switch (io.kind) {
      case pipe::Io::Kind::Done:
        if (io.bytes == 0) ended_ = true;
        pending_.append(chunk, io.bytes);
        break;
      case pipe::Io::Kind::WouldBlock:
        waiting_ = true;
        read_half_->when_readable([this] { on_readable(); });
        return;
      case pipe::Io::Kind::Failed:
        settle(context, nullptr, "session closed: " + pipe::Error::system(io.error).describe());
        break;
    }
  }
}

void SessionReader::on_readable() {
  waiting_ = false;
  runtime::Runtime* rt = runtime::Runtime::from(isolate_);
  if (rt == nullptr) return;
  runtime::CallbackScope scope(*rt);
  pump(scope.context());
}

// ---- the writer task ----

struct SessionWriter::Task : std::enable_shared_from_this<SessionWriter::Task> {
  std::shared_ptr<LineChannel> channel;
  std::unique_ptr<pipe::AsyncWrite> write_half;
  std::string current;  // the line being written, with its "\n"
  std::size_t written = 0;
  bool waiting = false;
  bool done = false;

  void run() {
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
  task->run();
  return handle;
}

runtime::Extension init() {
  runtime::Extension extension;
  extension.name = "zv_executor";
  extension.ops = {
      {"op_rx", &guarded_callback<op_rx>},
      {"op_tx", &guarded_callback<op_tx>},
      {"op_emit", &guarded_callback<op_emit>},
      {"op_packages_dir", &guarded_callback<op_packages_dir>},
      {"op_refuse_node_imports", &guarded_callback<op_refuse_node_imports>},
  };
  extension.middleware = [](runtime::OpDecl op) {
    if (op.name == "op_create_worker") {
      op.callback = &guarded_callback<op_worker_refused>;
      op.fast = nullptr;
    }
    return op;
  };
  return extension;
}

}  // namespace zv::executor_ext
