#include "executor_ext.h"

#include <sys/socket.h>

#include <cstring>

#include "library_code.h"
#include "panic_report/engine_guard.h"
#include "zv/base/utf8.h"
#include "zv/runtime/op.h"
#include "zv/runtime/runtime.h"

#ifndef ZV_EXECUTOR_JS_DIR
#error "ZV_EXECUTOR_JS_DIR names the executor's JavaScript folder"
#endif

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

using runtime::ignore;

Conn* conn_of(runtime::OpCall& call) { return call.state().try_get<Conn>(); }

v8::MaybeLocal<v8::Promise> op_rx(runtime::OpCall& call) {
  Isolate* isolate = call.isolate();
  Local<Context> context = call.context();
  Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return {};
  Conn* conn = conn_of(call);
  if (conn == nullptr) {
    ignore(resolver->Reject(context, v8::Exception::Error(text(isolate, "session closed: no session"))));
  } else {
    // A handle of its own: the call does not hold the op state while it waits.
    std::shared_ptr<SessionReader> reader = conn->reader;
    reader->read_line(resolver);
  }
  return resolver->GetPromise();
}

base::Status op_tx(runtime::OpCall& call, runtime::arg::Utf8 line) {
  Conn* conn = conn_of(call);
  if (conn == nullptr || !conn->tx.send(std::move(line.value))) return base::Error::other("session closed");
  return {};
}

base::Status op_emit(runtime::OpCall& call, std::uint32_t index, runtime::arg::Text record_text) {
  thread_local std::string record;
  runtime::utf8_into(call.isolate(), record_text.value, record);

  Conn* conn = conn_of(call);
  if (conn == nullptr) return base::Error::other("session closed");
  if (conn->stop->load()) return base::Error::other(ring::kStopped);
  if (index >= conn->region->rings()) return base::Error::other("no such ring");
  const base::Result<ring::Pushed> pushed =
      ring::push(conn->region->ring(index), record, *conn->stop, conn->doorbell.get());
  // The buffer is reused for the next record, but a huge one is not kept.
  if (record.capacity() > (1u << 20)) std::string().swap(record);
  if (!pushed) return base::Error::other(pushed.error().message());
  if (pushed.value().wake) {
    // Never waits: a full doorbell already holds unread bytes, a closed one
    // has nobody to wake.
    const char wake = 0x01;
    (void)send(conn->doorbell.get(), &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  return {};
}

std::optional<std::string> op_packages_dir(runtime::OpCall& call) {
  Conn* conn = conn_of(call);
  return conn == nullptr ? std::nullopt : conn->packages_dir;
}

// The data bytes of each ring of the session's region, or null before the
// session has one: the guest checks every part of a record against it before
// it writes the first.
Local<Value> op_ring_bytes(runtime::OpCall& call) {
  Conn* conn = conn_of(call);
  if (conn == nullptr || !conn->region) return v8::Null(call.isolate());
  return v8::Number::New(call.isolate(), static_cast<double>(conn->region->ring_bytes()));
}

// The number of rings of the session's region, or null before the session
// has one: the guest refuses an execute whose ring is none of them before its
// script runs, since op_emit takes its index modulo 2^32.
Local<Value> op_ring_count(runtime::OpCall& call) {
  Conn* conn = conn_of(call);
  if (conn == nullptr || !conn->region) return v8::Null(call.isolate());
  return v8::Number::New(call.isolate(), static_cast<double>(conn->region->rings()));
}

// Where a run's continuation data keeps its package admission: a private
// key, which no script can read.
v8::Local<v8::Private> admission_key(Isolate* isolate) {
  return v8::Private::ForApi(isolate, text(isolate, "zv.run.admission"));
}

// The refusals made from a map, and the version of the session's entries
// they match, kept on the map itself: a safe-mode session hands the same
// frozen map to every execute, and converting it to text and back cost more
// than the rest of the call.
Local<v8::Object> known_refusals(Isolate* isolate, Local<Context> context, const RefusedImports& refused,
                                 Local<Value> given) {
  if (!given->IsObject()) return {};
  Local<v8::Object> map = given.As<v8::Object>();
  Local<Value> version, refusals;
  if (!map->GetPrivate(context, v8::Private::ForApi(isolate, text(isolate, "zv.refusalsVersion"))).ToLocal(&version) ||
      !version->IsNumber() || version.As<v8::Number>()->Value() != static_cast<double>(refused.version) ||
      !map->GetPrivate(context, v8::Private::ForApi(isolate, text(isolate, "zv.refusals"))).ToLocal(&refusals) ||
      !refusals->IsObject())
    return {};
  return refusals.As<v8::Object>();
}

bool keep_refusals(Isolate* isolate, Local<Context> context, const RefusedImports& refused, Local<Value> given,
                   Local<v8::Object> refusals) {
  Local<v8::Object> map = given.As<v8::Object>();
  // Kept, the map must stay as it was converted.
  return map->SetIntegrityLevel(context, v8::IntegrityLevel::kFrozen).IsJust() &&
         map->SetPrivate(context, v8::Private::ForApi(isolate, text(isolate, "zv.refusals")), refusals).IsJust() &&
         map->SetPrivate(context, v8::Private::ForApi(isolate, text(isolate, "zv.refusalsVersion")),
                         v8::Number::New(isolate, static_cast<double>(refused.version)))
             .IsJust();
}

// Replaces the session's refusals with `map`. Given a function `run`, also
// calls it with `map` as the refusals of that run, and a function `admit` as
// its package admission: they are the engine's continuation data while `run`
// runs, so every promise continuation made in it carries them, and a dynamic
// import or a load of the run finds its own while other runs go on beside
// it. A developer-mode session refuses nothing. A kept map is frozen.
v8::MaybeLocal<Value> op_refuse_node_imports(runtime::OpCall& call, Local<Value> given, Local<Value> run,
                                             Local<Value> admit) {
  Isolate* isolate = call.isolate();
  Local<Context> context = call.context();
  auto* refused = call.state().try_get<RefusedImports>();
  Local<v8::Object> refusals;
  if (refused != nullptr) refusals = known_refusals(isolate, context, *refused, given);
  if (refusals.IsEmpty()) {
    runtime::arg::StringMap map;
    if (!runtime::Arg<runtime::arg::StringMap>::from(call, given, map)) return {};
    if (refused != nullptr) {
      // Plain data without a prototype, reachable from no script.
      refusals = v8::Object::New(isolate, v8::Null(isolate), nullptr, nullptr, 0);
      for (const auto& [specifier, refusal] : map.entries)
        if (refusals->CreateDataProperty(context, text(isolate, specifier), text(isolate, refusal)).IsNothing()) {
          call.propagate();
          return {};
        }
      refused->entries = std::move(map.entries);
      refused->version++;
      if (!keep_refusals(isolate, context, *refused, given, refusals)) {
        call.propagate();
        return {};
      }
    }
  }
  if (!run->IsFunction()) return v8::Undefined(isolate);
  Local<Value> previous = context->GetContinuationPreservedEmbedderData();
  if (refused != nullptr) {
    // The run's own record: the kept refusals (its prototype, which lookups
    // reach) and its admission.
    Local<v8::Object> own = v8::Object::New(isolate, refusals, nullptr, nullptr, 0);
    if (admit->IsFunction() && own->SetPrivate(context, admission_key(isolate), admit).IsNothing()) {
      call.propagate();
      return {};
    }
    context->SetContinuationPreservedEmbedderData(own);
  }
  v8::MaybeLocal<Value> result = run.As<v8::Function>()->Call(context, v8::Undefined(isolate), 0, nullptr);
  if (refused != nullptr) context->SetContinuationPreservedEmbedderData(previous);
  if (result.IsEmpty()) call.propagate();
  return result;
}

// The package admission of the run whose continuation is going on, or
// undefined outside any run that has one.
v8::MaybeLocal<Value> op_run_admission(runtime::OpCall& call) {
  Isolate* isolate = call.isolate();
  Local<Context> context = call.context();
  Local<Value> data = context->GetContinuationPreservedEmbedderData();
  if (!data->IsObject()) return v8::Undefined(isolate);
  Local<Value> admit;
  if (!data.As<v8::Object>()->GetPrivate(context, admission_key(isolate)).ToLocal(&admit)) {
    call.propagate();
    return {};
  }
  return admit->IsFunction() ? admit : v8::Undefined(isolate).As<Value>();
}

base::Status op_worker_refused(runtime::OpCall&) { return base::Error::other(runtime::kWorkersRefused); }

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

void SessionReader::settle(Local<Context> context, const base::Result<std::string>& read) {
  Local<v8::Promise::Resolver> resolver = waiters_.front().Get(isolate_);
  waiters_.pop_front();
  if (!read) {
    ignore(resolver->Reject(context, v8::Exception::Error(text(isolate_, read.error().message()))));
    return;
  }
  const std::string* line = &read.value();
  if (!base::is_valid_utf8(*line)) {
    ignore(resolver->Reject(context, v8::Exception::Error(text(
                                        isolate_, "session closed: stream did not contain valid UTF-8"))));
    return;
  }
  // A line that may be longer than a string can be is left to the text
  // below, which decides whether it fits.
  if (line->size() <= static_cast<std::size_t>(v8::String::kMaxLength) && read_execute_call(*line, call_)) {
    Local<v8::Object> call = execute_call(context, call_);
    if (call.IsEmpty()) {
      ignore(resolver->Reject(context, v8::Exception::RangeError(text(isolate_, "Invalid string length"))));
    } else {
      ignore(resolver->Resolve(context, call));
    }
    // A huge input's buffer is not kept.
    if (call_.input_json.capacity() > (1u << 20)) std::u16string().swap(call_.input_json);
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

// The call with the keys and prototype of the guest's own reading. The first
// is made from an empty object, whose prototype change and new keys the engine
// keeps as shared transitions: a call made with its keys and prototype at once
// gets a map of its own, and every read of a call in the guest would miss.
// Later calls are copies of that first shape, kept here where no script
// reaches it, with their own values written over: a copy has the shape at
// once instead of walking six transitions.
namespace {
constexpr const char* kCallKeys[] = {"id", "method", "ring", "inputJson", "budgetMs"};
constexpr std::size_t kMethodKey = 1;
}  // namespace

Local<v8::Object> SessionReader::execute_call(Local<Context> context, const ExecuteCall& call) {
  Local<v8::String> input;
  if (!v8::String::NewFromTwoByte(isolate_, reinterpret_cast<const std::uint16_t*>(call.input_json.data()),
                                  v8::NewStringType::kNormal, static_cast<int>(call.input_json.size()))
           .ToLocal(&input))
    return {};
  const Local<Value> values[] = {
      v8::Number::New(isolate_, call.id),
      Local<Value>(),  // "method": the shape's
      v8::Number::New(isolate_, call.ring),
      input,
      v8::Number::New(isolate_, call.budget_ms),
  };
  if (call_shape_.IsEmpty()) {
    // The kept shape holds no input: a large one would stay for the session.
    // "method" is internalized, as the engine's parse leaves it for the
    // method lookup.
    Local<Value> kept[] = {values[0],
                           v8::String::NewFromUtf8Literal(isolate_, "execute", v8::NewStringType::kInternalized),
                           values[2], v8::String::Empty(isolate_), values[4]};
    Local<v8::Object> shape = call_shape(context, kept);
    if (shape.IsEmpty()) return {};
    call_shape_.Reset(isolate_, shape);
  }
  // The copy holds "method" already; its other own data properties take the
  // call's values (no prototype: a plain store reaches nothing else).
  Local<v8::Object> object = call_shape_.Get(isolate_)->Clone();
  for (std::size_t i = 0; i < call_keys_.size(); ++i) {
    if (i == kMethodKey) continue;
    if (!object->Set(context, call_keys_[i].Get(isolate_), values[i]).FromMaybe(false)) return {};
  }
  return object;
}

Local<v8::Object> SessionReader::call_shape(Local<Context> context, const Local<Value> (&values)[5]) {
  Local<v8::Object> object = v8::Object::New(isolate_);
  if (!object->SetPrototype(context, v8::Null(isolate_)).FromMaybe(false)) return {};
  for (std::size_t i = 0; i < call_keys_.size(); ++i) {
    call_keys_[i].Reset(isolate_, v8::String::NewFromUtf8(isolate_, kCallKeys[i], v8::NewStringType::kInternalized)
                                      .ToLocalChecked());
    if (!object->CreateDataProperty(context, call_keys_[i].Get(isolate_), values[i]).FromMaybe(false)) return {};
  }
  return object;
}

void SessionReader::pump(Local<Context> context) {
  std::string line;
  while (!waiters_.empty()) {
    if (lines_.next_line(line) || (ended_ && lines_.take_tail(line))) {
      settle(context, std::move(line));
      continue;
    }
    if (ended_) {
      settle(context, base::Error::other("session closed: end of stream"));
      continue;
    }
    if (waiting_) return;
    // A short read emptied the socket: another would most likely find
    // nothing, and the readiness wait also reports what came since.
    if (drained_) {
      wait_readable();
      return;
    }
    char chunk[kReadChunk];
    const pipe::Io io = read_half_->try_read(chunk, sizeof chunk);
    switch (io.kind) {
      case pipe::Io::Kind::Done:
        if (io.bytes == 0) ended_ = true;
        drained_ = io.bytes > 0 && io.bytes < sizeof chunk;
        lines_.feed({chunk, io.bytes});
        break;
      case pipe::Io::Kind::WouldBlock:
        wait_readable();
        return;
      case pipe::Io::Kind::Failed:
        settle(context, base::Error::other("session closed: " + base::Error::system(io.error).describe()));
        break;
    }
  }
}

void SessionReader::wait_readable() {
  waiting_ = true;
  read_half_->when_readable([this] { on_readable(); });
}

void SessionReader::on_readable() {
  waiting_ = false;
  drained_ = false;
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

runtime::Extension init(std::shared_ptr<RefusedImports> refused) {
  using runtime::op_v;
  runtime::Extension extension;
  extension.name = "zv_executor";
  extension.deps = {"runtime"};
  extension.ops = {
      {"op_rx", &guarded_callback<op_v<op_rx>>},
      {"op_tx", &guarded_callback<op_v<op_tx>>},
      {"op_emit", &guarded_callback<op_v<op_emit>>},
      {"op_packages_dir", &guarded_callback<op_v<op_packages_dir>>},
      {"op_refuse_node_imports", &guarded_callback<op_v<op_refuse_node_imports>>},
      {"op_run_admission", &guarded_callback<op_v<op_run_admission>>},
      {"op_ring_bytes", &guarded_callback<op_v<op_ring_bytes>>},
      {"op_ring_count", &guarded_callback<op_v<op_ring_count>>},
      {"op_run_library", &guarded_callback<op_v<op_run_library>>},
  };
  // The guest is bundled under its own specifier for the entry module to
  // import; only the entry module and what it imports are evaluated.
  extension.modules = {
      {"ext:zv_executor/transport", ZV_EXECUTOR_JS_DIR "/transport/index.js"},
      {"ext:zv_executor/ops.js", ZV_EXECUTOR_JS_DIR "/transport/ops.js"},
      {"ext:zv_executor/guest.js", ZV_EXECUTOR_JS_DIR "/guest/index.js"},
      {"ext:zv_executor/libraries.js", ZV_EXECUTOR_LIBRARIES},
  };
  extension.entry = "ext:zv_executor/transport";
  extension.state = [refused = std::move(refused)](runtime::OpState& state) {
    // Exiting only throws in the realm: the runtime's exit-code state goes.
    (void)state.take<runtime::ExitCode>();
    if (refused) state.put(refused);
  };
  extension.middleware = [](runtime::OpDecl op) {
    if (op.name == "op_create_worker") {
      op.callback = &guarded_callback<op_v<op_worker_refused>>;
      op.fast = nullptr;
    }
    return op;
  };
  return extension;
}

}  // namespace zv::executor_ext
