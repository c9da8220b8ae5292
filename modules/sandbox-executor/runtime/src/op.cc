/*
 * Carries values between JavaScript and the C++ operations: each Arg<T>::from reads one argument
 * into a C++ value, and set_result hands a string back. When a from returns false the exception
 * has already been dealt with through the OpCall, either thrown here or passed on with propagate()
 * because the engine threw it. Accepted types differ by argument: some are coerced, some refused.
 */
#include "zv/runtime/op.h"

namespace zv::runtime {

using v8::Local;
using v8::Value;

// The length is passed on, so `text` may hold NULs and needs no terminator. ToLocalChecked ends
// the process if the string cannot be made, so text of unbounded length goes through set_result
// instead.
Local<v8::String> v8_string(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

void utf8_into(v8::Isolate* isolate, Local<v8::String> s, std::string& out) {
  // The sizes agree even for a lone surrogate: it counts as 3 bytes and is written as U+FFFD, also
  // 3 bytes.
  out.resize(static_cast<std::size_t>(s->Utf8Length(isolate)));
  s->WriteUtf8(isolate, out.data(), static_cast<int>(out.size()), nullptr,
               v8::String::REPLACE_INVALID_UTF8 | v8::String::NO_NULL_TERMINATION);
}

// ThrowException only leaves the exception pending; C++ runs on, so the caller must return by
// itself.
void OpCall::throw_error(std::string_view message) {
  failed_ = true;
  isolate()->ThrowException(v8::Exception::Error(v8_string(isolate(), message)));
}

void OpCall::throw_result_error(const base::Error& error) {
  if (error.kind() == base::Error::Kind::wrong_type) return throw_type_error(error.message());
  throw_error(error.message());
}

void OpCall::throw_type_error(std::string_view message) {
  failed_ = true;
  isolate()->ThrowException(v8::Exception::TypeError(v8_string(isolate(), message)));
}

void OpCall::throw_range_error(std::string_view message) {
  failed_ = true;
  isolate()->ThrowException(v8::Exception::RangeError(v8_string(isolate(), message)));
}

bool Arg<std::uint32_t>::from(OpCall& call, Local<Value> v, std::uint32_t& out) {
  if (v->IsNumber()) {
    // Wraps modulo 2^32 instead of refusing: -1 gives 4294967295, 1.9 gives 1, NaN gives 0.
    // FromJust holds because converting a number runs no script.
    out = v->Uint32Value(call.context()).FromJust();
    return true;
  }
  if (v->IsBigInt()) {
    out = static_cast<std::uint32_t>(v.As<v8::BigInt>()->Uint64Value());
    return true;
  }
  call.throw_type_error("expected u32");
  return false;
}

// NaN and the infinities pass, so an operation checks its own range.
bool Arg<double>::from(OpCall& call, Local<Value> v, double& out) {
  if (!v->IsNumber()) {
    call.throw_type_error("expected a number");
    return false;
  }
  out = v.As<v8::Number>()->Value();
  return true;
}

bool Arg<arg::Utf8>::from(OpCall& call, Local<Value> v, arg::Utf8& out) {
  // Anything but a string leaves `out` untouched and still succeeds.
  if (v->IsString()) utf8_into(call.isolate(), v.As<v8::String>(), out.value);
  return true;
}

bool Arg<arg::Text>::from(OpCall& call, Local<Value> v, arg::Text& out) {
  if (v->IsString()) {
    out.value = v.As<v8::String>();
    return true;
  }
  // May run the script's own toString, and throws for a symbol; that exception is already pending.
  if (v->ToString(call.context()).ToLocal(&out.value)) return true;
  call.propagate();
  return false;
}

bool Arg<arg::Bytes>::from(OpCall& call, Local<Value> v, arg::Bytes& out) {
  // Gives zero-length and detached buffers a non-null address; their size is 0, so it is not to be
  // read.
  static std::uint8_t empty = 0;
  if (v->IsArrayBufferView()) {
    auto view = v.As<v8::ArrayBufferView>();
    // Borrowed, not copied: the store's handle is dropped at once, so the pointer must not outlive
    // the buffer.
    auto* base = static_cast<std::uint8_t*>(view->Buffer()->GetBackingStore()->Data());
    out.data = base != nullptr ? base + view->ByteOffset() : &empty;
    out.size = view->ByteLength();
    return true;
  }
  if (v->IsArrayBuffer()) {
    auto store = v.As<v8::ArrayBuffer>()->GetBackingStore();
    out.data = store->Data() != nullptr ? static_cast<std::uint8_t*>(store->Data()) : &empty;
    out.size = store->ByteLength();
    return true;
  }
  call.throw_type_error("expected an ArrayBuffer or a view of one");
  return false;
}

bool Arg<arg::StringMap>::from(OpCall& call, Local<Value> v, arg::StringMap& out) {
  if (!v->IsObject() || v->IsArray() || v->IsFunction()) {
    call.throw_type_error("invalid type: expected a map of strings");
    return false;
  }
  Local<v8::Context> context = call.context();
  Local<v8::Object> object = v.As<v8::Object>();
  Local<v8::Array> keys;
  // Inherited and symbol keys are skipped. Index keys become strings, {1: "a"} giving "1", which
  // the cast of `key` below relies on.
  if (!object
           ->GetOwnPropertyNames(context,
                                 static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                 v8::KeyConversionMode::kConvertToString)
           .ToLocal(&keys)) {
    call.propagate();
    return false;
  }
  for (std::uint32_t i = 0; i < keys->Length(); ++i) {
    Local<Value> key, value;
    // A getter or proxy trap can run here and throw.
    if (!keys->Get(context, i).ToLocal(&key) || !object->Get(context, key).ToLocal(&value)) {
      call.propagate();
      return false;
    }
    std::string name;
    utf8_into(call.isolate(), key.As<v8::String>(), name);
    if (!value->IsString()) {
      call.throw_type_error("invalid type: expected a string for \"" + name + "\"");
      return false;
    }
    // Names that differ only in lone surrogates become the same UTF-8, and the last one wins.
    utf8_into(call.isolate(), value.As<v8::String>(), out.entries[name]);
  }
  return true;
}

namespace detail {

void set_result(OpCall& call, const v8::FunctionCallbackInfo<Value>& info, const std::string& v) {
  Local<v8::String> s;
  // Checked before the cast to int, which could turn a huge size negative.
  if (v.size() <= static_cast<std::size_t>(v8::String::kMaxLength) &&
      v8::String::NewFromUtf8(call.isolate(), v.data(), v8::NewStringType::kNormal, static_cast<int>(v.size()))
          .ToLocal(&s)) {
    info.GetReturnValue().Set(s);
  } else {
    call.throw_range_error("Invalid string length");
  }
}

void set_result(OpCall& call, const v8::FunctionCallbackInfo<Value>& info,
                const std::optional<std::string>& v) {
  // No value becomes null; an empty string stays a string.
  if (!v) {
    info.GetReturnValue().SetNull();
    return;
  }
  set_result(call, info, *v);
}

}  // namespace detail
}  // namespace zv::runtime
