// A realm's modules by resolved URL: what the module loader loads becomes a
// source-text module, or a synthetic one for built-ins and JSON, once per
// URL, with its static imports fetched before it is instantiated.
#pragma once

#include <v8.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zv/runtime/modules.h"

namespace zv::runtime {

class Runtime;

// Throws a loader's failure into the JavaScript that asked.
void throw_module_error(v8::Isolate* isolate, const base::Error& error);

class ModuleMap {
 public:
  explicit ModuleMap(Runtime& runtime);
  ~ModuleMap();
  ModuleMap(const ModuleMap&) = delete;
  ModuleMap& operator=(const ModuleMap&) = delete;

  // import(): the promise of the module's namespace, rejected with the
  // loader's, the compiler's or the module's own error.
  v8::MaybeLocal<v8::Promise> import(v8::Local<v8::Context> context, v8::Local<v8::String> specifier,
                                     std::string_view referrer);

  // Asks the loader; on failure throws its error and returns false.
  bool resolve(v8::Local<v8::Context> context, std::string_view specifier, std::string_view referrer,
               RequestKind kind, std::string& url);
  bool load(v8::Local<v8::Context> context, std::string_view url, ModuleSource& source);

  // Engine callbacks, installed by the realm host.
  static v8::MaybeLocal<v8::Promise> import_dynamically(v8::Local<v8::Context> context,
                                                        v8::Local<v8::Data> options,
                                                        v8::Local<v8::Value> resource_name,
                                                        v8::Local<v8::String> specifier,
                                                        v8::Local<v8::FixedArray> assertions);
  static void initialize_import_meta(v8::Local<v8::Context> context, v8::Local<v8::Module> module,
                                     v8::Local<v8::Object> meta);

 private:
  struct Entry {
    std::string url;
    v8::Global<v8::Module> module;
    // A synthetic module's exports: default and, for built-ins, its members.
    v8::Global<v8::Value> exports;
    bool named_exports = false;
  };

  // Resolves every import of the graph of `url`, a module already fetched,
  // again; on a refusal throws it and returns false.
  bool resolve_again(v8::Local<v8::Context> context, const std::string& url);
  // Loads `url` and, for source text, everything it imports.
  v8::MaybeLocal<v8::Module> fetch(v8::Local<v8::Context> context, const std::string& url);
  v8::MaybeLocal<v8::Module> synthetic(v8::Local<v8::Context> context, const std::string& url,
                                       v8::Local<v8::Value> exports, bool named_exports);
  void add(const std::string& url, v8::Local<v8::Module> module, v8::Local<v8::Value> exports, bool named);
  const Entry* find(v8::Local<v8::Module> module) const;

  static v8::MaybeLocal<v8::Module> resolve_static(v8::Local<v8::Context> context, v8::Local<v8::String> specifier,
                                                   v8::Local<v8::FixedArray> assertions,
                                                   v8::Local<v8::Module> referrer);
  static v8::MaybeLocal<v8::Value> synthetic_steps(v8::Local<v8::Context> context, v8::Local<v8::Module> module);

  Runtime& runtime_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> by_url_;
  std::unordered_multimap<int, std::size_t> by_hash_;
};

}  // namespace zv::runtime
