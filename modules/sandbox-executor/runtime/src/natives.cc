/*
 * Gives a realm's JavaScript its C++ functions: console output, UTF-8 conversion, random bytes,
 * digests and HMAC, time, microtasks and the environment. A native takes its arguments from the
 * callback info and either sets a return value or leaves an exception pending and returns at once.
 * Byte arguments are borrowed in place through bytes_of, while new result buffers come from
 * new_buffer, so they are charged to the isolate. The tables near the end pair names with
 * callbacks, and make_natives and make_ops turn such lists into objects without a prototype;
 * all_ops first merges the extensions' ops and applies their middleware.
 */
#include "natives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zv/runtime/runtime.h"

// POSIX leaves this declaration to the program. It is a null-terminated array of NAME=value
// strings.
extern char** environ;

namespace zv::runtime {
namespace {

using v8::ArrayBuffer;
using v8::ArrayBufferView;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

// The length is passed on, so the text needs no terminator; Env relies on this for the part before
// the equals sign. ToLocalChecked ends the process if the string cannot be made, so this is for
// short text only.
Local<String> str(Isolate* isolate, std::string_view text) {
  return String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                             static_cast<int>(text.size()))
      .ToLocalChecked();
}

// Bytes of an ArrayBuffer, a view of one, or nothing.
struct Bytes {
  // Borrowed: nothing here keeps the backing store alive, so the pointer must not outlive the
  // JavaScript value it came from.
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Tells an empty buffer from a value that is no buffer at all, since both have size 0.
  bool ok = false;
};

Bytes bytes_of(Local<Value> value) {
  Bytes b;
  if (value->IsArrayBufferView()) {
    auto view = value.As<ArrayBufferView>();
    auto store = view->Buffer()->GetBackingStore();
    // A view may begin inside its buffer: offset 4 and length 8 in a 16-byte buffer give data + 4
    // and size 8.
    b.data = static_cast<const uint8_t*>(store->Data()) + view->ByteOffset();
    b.size = view->ByteLength();
    b.ok = true;
  } else if (value->IsArrayBuffer()) {
    auto store = value.As<ArrayBuffer>()->GetBackingStore();
    b.data = static_cast<const uint8_t*>(store->Data());
    b.size = store->ByteLength();
    b.ok = true;
  }
  // An empty buffer can have no storage. The pointer must still not be null, because EVP_MAC_init
  // reads a null key as "keep the present key", not as a key of length zero.
  if (b.data == nullptr) b.data = reinterpret_cast<const uint8_t*>("");
  return b;
}

// A new buffer through the isolate's allocator, so it counts against the
// isolate's budget. The engine's own ArrayBuffer::New ends the process when
// an allocation fails; this throws a RangeError instead.
v8::MaybeLocal<ArrayBuffer> new_buffer(Isolate* isolate, size_t size) {
  v8::ArrayBuffer::Allocator* allocator = isolate->GetArrayBufferAllocator();
  // An allocator may answer a request for zero bytes with null, which would look like a failure,
  // so at least one byte is asked for.
  void* data = allocator->AllocateUninitialized(size == 0 ? 1 : size);
  if (data == nullptr) {
    isolate->ThrowException(v8::Exception::RangeError(str(isolate, "Array buffer allocation failed")));
    return {};
  }
  // The memory arrives uninitialized, and scripts must not see what it held before.
  std::memset(data, 0, size);
  std::shared_ptr<v8::BackingStore> store = ArrayBuffer::NewBackingStore(
      data, size,
      [](void* bytes, size_t length, void* owner) {
        // Has to hand back the same figure that was allocated, 1 for an empty buffer, or the
        // allocator's count would drift. The allocator is held by raw pointer and must outlive the
        // buffer.
        static_cast<v8::ArrayBuffer::Allocator*>(owner)->Free(bytes, length == 0 ? 1 : length);
      },
      allocator);
  return ArrayBuffer::New(isolate, std::move(store));
}

// Copies the bytes, so callers may pass an array on their own stack.
v8::MaybeLocal<ArrayBuffer> buffer_from(Isolate* isolate, const uint8_t* data, size_t size) {
  Local<ArrayBuffer> buffer;
  if (!new_buffer(isolate, size).ToLocal(&buffer)) return {};
  if (size) std::memcpy(buffer->GetBackingStore()->Data(), data, size);
  return buffer;
}

// A write may take only part: if 4 of 10 bytes go out, the loop goes on at data + 4 with 6 left.
// An interrupted call is repeated; any other error silently drops the rest.
void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// print(text): the realm's console goes to standard error only.
void Print(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  String::Utf8Value text(isolate, info[0]);
  // The text is null when the value cannot be converted, and then a bare newline is printed.
  // Passing the length keeps embedded NUL characters.
  std::string line(*text ? *text : "", text.length());
  line.push_back('\n');
  write_all(2, line.data(), line.size());
}

// encode(string) -> Uint8Array of its UTF-8 (lone surrogates become U+FFFD).
void Encode(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Local<String> s;
  // The conversion can run the script's own toString and throw; that exception is left pending.
  if (!info[0]->ToString(isolate->GetCurrentContext()).ToLocal(&s)) return;
  // Measured first so that the buffer fits exactly. A lone surrogate counts as 3 bytes, the same
  // as the U+FFFD that replaces it. There is no room for a terminator, hence the flag on the
  // write.
  int length = s->Utf8Length(isolate);
  Local<ArrayBuffer> buffer;
  if (!new_buffer(isolate, static_cast<size_t>(length)).ToLocal(&buffer)) return;
  s->WriteUtf8(isolate, static_cast<char*>(buffer->GetBackingStore()->Data()), length, nullptr,
               String::NO_NULL_TERMINATION | String::REPLACE_INVALID_UTF8);
  info.GetReturnValue().Set(v8::Uint8Array::New(buffer, 0, static_cast<size_t>(length)));
}

// encodeInto(string, Uint8Array) -> [read (UTF-16 units), written (bytes)].
void EncodeInto(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  if (!info[0]->IsString() || !info[1]->IsUint8Array()) {
    throw_type_error(isolate, "encodeInto expects a string and a Uint8Array");
    return;
  }
  Local<String> s = info[0].As<String>();
  auto view = info[1].As<v8::Uint8Array>();
  char* out = static_cast<char*>(view->Buffer()->GetBackingStore()->Data()) + view->ByteOffset();
  int read = 0;
  // Only whole characters are written: "a€" into a 3-byte view stores just the "a", as the euro
  // sign needs 3 more bytes, and the result is [1, 1].
  int written = s->WriteUtf8(isolate, out, static_cast<int>(view->ByteLength()), &read,
                             String::NO_NULL_TERMINATION | String::REPLACE_INVALID_UTF8);
  Local<v8::Array> result = v8::Array::New(isolate, 2);
  result->Set(context, 0, v8::Integer::New(isolate, read)).Check();
  result->Set(context, 1, v8::Integer::New(isolate, written)).Check();
  info.GetReturnValue().Set(result);
}

bool valid_utf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) { ++i; continue; }
    size_t len;
    uint32_t cp;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they fall
    // through to the refusal, as does a stray continuation byte. The mask keeps the lead byte's
    // payload bits.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the input is malformed; this also keeps the loop below
    // within the bytes.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 is an overlong 0, ED A0 80 is the
    // surrogate D800, and F4 90 80 80 is 0x110000. Two-byte forms need no test, since C2 already
    // starts at 0x80.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// decode(bytes, fatal) -> string; malformed input becomes U+FFFD or, when
// fatal, a TypeError.
void Decode(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Bytes b = bytes_of(info[0]);
  if (!b.ok) {
    throw_type_error(isolate, "The \"input\" argument must be an ArrayBuffer or ArrayBufferView");
    return;
  }
  // The engine's conversion replaces malformed bytes without reporting them, so the strict check
  // must come first. Only the boolean true asks for it, not other truthy values.
  if (info[1]->IsTrue() && !valid_utf8(b.data, b.size)) {
    throw_type_error(isolate, "The encoded data was not valid for encoding utf-8");
    return;
  }
  // UTF-8 never has fewer bytes than the resulting string has UTF-16 units, so the byte count is a
  // sufficient bound. It also keeps the cast to int below from losing bits.
  if (b.size > static_cast<size_t>(String::kMaxLength)) {
    throw_error(isolate, "Cannot create a string longer than the engine's maximum");
    return;
  }
  Local<String> s;
  if (String::NewFromUtf8(isolate, reinterpret_cast<const char*>(b.data), v8::NewStringType::kNormal,
                          static_cast<int>(b.size))
          .ToLocal(&s))
    info.GetReturnValue().Set(s);
}

// The kernel may deliver fewer bytes than asked or be interrupted, so this loops until all are
// filled. On false, the front of the range may already have been overwritten.
bool fill_random(uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::getrandom(data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// randomFill(view): fills the view's bytes from the kernel's generator.
void RandomFill(const FunctionCallbackInfo<Value>& info) {
  Bytes b = bytes_of(info[0]);
  if (!b.ok) {
    throw_type_error(info.GetIsolate(), "expected an ArrayBuffer or a view of one");
    return;
  }
  if (!fill_random(const_cast<uint8_t*>(b.data), b.size))
    throw_error(info.GetIsolate(), "the system's random generator failed");
}

// Null means an exception is already pending, so callers just return.
const EVP_MD* digest_named(Isolate* isolate, Local<Value> name) {
  String::Utf8Value text(isolate, name);
  const EVP_MD* md = *text ? EVP_get_digestbyname(*text) : nullptr;
  if (md == nullptr) throw_error(isolate, "Digest method not supported");
  return md;
}

// digest(name, bytes) -> ArrayBuffer.
void Digest(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  const EVP_MD* md = digest_named(isolate, info[0]);
  if (md == nullptr) return;
  Bytes data = bytes_of(info[1]);
  // Large enough for any digest; length then says how much was used, for example 32 bytes for
  // SHA-256.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!data.ok || EVP_Digest(data.data, data.size, out, &length, md, nullptr) != 1) {
    throw_error(isolate, "digest failed");
    return;
  }
  Local<ArrayBuffer> result;
  if (buffer_from(isolate, out, length).ToLocal(&result)) info.GetReturnValue().Set(result);
}

// hmac(name, key, bytes) -> ArrayBuffer.
void Hmac(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  const EVP_MD* md = digest_named(isolate, info[0]);
  if (md == nullptr) return;
  Bytes key = bytes_of(info[1]);
  Bytes data = bytes_of(info[2]);
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // The one-shot call returns null on failure. It looks the digest up by name, so the name is
  // taken back from the resolved EVP_MD.
  if (!key.ok || !data.ok ||
      EVP_Q_mac(nullptr, "HMAC", nullptr, EVP_MD_get0_name(md), nullptr, key.data, key.size,
                data.data, data.size, out, sizeof out, &length) == nullptr) {
    throw_error(isolate, "hmac failed");
    return;
  }
  Local<ArrayBuffer> result;
  if (buffer_from(isolate, out, length).ToLocal(&result)) info.GetReturnValue().Set(result);
}

// hmacChain(name, key, u, t, count): `count` rounds of u = HMAC(key, u),
// t ^= u, in place. PBKDF2 runs in the realm as slices of this, so that a
// kill or the heap limit can stop it between slices.
void HmacChain(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  const EVP_MD* md = digest_named(isolate, info[0]);
  if (md == nullptr) return;
  Bytes key = bytes_of(info[1]);
  const size_t size = static_cast<size_t>(EVP_MD_get_size(md));
  double count = info[4]->IsNumber() ? info[4].As<v8::Number>()->Value() : 0;
  // u and t must each be exactly one digest long, because every round reads and writes that many
  // bytes in both. The range test is negated as a whole so that NaN fails it too. The cap bounds
  // the work of a single call.
  if (!key.ok || !info[2]->IsUint8Array() || !info[3]->IsUint8Array() ||
      info[2].As<v8::Uint8Array>()->ByteLength() != size || info[3].As<v8::Uint8Array>()->ByteLength() != size ||
      !(count >= 0 && count <= 1e6)) {
    throw_type_error(isolate, "invalid hmacChain arguments");
    return;
  }
  Bytes u = bytes_of(info[2]);
  Bytes t = bytes_of(info[3]);
  auto* ub = const_cast<uint8_t*>(u.data);
  auto* tb = const_cast<uint8_t*>(t.data);
  // Either step may give null; ok is then false, the loop is skipped, and the free calls at the
  // end accept null.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
      OSSL_PARAM_construct_end()};
  // The key is set up once here and reused by every round.
  bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data, key.size, params) == 1;
  unsigned char next[EVP_MAX_MD_SIZE];
  // With count 2, u becomes HMAC(key, u) twice and t gains both results by XOR. u is left at the
  // last result, so the next slice carries on from there.
  for (double i = 0; ok && i < count; ++i) {
    size_t length = 0;
    // A null key starts a new message under the same key.
    ok = EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 && EVP_MAC_update(ctx, ub, size) == 1 &&
         EVP_MAC_final(ctx, next, &length, sizeof next) == 1 && length == size;
    if (!ok) break;
    for (size_t k = 0; k < size; ++k) {
      ub[k] = next[k];
      tb[k] ^= next[k];
    }
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) throw_error(isolate, "hmac failed");
}

// hrtime() -> monotonic milliseconds (fractional).
void Hrtime(const FunctionCallbackInfo<Value>& info) {
  // uv_hrtime counts nanoseconds from an arbitrary start, so only differences mean anything:
  // 2,500,000 of them are 2.5 ms.
  info.GetReturnValue().Set(static_cast<double>(uv_hrtime()) / 1e6);
}

void EnqueueMicrotask(const FunctionCallbackInfo<Value>& info) {
  if (!info[0]->IsFunction()) {
    throw_type_error(info.GetIsolate(), "The callback must be a function");
    return;
  }
  info.GetIsolate()->EnqueueMicrotask(info[0].As<v8::Function>());
}

// Runs the queue until it is empty, including microtasks added meanwhile.
void RunMicrotasks(const FunctionCallbackInfo<Value>& info) {
  info.GetIsolate()->PerformMicrotaskCheckpoint();
}

// env() -> a copy of the process environment (developer mode only).
void Env(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  Local<Object> env = Object::New(isolate);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Skips entries without an equals sign or with an empty name. The split is at the first one,
    // so A=b=c gives A the value "b=c".
    if (eq == nullptr || eq == *e) continue;
    env->Set(context, str(isolate, std::string_view(*e, static_cast<size_t>(eq - *e))),
             str(isolate, eq + 1))
        .Check();
  }
  info.GetReturnValue().Set(env);
}

// fail(text): ends the realm's loop with an error nobody handled.
void Fail(const FunctionCallbackInfo<Value>& info) {
  Runtime* rt = Runtime::from(info.GetIsolate());
  String::Utf8Value text(info.GetIsolate(), info[0]);
  if (rt != nullptr) rt->fail(*text ? *text : "error");
}

void WorkerRefused(const FunctionCallbackInfo<Value>& info) {
  throw_error(info.GetIsolate(), "Workers are not available in scripts");
}

}  // namespace

// structuredClone (clone.cc), built without RTTI like the engine.
void Clone(const FunctionCallbackInfo<Value>& info);

// Timer natives live with the loop (runtime.cc).
void ArmTimer(const FunctionCallbackInfo<Value>& info);
// Like Clone, these are declared outside the unnamed namespace so that they link to their
// definitions elsewhere.
void ArmImmediate(const FunctionCallbackInfo<Value>& info);

// Throwing only marks the exception as pending; the C++ code runs on, so the caller must return
// itself.
void throw_error(Isolate* isolate, const char* message) {
  isolate->ThrowException(v8::Exception::Error(str(isolate, message)));
}

void throw_type_error(Isolate* isolate, const char* message) {
  isolate->ThrowException(v8::Exception::TypeError(str(isolate, message)));
}

// Built at the first call and kept for the life of the process, so the reference stays valid.
const std::vector<Native>& realm_natives() {
  static const std::vector<Native> natives = {
      {"print", Print},
      {"encode", Encode},
      {"encodeInto", EncodeInto},
      {"decode", Decode},
      {"clone", Clone},
      {"randomFill", RandomFill},
      {"digest", Digest},
      {"hmac", Hmac},
      {"hmacChain", HmacChain},
      {"hrtime", Hrtime},
      {"enqueueMicrotask", EnqueueMicrotask},
      {"runMicrotasks", RunMicrotasks},
      {"armTimer", ArmTimer},
      {"armImmediate", ArmImmediate},
      {"fail", Fail},
  };
  return natives;
}

// A table of its own, so that a realm gets env only when its builder asks for this list too.
const std::vector<Native>& developer_natives() {
  static const std::vector<Native> natives = {{"env", Env}};
  return natives;
}

std::vector<OpDecl> all_ops(const std::vector<Extension>& extensions) {
  std::vector<OpDecl> ops;
  // Workers are never available; an extension's middleware may still swap
  // in its own refusal.
  ops.push_back(OpDecl{"op_create_worker", WorkerRefused, nullptr});
  for (const Extension& e : extensions)
    for (const OpDecl& op : e.ops) ops.push_back(op);
  // A second pass, so that each middleware sees the ops of every extension, including later ones.
  // They nest in list order: with middleware A then B, an op ends as B(A(op)).
  for (const Extension& e : extensions)
    if (e.middleware)
      for (OpDecl& op : ops) op = e.middleware(op);
  return ops;
}

Local<Object> make_natives(Local<Context> context, const std::vector<Native>& natives) {
  Isolate* isolate = context->GetIsolate();
  // With a null prototype, looking up an unknown name gives undefined and not something from
  // Object.prototype.
  Local<Object> target = Object::New(isolate, v8::Null(isolate), nullptr, nullptr, 0);
  for (const Native& n : natives) {
    // kThrow makes calling the function with new a TypeError.
    Local<v8::FunctionTemplate> t = v8::FunctionTemplate::New(
        isolate, n.callback, Local<Value>(), Local<v8::Signature>(), 0,
        v8::ConstructorBehavior::kThrow);
    target->Set(context, str(isolate, n.name), t->GetFunction(context).ToLocalChecked()).Check();
  }
  return target;
}

Local<Object> make_ops(Local<Context> context, const std::vector<OpDecl>& ops) {
  Isolate* isolate = context->GetIsolate();
  Local<Object> target = Object::New(isolate, v8::Null(isolate), nullptr, nullptr, 0);
  // Properties are set by name, so of two ops with the same name the later one wins.
  for (const OpDecl& op : ops) {
    Local<v8::FunctionTemplate> t = v8::FunctionTemplate::New(
        isolate, op.callback, Local<Value>(), Local<v8::Signature>(), 0,
        v8::ConstructorBehavior::kThrow, v8::SideEffectType::kHasSideEffect, op.fast);
    Local<v8::Function> f = t->GetFunction(context).ToLocalChecked();
    // A function from a template without a class name has an empty name; this one shows up in
    // stack traces.
    f->SetName(str(isolate, op.name));
    target->Set(context, str(isolate, op.name), f).Check();
  }
  return target;
}

}  // namespace zv::runtime
