/*
 * Compiles function bodies through one process-wide store of V8 code caches. The key is built from
 * the url, the parameter names and the text. On a hit the stored bytes go to V8 to deserialise; on
 * a miss the function is compiled in full and the cache made from it is kept under that key. An
 * entry that V8 rejects is forgotten, so that the next compile of the same key makes a new one.
 */
#include "function_cache.h"

#include <memory>
#include <string>

#include "zv/runtime/code_cache.h"

namespace zv::runtime {
namespace {

// File name, parameters and text -> the code cache of their function.
CodeCacheStore& store() {
  static CodeCacheStore* s = new CodeCacheStore(kFunctionCacheMaxBytes);  // lives as long as the isolates
  return *s;
}

void append_utf8(v8::Isolate* isolate, v8::Local<v8::String> s, std::string& out) {
  v8::String::Utf8Value text(isolate, s);
  if (*text != nullptr) out.append(*text, static_cast<std::size_t>(text.length()));
  // The zero marks where a part ends: url "a" with parameter "bc" and url "ab" with parameter "c"
  // give different keys, where plain joining would give "abc" for both.
  out.push_back('\0');
}

}  // namespace

v8::MaybeLocal<v8::Function> compile_cached_function(v8::Local<v8::Context> context, v8::Local<v8::String> code,
                                                     v8::Local<v8::String> url,
                                                     std::vector<v8::Local<v8::String>>& parameters) {
  v8::Isolate* isolate = context->GetIsolate();
  std::string key;
  append_utf8(isolate, url, key);
  for (v8::Local<v8::String> name : parameters) append_utf8(isolate, name, key);
  append_utf8(isolate, code, key);
  v8::ScriptOrigin origin(isolate, url);
  if (const CodeCacheBytes cached = store().find(key)) {
    v8::ScriptCompiler::Source source(code, origin, CodeCacheStore::descriptor(cached));
    v8::MaybeLocal<v8::Function> function = v8::ScriptCompiler::CompileFunction(
        context, &source, parameters.size(), parameters.data(), 0, nullptr, v8::ScriptCompiler::kConsumeCodeCache);
    // After a rejection V8 compiles from the text instead, so the result is still the right one to
    // return; only the entry has to go.
    if (source.GetCachedData()->rejected) store().forget(key, cached);
    return function;
  }
  v8::ScriptCompiler::Source source(code, origin);
  v8::Local<v8::Function> function;
  if (!v8::ScriptCompiler::CompileFunction(context, &source, parameters.size(), parameters.data()).ToLocal(&function))
    return {};
  std::unique_ptr<v8::ScriptCompiler::CachedData> made(v8::ScriptCompiler::CreateCodeCacheForFunction(function));
  store().keep(std::move(key), made.get());
  return function;
}

}  // namespace zv::runtime
