#include "library_code.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "operations.h"
#include "zv/runtime/code_cache.h"

namespace zv::executor_ext {
namespace {

using v8::Isolate;
using v8::Local;
using v8::Value;

constexpr int kParameterCount = 6;

// Library id -> the resource over its embedded text, made at its first run.
struct Texts {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<v8::String::ExternalOneByteStringResource>, std::less<>> by_id;
};

Texts& texts() {
  static Texts* t = new Texts();  // lives as long as the isolates
  return *t;
}

// Library id -> the code cache of its script; the embedded texts never change.
runtime::CodeCacheStore& caches() {
  static auto* c = new runtime::CodeCacheStore(SIZE_MAX);  // lives as long as the isolates
  return *c;
}

// The resource of library `id`; null when not embedded.
v8::String::ExternalOneByteStringResource* library_of(std::string_view id) {
  Texts& t = texts();
  std::lock_guard lock(t.mutex);
  auto found = t.by_id.find(id);
  if (found == t.by_id.end()) {
    std::optional<std::string_view> text = separated_library(id);
    if (!text) return nullptr;
    found = t.by_id.emplace(std::string(id), runtime::lasting_text_resource(*text)).first;
  }
  return found->second.get();
}

// The library's script compiled, from the cache when there is one.
v8::MaybeLocal<v8::Script> compile(Isolate* isolate, Local<v8::Context> context, const std::string& id,
                                   v8::String::ExternalOneByteStringResource* text, const runtime::CodeCacheBytes& cache) {
  Local<v8::String> source_text;
  if (!v8::String::NewExternalOneByte(isolate, text).ToLocal(&source_text)) return {};
  v8::ScriptOrigin origin(isolate, runtime::v8_string(isolate, "ext:zv_executor/libraries/" + id + ".js"));
  if (!cache) {
    v8::ScriptCompiler::Source source(source_text, origin);
    return v8::ScriptCompiler::Compile(context, &source);
  }
  v8::ScriptCompiler::Source source(source_text, origin, runtime::CodeCacheStore::descriptor(cache));
  v8::MaybeLocal<v8::Script> script = v8::ScriptCompiler::Compile(context, &source, v8::ScriptCompiler::kConsumeCodeCache);
  if (source.GetCachedData()->rejected) caches().forget(id, cache);
  return script;
}

}  // namespace

base::Result<v8::MaybeLocal<Value>> op_run_library(runtime::OpCall& call, runtime::arg::Utf8 id,
                                                   Local<v8::Object> args) {
  Isolate* isolate = call.isolate();
  Local<v8::Context> context = call.context();
  if (!args->IsArray() || args.As<v8::Array>()->Length() != kParameterCount)
    return base::Error::wrong_type("expected the six values a library is given");
  v8::String::ExternalOneByteStringResource* text = library_of(id.value);
  if (text == nullptr) return base::Error::other("no built-in library '" + id.value + "' is embedded");
  Local<Value> argv[kParameterCount];
  for (int i = 0; i < kParameterCount; ++i) {
    if (!args->Get(context, i).ToLocal(&argv[i])) {
      call.propagate();
      return v8::MaybeLocal<Value>();
    }
  }
  Local<v8::Script> script;
  Local<Value> factory;
  Local<Value> exports;
  const runtime::CodeCacheBytes cache = caches().find(id.value);
  if (!compile(isolate, context, id.value, text, cache).ToLocal(&script) || !script->Run(context).ToLocal(&factory)) {
    call.propagate();
    return v8::MaybeLocal<Value>();
  }
  if (!factory->IsFunction()) return base::Error::other("the built-in library '" + id.value + "' gave no function");
  if (!factory.As<v8::Function>()->Call(context, v8::Undefined(isolate), kParameterCount, argv).ToLocal(&exports)) {
    call.propagate();
    return v8::MaybeLocal<Value>();
  }
  if (!cache) {
    std::unique_ptr<v8::ScriptCompiler::CachedData> made(v8::ScriptCompiler::CreateCodeCache(script->GetUnboundScript()));
    caches().keep(id.value, made.get());
  }
  return v8::MaybeLocal<Value>(exports);
}

std::vector<runtime::OpDecl> library_ops() { return {guarded_op<op_run_library>("op_run_library")}; }

}  // namespace zv::executor_ext
