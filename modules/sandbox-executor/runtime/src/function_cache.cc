#include "function_cache.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zv::runtime {
namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Cache {
  std::mutex mutex;
  // File name, parameters and text -> the code cache of their function.
  std::unordered_map<std::string, Bytes> entries;
  std::size_t bytes = 0;
};

Cache& cache() {
  static Cache* c = new Cache();  // lives as long as the isolates
  return *c;
}

void append_utf8(v8::Isolate* isolate, v8::Local<v8::String> s, std::string& out) {
  v8::String::Utf8Value text(isolate, s);
  if (*text != nullptr) out.append(*text, static_cast<std::size_t>(text.length()));
  out.push_back('\0');
}

Bytes find(const std::string& key) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = c.entries.find(key);
  return found == c.entries.end() ? nullptr : found->second;
}

void keep(std::string key, Bytes bytes) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  const std::size_t size = key.size() + bytes->size();
  if (c.bytes + size > kFunctionCacheMaxBytes) return;
  if (c.entries.emplace(std::move(key), std::move(bytes)).second) c.bytes += size;
}

void forget(const std::string& key, const Bytes& rejected) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = c.entries.find(key);
  if (found == c.entries.end() || found->second != rejected) return;
  c.bytes -= key.size() + found->second->size();
  c.entries.erase(found);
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
  const Bytes cached = find(key);
  if (cached) {
    // The source owns the descriptor, never the bytes, which `cached` keeps.
    v8::ScriptCompiler::Source source(code, origin,
                                      new v8::ScriptCompiler::CachedData(cached->data(), static_cast<int>(cached->size())));
    v8::MaybeLocal<v8::Function> function = v8::ScriptCompiler::CompileFunction(
        context, &source, parameters.size(), parameters.data(), 0, nullptr, v8::ScriptCompiler::kConsumeCodeCache);
    if (source.GetCachedData()->rejected) forget(key, cached);
    return function;
  }
  v8::ScriptCompiler::Source source(code, origin);
  v8::Local<v8::Function> function;
  if (!v8::ScriptCompiler::CompileFunction(context, &source, parameters.size(), parameters.data()).ToLocal(&function))
    return {};
  std::unique_ptr<v8::ScriptCompiler::CachedData> made(v8::ScriptCompiler::CreateCodeCacheForFunction(function));
  if (made && made->length > 0)
    keep(std::move(key), std::make_shared<const std::vector<uint8_t>>(made->data, made->data + made->length));
  return function;
}

}  // namespace zv::runtime
