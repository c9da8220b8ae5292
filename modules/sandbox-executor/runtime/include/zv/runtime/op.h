// Typed operations: `op<F>()` turns a C++ function
//   R F(OpCall&, A1, A2, ...)
// into an engine callback that converts each argument with the runtime's
// standard conversions (one TypeError text per argument type), calls F only
// when every conversion succeeded, and converts its result back. A
// base::Result (or base::Status) that holds an error is thrown instead: a
// wrong_type error as a TypeError, any other as an Error, with its message.
#pragma once

#include <v8.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "zv/base/result.h"
#include "zv/runtime/extension.h"

namespace zv::runtime {

// What an operation's body gets besides its arguments.
class OpCall {
 public:
  explicit OpCall(const v8::FunctionCallbackInfo<v8::Value>& info) : info_(info) {}

  v8::Isolate* isolate() const { return info_.GetIsolate(); }
  v8::Local<v8::Context> context() const { return isolate()->GetCurrentContext(); }
  OpState& state() const { return op_state(isolate()); }
  const v8::FunctionCallbackInfo<v8::Value>& info() const { return info_; }

  // Throw into the calling JavaScript; the body's return value is then dropped.
  void throw_error(std::string_view message);
  void throw_type_error(std::string_view message);
  void throw_range_error(std::string_view message);
  // The error's message, as a TypeError for a wrong_type error.
  void throw_result_error(const base::Error& error);
  // For a body that let an engine call throw (an empty Maybe): the engine's
  // exception is already pending.
  void propagate() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  const v8::FunctionCallbackInfo<v8::Value>& info_;
  bool failed_ = false;
};

v8::Local<v8::String> v8_string(v8::Isolate* isolate, std::string_view text);

// For engine calls that fail only while the engine terminates, when nothing
// is left to do then.
inline void ignore(v8::Maybe<bool>) {}

// A string's UTF-8 form, lone surrogates replaced by U+FFFD, written into
// `out` (whose capacity is reused).
void utf8_into(v8::Isolate* isolate, v8::Local<v8::String> s, std::string& out);

namespace arg {

// A string taken as its UTF-8 form; any other value is the empty string.
struct Utf8 {
  std::string value;
};

// The value's string conversion (String(value)); an exception the conversion
// throws propagates unchanged.
struct Text {
  v8::Local<v8::String> value;
};

// The bytes of an ArrayBuffer or of a view of one.
struct Bytes {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// An object whose enumerable own string-keyed properties all hold strings.
struct StringMap {
  std::unordered_map<std::string, std::string> entries;
};

}  // namespace arg

// Arg<T>::from converts one argument; on failure it has thrown and returns
// false.
template <class T>
struct Arg;

template <>
struct Arg<v8::Local<v8::Value>> {
  static bool from(OpCall&, v8::Local<v8::Value> v, v8::Local<v8::Value>& out) {
    out = v;
    return true;
  }
};

// Any number or BigInt, truncated to an unsigned 32-bit integer.
template <>
struct Arg<std::uint32_t> {
  static bool from(OpCall& call, v8::Local<v8::Value> v, std::uint32_t& out);
};

template <>
struct Arg<double> {
  static bool from(OpCall& call, v8::Local<v8::Value> v, double& out);
};

template <>
struct Arg<arg::Utf8> {
  static bool from(OpCall& call, v8::Local<v8::Value> v, arg::Utf8& out);
};

template <>
struct Arg<arg::Text> {
  static bool from(OpCall& call, v8::Local<v8::Value> v, arg::Text& out);
};

template <>
struct Arg<arg::Bytes> {
  static bool from(OpCall& call, v8::Local<v8::Value> v, arg::Bytes& out);
};

template <>
struct Arg<arg::StringMap> {
  static bool from(OpCall& call, v8::Local<v8::Value> v, arg::StringMap& out);
};

// A value of one engine type; anything else is a TypeError naming the type.
template <class T>
struct Kind;
template <>
struct Kind<v8::String> {
  static bool is(v8::Local<v8::Value> v) { return v->IsString(); }
  static constexpr const char* expected = "expected a string";
};
template <>
struct Kind<v8::Uint8Array> {
  static bool is(v8::Local<v8::Value> v) { return v->IsUint8Array(); }
  static constexpr const char* expected = "expected a Uint8Array";
};
template <>
struct Kind<v8::Function> {
  static bool is(v8::Local<v8::Value> v) { return v->IsFunction(); }
  static constexpr const char* expected = "expected a function";
};
template <>
struct Kind<v8::Object> {
  static bool is(v8::Local<v8::Value> v) { return v->IsObject(); }
  static constexpr const char* expected = "expected an object";
};

template <class T>
struct Arg<v8::Local<T>> {
  static bool from(OpCall& call, v8::Local<v8::Value> v, v8::Local<T>& out) {
    if (!Kind<T>::is(v)) {
      call.throw_type_error(Kind<T>::expected);
      return false;
    }
    out = v.As<T>();
    return true;
  }
};

// Result conversions.
namespace detail {

inline void set_result(OpCall&, const v8::FunctionCallbackInfo<v8::Value>& info, bool v) {
  info.GetReturnValue().Set(v);
}
inline void set_result(OpCall&, const v8::FunctionCallbackInfo<v8::Value>& info, double v) {
  info.GetReturnValue().Set(v);
}
inline void set_result(OpCall&, const v8::FunctionCallbackInfo<v8::Value>& info, std::int32_t v) {
  info.GetReturnValue().Set(v);
}
inline void set_result(OpCall&, const v8::FunctionCallbackInfo<v8::Value>& info, std::uint32_t v) {
  info.GetReturnValue().Set(v);
}
void set_result(OpCall& call, const v8::FunctionCallbackInfo<v8::Value>& info, const std::string& v);
// Absent is null.
void set_result(OpCall& call, const v8::FunctionCallbackInfo<v8::Value>& info,
                const std::optional<std::string>& v);
template <class T>
void set_result(OpCall&, const v8::FunctionCallbackInfo<v8::Value>& info, v8::Local<T> v) {
  info.GetReturnValue().Set(v);
}
// Empty means the engine's exception is pending.
template <class T>
void set_result(OpCall&, const v8::FunctionCallbackInfo<v8::Value>& info, v8::MaybeLocal<T> v) {
  v8::Local<T> value;
  if (v.ToLocal(&value)) info.GetReturnValue().Set(value);
}

// An error is thrown; a value is converted as the plain type would be.
inline void set_result(OpCall& call, const v8::FunctionCallbackInfo<v8::Value>&, const base::Status& v) {
  if (!v) call.throw_result_error(v.error());
}
template <class T>
void set_result(OpCall& call, const v8::FunctionCallbackInfo<v8::Value>& info, const base::Result<T>& v) {
  if (!v) return call.throw_result_error(v.error());
  set_result(call, info, v.value());
}

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(OpCall&, A...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

template <std::size_t I, class Args>
bool convert_all(OpCall& call, Args& args) {
  if constexpr (I == std::tuple_size_v<Args>) {
    return true;
  } else {
    using T = std::tuple_element_t<I, Args>;
    if (!Arg<T>::from(call, call.info()[static_cast<int>(I)], std::get<I>(args))) return false;
    return convert_all<I + 1>(call, args);
  }
}

template <auto F>
void callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  using S = Signature<decltype(F)>;
  OpCall call(info);
  typename S::Args args;
  if (!convert_all<0>(call, args)) return;
  auto invoke = [&](auto&... a) { return F(call, std::move(a)...); };
  if constexpr (std::is_void_v<typename S::Result>) {
    std::apply(invoke, args);
  } else {
    auto result = std::apply(invoke, args);
    if (!call.failed()) set_result(call, info, result);
  }
}

}  // namespace detail

template <auto F>
constexpr v8::FunctionCallback op() {
  return &detail::callback<F>;
}

// The engine callback made by op<F>(), as a template argument for wrappers
// that take one (a program's own guard around every operation).
template <auto F>
inline constexpr v8::FunctionCallback op_v = &detail::callback<F>;

}  // namespace zv::runtime
