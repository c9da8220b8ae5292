#include "session_reader.h"

#include "operations.h"
#include "zv/base/utf8.h"
#include "zv/runtime/runtime.h"

namespace zv::executor_ext {
namespace {

using v8::Context;
using v8::Isolate;
using v8::Local;
using v8::Value;
using runtime::ignore;

constexpr std::size_t kReadChunk = 8192;

v8::MaybeLocal<v8::Promise> op_rx(runtime::OpCall& call) {
  Isolate* isolate = call.isolate();
  Local<Context> context = call.context();
  Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return {};
  Conn* conn = conn_of(call);
  if (conn == nullptr) {
    ignore(resolver->Reject(context, v8::Exception::Error(runtime::v8_string(isolate, "session closed: no session"))));
  } else {
    // A handle of its own: the call does not hold the op state while it waits.
    std::shared_ptr<SessionReader> reader = conn->reader;
    reader->read_line(resolver);
  }
  return resolver->GetPromise();
}

}  // namespace

std::vector<runtime::OpDecl> reading_ops() { return {guarded_op<op_rx>("op_rx")}; }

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
    ignore(resolver->Reject(context, v8::Exception::Error(runtime::v8_string(isolate_, read.error().message()))));
    return;
  }
  const std::string* line = &read.value();
  if (!base::is_valid_utf8(*line)) {
    ignore(resolver->Reject(context, v8::Exception::Error(runtime::v8_string(
                                         isolate_, "session closed: stream did not contain valid UTF-8"))));
    return;
  }
  // A line that may be longer than a string can be is left to the text
  // below, which decides whether it fits.
  if (line->size() <= static_cast<std::size_t>(v8::String::kMaxLength) && read_execute_call(*line, call_)) {
    Local<v8::Object> call = execute_call(context, call_);
    if (call.IsEmpty()) {
      ignore(resolver->Reject(context, v8::Exception::RangeError(runtime::v8_string(isolate_, "Invalid string length"))));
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
                           v8::Exception::RangeError(runtime::v8_string(isolate_, "Invalid string length"))));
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

}  // namespace zv::executor_ext
