// The realm's own extension: the operations its JavaScript is built on, made
// inside the realm's context when the snapshot is built.
#include "realm_extension.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codecs.h"
#include "error_output.h"
#include "function_cache.h"
#include "module_map.h"
#include "url_parser.h"
#include "zv/base/fd.h"
#include "zv/runtime/op.h"
#include "zv/runtime/runtime.h"

#ifndef ZV_RUNTIME_JS_DIR
#error "ZV_RUNTIME_JS_DIR names the realm's JavaScript folder"
#endif

namespace zv::runtime {

// structuredClone (clone.cc), built without RTTI like the engine.
void Clone(const v8::FunctionCallbackInfo<v8::Value>& info);

namespace {

using v8::ArrayBuffer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::String;
using v8::Value;

}  // namespace

MaybeLocal<ArrayBuffer> new_buffer(OpCall& call, size_t size) {
  Isolate* isolate = call.isolate();
  ArrayBuffer::Allocator* allocator = isolate->GetArrayBufferAllocator();
  void* data = allocator->AllocateUninitialized(size == 0 ? 1 : size);
  if (data == nullptr) {
    call.throw_range_error("Array buffer allocation failed");
    return {};
  }
  std::memset(data, 0, size);
  std::shared_ptr<v8::BackingStore> store = ArrayBuffer::NewBackingStore(
      data, size,
      [](void* bytes, size_t length, void* owner) {
        static_cast<ArrayBuffer::Allocator*>(owner)->Free(bytes, length == 0 ? 1 : length);
      },
      allocator);
  return ArrayBuffer::New(isolate, std::move(store));
}

MaybeLocal<ArrayBuffer> buffer_from(OpCall& call, const uint8_t* data, size_t size) {
  Local<ArrayBuffer> buffer;
  if (!new_buffer(call, size).ToLocal(&buffer)) return {};
  if (size) std::memcpy(buffer->GetBackingStore()->Data(), data, size);
  return buffer;
}

namespace {

// print(text): the realm's console goes to standard error only, within the
// session's budget and without waiting for the host (error_output.h).
void op_print(OpCall& call, arg::Text text) {
  Isolate* isolate = call.isolate();
  ErrorBudget* budget = call.state().try_get<ErrorBudget>();
  if (budget == nullptr) {
    // Outside a session (the snapshot tool) nobody else waits.
    std::string line;
    utf8_into(isolate, text.value, line);
    line.push_back('\n');
    (void)base::write_all(2, line);
    return;
  }
  const std::size_t left = budget->left();
  if (left == 0) return;
  // Room for the newline; a UTF-16 unit takes at most 3 bytes.
  const std::size_t room = std::min(left - 1, static_cast<std::size_t>(text.value->Length()) * 3);
  std::string line(room, '\0');
  int units = 0;
  const int written = text.value->WriteUtf8(isolate, line.data(), static_cast<int>(room), &units,
                                            String::NO_NULL_TERMINATION | String::REPLACE_INVALID_UTF8);
  line.resize(static_cast<std::size_t>(written));
  line.push_back('\n');
  budget->write(std::move(line), units < text.value->Length());
}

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
void op_random_fill(OpCall& call, arg::Bytes bytes) {
  if (!fill_random(bytes.data, bytes.size)) call.throw_error("the system's random generator failed");
}

const EVP_MD* digest_named(OpCall& call, const std::string& name) {
  const EVP_MD* md = name.empty() ? nullptr : EVP_get_digestbyname(name.c_str());
  if (md == nullptr) call.throw_error("Digest method not supported");
  return md;
}

// digest(name, bytes) -> ArrayBuffer.
MaybeLocal<ArrayBuffer> op_digest(OpCall& call, arg::Utf8 name, arg::Bytes data) {
  const EVP_MD* md = digest_named(call, name.value);
  if (md == nullptr) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data, data.size, out, &length, md, nullptr) != 1) {
    call.throw_error("digest failed");
    return {};
  }
  return buffer_from(call, out, length);
}

// hmac(name, key, bytes) -> ArrayBuffer.
MaybeLocal<ArrayBuffer> op_hmac(OpCall& call, arg::Utf8 name, arg::Bytes key, arg::Bytes data) {
  const EVP_MD* md = digest_named(call, name.value);
  if (md == nullptr) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, EVP_MD_get0_name(md), nullptr, key.data, key.size, data.data, data.size,
                out, sizeof out, &length) == nullptr) {
    call.throw_error("hmac failed");
    return {};
  }
  return buffer_from(call, out, length);
}

// hmacChain(name, key, u, t, count): `count` rounds of u = HMAC(key, u),
// t ^= u, in place. PBKDF2 runs in the realm as slices of this, so that a
// kill or the heap limit can stop it between slices.
void op_hmac_chain(OpCall& call, arg::Utf8 name, arg::Bytes key, Local<v8::Uint8Array> u_view,
                   Local<v8::Uint8Array> t_view, double count) {
  const EVP_MD* md = digest_named(call, name.value);
  if (md == nullptr) return;
  const size_t size = static_cast<size_t>(EVP_MD_get_size(md));
  if (u_view->ByteLength() != size || t_view->ByteLength() != size || !(count >= 0 && count <= 1e6)) {
    call.throw_type_error("invalid hmacChain arguments");
    return;
  }
  auto bytes_of = [](Local<v8::Uint8Array> view) {
    return static_cast<uint8_t*>(view->Buffer()->GetBackingStore()->Data()) + view->ByteOffset();
  };
  uint8_t* ub = bytes_of(u_view);
  uint8_t* tb = bytes_of(t_view);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
      OSSL_PARAM_construct_end()};
  bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data, key.size, params) == 1;
  unsigned char next[EVP_MAX_MD_SIZE];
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
  if (!ok) call.throw_error("hmac failed");
}

// hrtime() -> monotonic milliseconds (fractional).
double op_hrtime(OpCall&) { return static_cast<double>(uv_hrtime()) / 1e6; }

void op_enqueue_microtask(OpCall& call, Local<v8::Function> callback) { call.isolate()->EnqueueMicrotask(callback); }

void op_run_microtasks(OpCall& call) { call.isolate()->PerformMicrotaskCheckpoint(); }

// continuationData() -> the engine's continuation data now: what an embedder
// set for the run going on, which the engine hands on only to promise jobs.
Local<Value> op_continuation_data(OpCall& call) { return call.context()->GetContinuationPreservedEmbedderData(); }

// setContinuationData(data): makes `data` the continuation data, as when a
// callback now run was scheduled; the caller puts the previous one back.
void op_set_continuation_data(OpCall& call, Local<Value> data) {
  call.context()->SetContinuationPreservedEmbedderData(data);
}

// armTimer(delay ms, ref): a negative delay disarms; only `false` unrefs.
void op_arm_timer(OpCall& call, Local<Value> delay, Local<Value> ref) {
  if (Runtime* rt = Runtime::from(call.isolate()))
    rt->host().arm_timer(delay->IsNumber() ? delay.As<v8::Number>()->Value() : -1, !ref->IsFalse());
}

// armImmediate(on, ref).
void op_arm_immediate(OpCall& call, Local<Value> on, Local<Value> ref) {
  if (Runtime* rt = Runtime::from(call.isolate())) rt->host().arm_immediate(on->IsTrue(), !ref->IsFalse());
}

// fail(text): ends the realm's loop with an error nobody handled.
void op_fail(OpCall& call, Local<Value> value) {
  String::Utf8Value text(call.isolate(), value);
  if (Runtime* rt = Runtime::from(call.isolate())) rt->fail(*text ? *text : "error");
}

// hasPermission(kind, target): what the realm's host grants; never prompts.
bool op_has_permission(OpCall& call, arg::Utf8 kind, arg::Utf8 target) {
  Runtime* rt = Runtime::from(call.isolate());
  std::optional<Permission> permission = permission_named(kind.value);
  return rt != nullptr && permission && rt->host().permissions().check(*permission, target.value);
}

// nodeEnvironment() -> {process, load(name)} of developer mode's Node
// environment, made on the first call; undefined in safe mode.
MaybeLocal<v8::Object> op_node_environment(OpCall& call) {
  Runtime* rt = Runtime::from(call.isolate());
  if (rt == nullptr) return {};
  MaybeLocal<v8::Object> env = rt->host().node_environment(*rt);
  if (env.IsEmpty()) call.propagate();
  return env;
}

void op_create_worker(OpCall& call) { call.throw_error(kWorkersRefused); }

// What the runtime's module loader answers for require; a failure, or a call
// outside a runtime, is thrown.
template <class T, class Ask>
std::optional<T> ask_loader(OpCall& call, Ask ask) {
  Runtime* rt = Runtime::from(call.isolate());
  if (rt == nullptr) {
    call.throw_error("modules are not available here");
    return std::nullopt;
  }
  base::Result<T> result = ask(rt->module_loader());
  if (!result) {
    throw_module_error(call.isolate(), result.error());
    call.propagate();
    return std::nullopt;
  }
  return std::move(result.value());
}

// readModule(url) -> the file's text, for the realm's require.
std::string op_read_module(OpCall& call, arg::Utf8 url) {
  return ask_loader<std::string>(call, [&](ModuleLoader& loader) { return loader.read(url.value); }).value_or("");
}

// statModule(url) -> "file", "directory" or null, for require's probes.
MaybeLocal<Value> op_stat_module(OpCall& call, arg::Utf8 url) {
  std::optional<FileKind> kind =
      ask_loader<FileKind>(call, [&](ModuleLoader& loader) { return loader.stat(url.value); });
  if (!kind) return {};
  switch (*kind) {
    case FileKind::file: return v8_string(call.isolate(), "file");
    case FileKind::directory: return v8_string(call.isolate(), "directory");
    case FileKind::none: break;
  }
  return v8::Null(call.isolate());
}

// compileFunction(code, url, parameter names) -> function, for CommonJS.
MaybeLocal<v8::Function> op_compile_function(OpCall& call, Local<String> code, Local<String> url,
                                             Local<v8::Object> parameters) {
  Local<v8::Context> context = call.context();
  std::vector<Local<String>> names;
  if (parameters->IsArray()) {
    Local<v8::Array> list = parameters.As<v8::Array>();
    for (uint32_t i = 0; i < list->Length(); ++i) {
      Local<Value> name;
      if (!list->Get(context, i).ToLocal(&name) || !name->IsString()) {
        call.throw_type_error("expected an array of parameter names");
        return {};
      }
      names.push_back(name.As<String>());
    }
  }
  return compile_cached_function(context, code, url, names);
}

}  // namespace

Extension realm_extension() {
  Extension e;
  e.name = "runtime";
  e.ops = {
      {"op_print", op<op_print>()},
      {"op_clone", Clone},
      {"op_random_fill", op<op_random_fill>()},
      {"op_digest", op<op_digest>()},
      {"op_hmac", op<op_hmac>()},
      {"op_hmac_chain", op<op_hmac_chain>()},
      {"op_hrtime", op<op_hrtime>()},
      {"op_enqueue_microtask", op<op_enqueue_microtask>()},
      {"op_run_microtasks", op<op_run_microtasks>()},
      {"op_continuation_data", op<op_continuation_data>()},
      {"op_set_continuation_data", op<op_set_continuation_data>()},
      {"op_arm_timer", op<op_arm_timer>()},
      {"op_arm_immediate", op<op_arm_immediate>()},
      {"op_fail", op<op_fail>()},
      {"op_has_permission", op<op_has_permission>()},
      {"op_read_module", op<op_read_module>()},
      {"op_stat_module", op<op_stat_module>()},
      {"op_compile_function", op<op_compile_function>()},
      {"op_node_environment", op<op_node_environment>()},
      // Workers are never available; an extension's middleware may still
      // swap in its own refusal.
      {"op_create_worker", op<op_create_worker>()},
  };
  for (std::vector<OpDecl> more : {codec_ops(), url_ops()})
    e.ops.insert(e.ops.end(), more.begin(), more.end());
  // Every module of the realm's folder, under "ext:runtime/".
  e.modules = {{"ext:runtime/", ZV_RUNTIME_JS_DIR "/"}};
  e.entry = "ext:runtime/realm.js";
  e.state = [](OpState& state) { state.put(std::make_shared<ErrorBudget>()); };
  return e;
}

std::vector<Extension> with_realm(std::vector<Extension> extensions) {
  extensions.insert(extensions.begin(), realm_extension());
  return extensions;
}

std::vector<OpDecl> all_ops(const std::vector<Extension>& extensions) {
  std::vector<OpDecl> ops;
  for (const Extension& e : extensions)
    for (const OpDecl& op : e.ops) ops.push_back(op);
  for (const Extension& e : extensions)
    if (e.middleware)
      for (OpDecl& op : ops) op = e.middleware(op);
  return ops;
}

Local<v8::Object> make_ops(Local<v8::Context> context, const std::vector<OpDecl>& ops) {
  Isolate* isolate = context->GetIsolate();
  Local<v8::Object> target = v8::Object::New(isolate, v8::Null(isolate), nullptr, nullptr, 0);
  for (const OpDecl& op : ops) {
    Local<v8::FunctionTemplate> t =
        v8::FunctionTemplate::New(isolate, op.callback, Local<Value>(), Local<v8::Signature>(), 0,
                                  v8::ConstructorBehavior::kThrow, v8::SideEffectType::kHasSideEffect, op.fast);
    Local<v8::Function> f = t->GetFunction(context).ToLocalChecked();
    f->SetName(v8_string(isolate, op.name));
    target->Set(context, v8_string(isolate, op.name), f).Check();
  }
  return target;
}

}  // namespace zv::runtime
