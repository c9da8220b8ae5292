#include "library_code.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::executor_ext {
namespace {

using v8::Isolate;
using v8::Local;
using v8::Value;

constexpr int kParameterCount = 6;

// The embedded text for every isolate; the engine never frees it.
class EmbeddedScript final : public v8::String::ExternalOneByteStringResource {
 public:
  explicit EmbeddedScript(std::string_view text) : text_(text) {}
  const char* data() const override { return text_.data(); }
  std::size_t length() const override { return text_.size(); }
  void Dispose() override {}

 private:
  std::string_view text_;
};

using CodeCache = std::shared_ptr<const std::vector<uint8_t>>;

struct Library {
  std::unique_ptr<EmbeddedScript> text;
  CodeCache cache;
};

struct Libraries {
  std::mutex mutex;
  std::map<std::string, Library, std::less<>> by_id;
};

Libraries& libraries() {
  static Libraries* l = new Libraries();  // lives as long as the isolates
  return *l;
}

// The resource of library `id` and its cache so far; null when not embedded.
EmbeddedScript* library_of(std::string_view id, CodeCache& cache) {
  Libraries& l = libraries();
  std::lock_guard lock(l.mutex);
  auto found = l.by_id.find(id);
  if (found == l.by_id.end()) {
    std::optional<std::string_view> text = separated_library(id);
    if (!text) return nullptr;
    found = l.by_id.emplace(std::string(id), Library{std::make_unique<EmbeddedScript>(*text), nullptr}).first;
  }
  cache = found->second.cache;
  return found->second.text.get();
}

void keep_cache(std::string_view id, CodeCache cache) {
  Libraries& l = libraries();
  std::lock_guard lock(l.mutex);
  auto found = l.by_id.find(id);
  if (found != l.by_id.end() && !found->second.cache) found->second.cache = std::move(cache);
}

void forget_cache(std::string_view id, const CodeCache& rejected) {
  Libraries& l = libraries();
  std::lock_guard lock(l.mutex);
  auto found = l.by_id.find(id);
  if (found != l.by_id.end() && found->second.cache == rejected) found->second.cache = nullptr;
}

// The library's script compiled, from the cache when there is one.
v8::MaybeLocal<v8::Script> compile(Isolate* isolate, Local<v8::Context> context, const std::string& id,
                                   EmbeddedScript* text, const CodeCache& cache) {
  Local<v8::String> source_text;
  if (!v8::String::NewExternalOneByte(isolate, text).ToLocal(&source_text)) return {};
  v8::ScriptOrigin origin(isolate, runtime::v8_string(isolate, "ext:zv_executor/libraries/" + id + ".js"));
  if (!cache) {
    v8::ScriptCompiler::Source source(source_text, origin);
    return v8::ScriptCompiler::Compile(context, &source);
  }
  // The source owns the cache's descriptor, never its bytes, which `cache` keeps.
  v8::ScriptCompiler::Source source(source_text, origin,
                                    new v8::ScriptCompiler::CachedData(cache->data(), static_cast<int>(cache->size())));
  v8::MaybeLocal<v8::Script> script = v8::ScriptCompiler::Compile(context, &source, v8::ScriptCompiler::kConsumeCodeCache);
  if (source.GetCachedData()->rejected) forget_cache(id, cache);
  return script;
}

CodeCache code_cache_of(Local<v8::Script> script) {
  std::unique_ptr<v8::ScriptCompiler::CachedData> data(v8::ScriptCompiler::CreateCodeCache(script->GetUnboundScript()));
  if (!data || data->length <= 0) return nullptr;
  return std::make_shared<const std::vector<uint8_t>>(data->data, data->data + data->length);
}

}  // namespace

v8::MaybeLocal<Value> op_run_library(runtime::OpCall& call, runtime::arg::Utf8 id, Local<v8::Object> args) {
  Isolate* isolate = call.isolate();
  Local<v8::Context> context = call.context();
  if (!args->IsArray() || args.As<v8::Array>()->Length() != kParameterCount) {
    call.throw_type_error("expected the six values a library is given");
    return {};
  }
  CodeCache cache;
  EmbeddedScript* text = library_of(id.value, cache);
  if (text == nullptr) {
    call.throw_error("no built-in library '" + id.value + "' is embedded");
    return {};
  }
  Local<Value> argv[kParameterCount];
  for (int i = 0; i < kParameterCount; ++i) {
    if (!args->Get(context, i).ToLocal(&argv[i])) {
      call.propagate();
      return {};
    }
  }
  Local<v8::Script> script;
  Local<Value> factory;
  Local<Value> exports;
  if (!compile(isolate, context, id.value, text, cache).ToLocal(&script) || !script->Run(context).ToLocal(&factory)) {
    call.propagate();
    return {};
  }
  if (!factory->IsFunction()) {
    call.throw_error("the built-in library '" + id.value + "' gave no function");
    return {};
  }
  if (!factory.As<v8::Function>()->Call(context, v8::Undefined(isolate), kParameterCount, argv).ToLocal(&exports)) {
    call.propagate();
    return {};
  }
  if (!cache) {
    if (CodeCache made = code_cache_of(script)) keep_cache(id.value, std::move(made));
  }
  return exports;
}

}  // namespace zv::executor_ext
