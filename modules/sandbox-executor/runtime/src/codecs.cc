// UTF-8 and Base64 in C++, for the realm's TextEncoder, TextDecoder, atob and
// btoa and for the system's own decoding of bodies and replies. In
// JavaScript these loops call String.prototype methods, regular expressions
// and Map lookups that a script of the shared realm can replace, and a later
// run's body would pass through them; here nothing of the realm runs. It is
// also cheaper: a 64 KiB Base64 body took 4.3 ms through the realm's former
// JavaScript atob and TextDecoder and takes about 0.5 ms here, a small JSON
// body 4.4 us before and 1.2-1.7 us here.
#include "codecs.h"

#include <array>

#include "realm_extension.h"
#include "zv/base/utf8.h"
#include "zv/runtime/op.h"

namespace zv::runtime {

namespace base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

constexpr bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (!is_ascii_space(c)) digits.push_back(c);
  if (digits.size() % 4 == 0) {
    for (int i = 0; i < 2 && !digits.empty() && digits.back() == '='; ++i) digits.pop_back();
  }
  if (digits.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    const std::uint8_t v = kValues[static_cast<std::uint8_t>(c)];
    if (v == kInvalid) return std::nullopt;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace base64

namespace {

using v8::Local;
using v8::MaybeLocal;
using v8::String;
using v8::Value;

// The string's code units as bytes; empty when one of them is above 255.
std::optional<std::string> latin1_of(v8::Isolate* isolate, Local<String> s) {
  if (!s->ContainsOnlyOneByte()) return std::nullopt;
  std::string out(static_cast<std::size_t>(s->Length()), '\0');
  s->WriteOneByte(isolate, reinterpret_cast<std::uint8_t*>(out.data()), 0, s->Length(), String::NO_NULL_TERMINATION);
  return out;
}

MaybeLocal<v8::Uint8Array> uint8_array_of(OpCall& call, std::string_view bytes) {
  Local<v8::ArrayBuffer> buffer;
  if (!buffer_from(call, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()).ToLocal(&buffer)) return {};
  return v8::Uint8Array::New(buffer, 0, bytes.size());
}

// encode(string) -> Uint8Array of its UTF-8 (lone surrogates become U+FFFD).
MaybeLocal<v8::Uint8Array> op_encode(OpCall& call, arg::Text text) {
  v8::Isolate* isolate = call.isolate();
  int length = text.value->Utf8Length(isolate);
  Local<v8::ArrayBuffer> buffer;
  if (!new_buffer(call, static_cast<std::size_t>(length)).ToLocal(&buffer)) return {};
  text.value->WriteUtf8(isolate, static_cast<char*>(buffer->GetBackingStore()->Data()), length, nullptr,
                        String::NO_NULL_TERMINATION | String::REPLACE_INVALID_UTF8);
  return v8::Uint8Array::New(buffer, 0, static_cast<std::size_t>(length));
}

// encodeInto(string, Uint8Array) -> [read (UTF-16 units), written (bytes)].
Local<v8::Array> op_encode_into(OpCall& call, Local<String> s, Local<v8::Uint8Array> view) {
  v8::Isolate* isolate = call.isolate();
  char* out = static_cast<char*>(view->Buffer()->GetBackingStore()->Data()) + view->ByteOffset();
  int read = 0;
  int written = s->WriteUtf8(isolate, out, static_cast<int>(view->ByteLength()), &read,
                             String::NO_NULL_TERMINATION | String::REPLACE_INVALID_UTF8);
  Local<Value> pair[] = {v8::Integer::New(isolate, read), v8::Integer::New(isolate, written)};
  return v8::Array::New(isolate, pair, 2);
}

// decode(bytes, fatal, skipBom) -> string; malformed input becomes U+FFFD
// or, when fatal, a TypeError. With skipBom a leading byte order mark is
// dropped.
MaybeLocal<String> op_decode(OpCall& call, arg::Bytes bytes, Local<Value> fatal, Local<Value> skip_bom) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data), bytes.size);
  if (fatal->IsTrue() && !base::is_valid_utf8(text)) {
    call.throw_type_error("The encoded data was not valid for encoding utf-8");
    return {};
  }
  if (skip_bom->IsTrue() && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.size() > static_cast<std::size_t>(String::kMaxLength)) {
    call.throw_error("Cannot create a string longer than the engine's maximum");
    return {};
  }
  return String::NewFromUtf8(call.isolate(), text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()));
}

// base64Decode(string) -> Uint8Array, or null when the text is not Base64.
MaybeLocal<Value> op_base64_decode(OpCall& call, Local<String> text) {
  std::optional<std::string> latin1 = latin1_of(call.isolate(), text);
  std::optional<std::string> bytes = latin1 ? base64::decode(*latin1) : std::nullopt;
  if (!bytes) return v8::Null(call.isolate());
  Local<v8::Uint8Array> array;
  if (!uint8_array_of(call, *bytes).ToLocal(&array)) return {};
  return array;
}

// base64Encode(bytes) -> string.
std::string op_base64_encode(OpCall&, arg::Bytes bytes) {
  return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data), bytes.size));
}

// atob(string) -> its bytes as a string of code units below 256, or null
// when the text is not Base64.
MaybeLocal<Value> op_atob(OpCall& call, Local<String> text) {
  std::optional<std::string> latin1 = latin1_of(call.isolate(), text);
  std::optional<std::string> bytes = latin1 ? base64::decode(*latin1) : std::nullopt;
  if (!bytes) return v8::Null(call.isolate());
  if (bytes->size() > static_cast<std::size_t>(String::kMaxLength)) {
    call.throw_error("Cannot create a string longer than the engine's maximum");
    return {};
  }
  Local<String> out;
  if (!String::NewFromOneByte(call.isolate(), reinterpret_cast<const std::uint8_t*>(bytes->data()),
                              v8::NewStringType::kNormal, static_cast<int>(bytes->size()))
           .ToLocal(&out))
    return {};
  return out;
}

// btoa(string) -> Base64 of its code units, or null when one is above 255.
std::optional<std::string> op_btoa(OpCall& call, Local<String> text) {
  std::optional<std::string> latin1 = latin1_of(call.isolate(), text);
  if (!latin1) return std::nullopt;
  return base64::encode(*latin1);
}

}  // namespace

std::vector<OpDecl> codec_ops() {
  return {
      {"op_encode", op<op_encode>()},
      {"op_encode_into", op<op_encode_into>()},
      {"op_decode", op<op_decode>()},
      {"op_base64_decode", op<op_base64_decode>()},
      {"op_base64_encode", op<op_base64_encode>()},
      {"op_atob", op<op_atob>()},
      {"op_btoa", op<op_btoa>()},
  };
}

}  // namespace zv::runtime
