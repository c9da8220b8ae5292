/*
 * Resolves, loads, compiles and links the realm's ES modules, with one V8 module kept for each
 * url. import() drives the path: resolve() turns a specifier into a url, fetch() compiles that
 * module and then its static imports by recursion, and V8 links them by asking resolve_static().
 * Built-in and JSON sources become synthetic modules, whose exports are set when V8 evaluates
 * them. The static callbacks reach the map through the isolate's Runtime. Failing steps leave a
 * pending V8 exception, which import() turns into a rejected promise.
 */
#include "module_map.h"

#include <unordered_set>

#include "zv/runtime/op.h"
#include "zv/runtime/runtime.h"

namespace zv::runtime {
namespace {

using v8::Context;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Module;
using v8::Object;
using v8::Promise;
using v8::String;
using v8::Value;

std::string utf8(Isolate* isolate, Local<Value> value) {
  // Anything but a string gives "", so an import() without a usable resource name has an empty
  // referrer.
  if (value.IsEmpty() || !value->IsString()) return "";
  std::string out;
  utf8_into(isolate, value.As<String>(), out);
  return out;
}


// Settles an import() once the module's evaluation promise settles:
// data is [resolver, namespace].
void on_evaluated(const v8::FunctionCallbackInfo<Value>& info) {
  Local<Context> context = info.GetIsolate()->GetCurrentContext();
  auto data = info.Data().As<v8::Array>();
  Local<Value> resolver, ns;
  if (!data->Get(context, 0).ToLocal(&resolver) || !data->Get(context, 1).ToLocal(&ns)) return;
  // import() must yield the namespace, so the value that the evaluation promise settled with is
  // ignored.
  ignore(resolver.As<Promise::Resolver>()->Resolve(context, ns));
}

void on_failed(const v8::FunctionCallbackInfo<Value>& info) {
  Local<Context> context = info.GetIsolate()->GetCurrentContext();
  auto data = info.Data().As<v8::Array>();
  Local<Value> resolver;
  if (!data->Get(context, 0).ToLocal(&resolver)) return;
  // The first argument is the reason evaluation failed; the importer gets it unchanged.
  ignore(resolver.As<Promise::Resolver>()->Reject(context, info[0]));
}

}  // namespace

// This only makes the exception pending; the calling C++ code has to return false or an empty
// handle right after it.
void throw_module_error(Isolate* isolate, const base::Error& error) {
  Local<String> message = v8_string(isolate, error.message());
  isolate->ThrowException(error.kind() == base::Error::Kind::wrong_type ? v8::Exception::TypeError(message)
                                                                        : v8::Exception::Error(message));
}

ModuleMap::ModuleMap(Runtime& runtime) : runtime_(runtime) {}

ModuleMap::~ModuleMap() = default;

bool ModuleMap::resolve(Local<Context> context, std::string_view specifier, std::string_view referrer,
                        RequestKind kind, std::string& url) {
  // A bare specifier is a package name such as "pkg" or "pkg/sub". "./a", "/a" and "node:fs" are
  // not bare, and neither is an empty one.
  const bool bare = !specifier.empty() && specifier[0] != '.' && specifier[0] != '/' &&
                    specifier.find(':') == std::string_view::npos;
  if (bare && runtime_.module_loader().resolves_packages(referrer)) {
    Isolate* isolate = context->GetIsolate();
    Local<Value> argv[] = {v8_string(isolate, specifier), v8_string(isolate, referrer)};
    Local<Value> found;
    // An empty result means that the hook threw; its exception is already pending, so no other is
    // raised.
    if (!runtime_.call(Hook::resolve_package, 2, argv).ToLocal(&found)) return false;
    if (!found->IsString()) {
      throw_module_error(isolate, base::Error::other("Cannot find package '" + std::string(specifier) + "'"));
      return false;
    }
    url = utf8(isolate, found);
    return true;
  }
  // Reached by specifiers that are not bare, and by bare ones when the loader does not resolve
  // packages for this referrer.
  auto result = runtime_.module_loader().resolve(specifier, referrer, kind);
  if (!result) {
    throw_module_error(context->GetIsolate(), result.error());
    return false;
  }
  url = std::move(result.value());
  return true;
}

bool ModuleMap::load(Local<Context> context, std::string_view url, ModuleSource& source) {
  auto result = runtime_.module_loader().load(url);
  if (!result) {
    throw_module_error(context->GetIsolate(), result.error());
    return false;
  }
  source = std::move(result.value());
  return true;
}

void ModuleMap::add(const std::string& url, Local<Module> module, Local<Value> exports, bool named) {
  Isolate* isolate = runtime_.isolate();
  Entry entry;
  entry.url = url;
  entry.module.Reset(isolate, module);
  if (!exports.IsEmpty()) entry.exports.Reset(isolate, exports);
  entry.named_exports = named;
  // Both indexes store the position that the entry is about to take, so they are filled before the
  // push_back. Removing or reordering entries would make these positions wrong.
  by_url_[url] = entries_.size();
  by_hash_.emplace(module->GetIdentityHash(), entries_.size());
  entries_.push_back(std::move(entry));
}

const ModuleMap::Entry* ModuleMap::find(Local<Module> module) const {
  // Identity hashes are not unique, so the candidates with the same hash are compared by the
  // module itself.
  auto [first, last] = by_hash_.equal_range(module->GetIdentityHash());
  for (auto it = first; it != last; ++it)
    if (entries_[it->second].module == module) return &entries_[it->second];
  return nullptr;
}

MaybeLocal<Module> ModuleMap::synthetic(Local<Context> context, const std::string& url, Local<Value> exports,
                                        bool named_exports) {
  Isolate* isolate = context->GetIsolate();
  Local<String> default_name = v8_string(isolate, "default");
  std::vector<Local<String>> names;
  // V8 wants the export names when the module is created, and the values only at evaluation. For
  // an object with the keys "a" and "default" the names are "a" and "default": the object's own
  // "default" is left out here because the name is added once below.
  if (named_exports) {
    Local<v8::Array> keys;
    if (!exports.As<Object>()->GetOwnPropertyNames(context).ToLocal(&keys)) return {};
    for (uint32_t i = 0; i < keys->Length(); ++i) {
      Local<Value> key;
      if (!keys->Get(context, i).ToLocal(&key)) return {};
      if (key->IsString() && !key.As<String>()->StringEquals(default_name)) names.push_back(key.As<String>());
    }
  }
  names.push_back(default_name);
  Local<Module> module = Module::CreateSyntheticModule(isolate, v8_string(isolate, url), names, synthetic_steps);
  // synthetic_steps() finds the exports through this entry, so the module must be registered
  // before it is evaluated.
  add(url, module, exports, named_exports);
  return module;
}

MaybeLocal<Value> ModuleMap::synthetic_steps(Local<Context> context, Local<Module> module) {
  Isolate* isolate = context->GetIsolate();
  Runtime* rt = Runtime::from(isolate);
  const Entry* entry = rt == nullptr ? nullptr : rt->module_map().find(module);
  if (entry == nullptr) return {};
  Local<Value> exports = entry->exports.Get(isolate);
  if (entry->named_exports) {
    // The keys are read again at evaluation, and V8 accepts only names declared at creation. A
    // string key that the object gained since then makes this step fail.
    Local<Object> object = exports.As<Object>();
    Local<v8::Array> names;
    if (!object->GetOwnPropertyNames(context).ToLocal(&names)) return {};
    for (uint32_t i = 0; i < names->Length(); ++i) {
      Local<Value> name, value;
      if (!names->Get(context, i).ToLocal(&name) || !object->Get(context, name).ToLocal(&value)) return {};
      if (name->IsString() && module->SetSyntheticModuleExport(isolate, name.As<String>(), value).IsNothing())
        return {};
    }
  }
  // Set after the loop so that it wins over a "default" key of the object: for exports {default:
  // d}, a default import gets the whole object, not d.
  if (module->SetSyntheticModuleExport(isolate, v8_string(isolate, "default"), exports).IsNothing()) return {};
  return v8::Undefined(isolate);
}

MaybeLocal<Module> ModuleMap::fetch(Local<Context> context, const std::string& url) {
  Isolate* isolate = context->GetIsolate();
  // Importers of the same url get the same module, so its top-level code runs once and its state
  // is shared.
  if (auto it = by_url_.find(url); it != by_url_.end()) return entries_[it->second].module.Get(isolate);
  ModuleSource source;
  if (!load(context, url, source)) return {};
  switch (source.type) {
    case ModuleSource::Type::builtin: {
      // For a built-in, the source text is what the hook is asked for, such as "fs", and not code
      // to compile.
      Local<Value> argv[] = {v8_string(isolate, source.text)};
      Local<Value> exports;
      if (!runtime_.call(Hook::load_builtin, 1, argv).ToLocal(&exports)) return {};
      // synthetic() treats named exports as an object's keys, so other values must be stopped
      // before it.
      if (!exports->IsObject()) {
        throw_module_error(isolate, base::Error::wrong_type("Cannot load module \"" + url + "\""));
        return {};
      }
      return synthetic(context, url, exports, true);
    }
    case ModuleSource::Type::json: {
      // JSON may be a number, an array or null, so the value is offered as the default export
      // alone and no key becomes a named one.
      Local<Value> value;
      if (!v8::JSON::Parse(context, v8_string(isolate, source.text)).ToLocal(&value)) return {};
      return synthetic(context, url, value, false);
    }
    case ModuleSource::Type::javascript:
      break;
  }
  // The last argument marks the source as a module, which CompileModule requires. The url given as
  // its name comes back as the referrer when code in this module calls import().
  v8::ScriptOrigin origin(isolate, v8_string(isolate, url), 0, 0, false, -1, Local<Value>(), false, false, true);
  Local<String> code;
  if (!String::NewFromUtf8(isolate, source.text.data(), v8::NewStringType::kNormal,
                           static_cast<int>(source.text.size()))
           .ToLocal(&code)) {
    // For a text longer than a V8 string may be, NewFromUtf8 returns empty without throwing, so
    // the exception is raised here.
    throw_module_error(isolate, base::Error::other("the module is too large: " + url));
    return {};
  }
  v8::ScriptCompiler::Source compiler_source(code, origin);
  Local<Module> module;
  if (!v8::ScriptCompiler::CompileModule(isolate, &compiler_source).ToLocal(&module)) return {};
  // Registered before its imports, so that a cycle finds it.
  add(url, module, Local<Value>(), false);
  Local<v8::FixedArray> requests = module->GetModuleRequests();
  // Fetches the imports depth first, so that the graph is in the map before V8 links it. If one
  // fails, this module stays registered; a later import finds it there, and resolve_static() then
  // fetches what is still absent.
  for (int i = 0; i < requests->Length(); ++i) {
    Local<v8::ModuleRequest> request = requests->Get(context, i).As<v8::ModuleRequest>();
    std::string dependency;
    if (!resolve(context, utf8(isolate, request->GetSpecifier()), url, RequestKind::static_import, dependency) ||
        fetch(context, dependency).IsEmpty())
      return {};
  }
  return module;
}

// A module fetched by an earlier import was linked under the rules of that
// import's run: the loader (and the package hook behind it) is asked about
// each of its graph's imports again, so a later run's rules hold for the
// graph it gets too. Source-text modules only: the others import nothing.
bool ModuleMap::resolve_again(Local<Context> context, const std::string& url) {
  Isolate* isolate = context->GetIsolate();
  std::vector<std::string> pending{url};
  // Starts with the root, so a cycle back to it does not queue it a second time.
  std::unordered_set<std::string> seen{url};
  while (!pending.empty()) {
    // A scope for each turn releases the handles of one module before the next, so a large graph
    // does not pile them up.
    v8::HandleScope handles(isolate);
    const std::string current = std::move(pending.back());
    pending.pop_back();
    auto it = by_url_.find(current);
    // An import whose earlier fetch failed has no entry, and so no imports to ask about yet.
    if (it == by_url_.end()) continue;
    Local<Module> module = entries_[it->second].module.Get(isolate);
    if (!module->IsSourceTextModule()) continue;
    Local<v8::FixedArray> requests = module->GetModuleRequests();
    for (int i = 0; i < requests->Length(); ++i) {
      Local<v8::ModuleRequest> request = requests->Get(context, i).As<v8::ModuleRequest>();
      std::string dependency;
      if (!resolve(context, utf8(isolate, request->GetSpecifier()), current, RequestKind::static_import, dependency))
        return false;
      // The loader is asked about an import even if its target was seen before, since the answer
      // can depend on the referrer; only the queueing happens once for each url.
      if (seen.insert(dependency).second) pending.push_back(std::move(dependency));
    }
  }
  return true;
}

MaybeLocal<Module> ModuleMap::resolve_static(Local<Context> context, Local<String> specifier,
                                             Local<v8::FixedArray>, Local<Module> referrer) {
  Isolate* isolate = context->GetIsolate();
  Runtime* rt = Runtime::from(isolate);
  if (rt == nullptr) return {};
  ModuleMap& map = rt->module_map();
  // V8 passes the importing module and not its url, so the url for relative specifiers comes from
  // its entry; a module without one gives an empty referrer.
  const Entry* entry = map.find(referrer);
  std::string url;
  if (!map.resolve(context, utf8(isolate, specifier), entry != nullptr ? entry->url : "", RequestKind::static_import,
                   url))
    return {};
  // After a complete fetch() of the graph this is only a lookup, provided that the loader resolves
  // the specifier to the same url as it did then.
  return map.fetch(context, url);
}

MaybeLocal<Promise> ModuleMap::import(Local<Context> context, Local<String> specifier, std::string_view referrer) {
  Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  Local<Promise::Resolver> resolver;
  if (!Promise::Resolver::New(context).ToLocal(&resolver)) return {};
  // Opened after the resolver exists: a failure to make the promise goes to the caller as an
  // exception, while later failures become its rejection.
  v8::TryCatch try_catch(isolate);
  std::string url;
  Local<Module> module;
  Local<Value> evaluated;
  // The steps run in this order and the first failure ends the chain with its exception pending.
  // The second check must come before fetch(), which would return a known module without asking
  // the loader about its imports. For a module evaluated earlier, linking and evaluation do not
  // run its code again.
  if (!resolve(context, utf8(isolate, specifier), referrer, RequestKind::dynamic_import, url) ||
      (by_url_.count(url) != 0 && !resolve_again(context, url)) || !fetch(context, url).ToLocal(&module) || module->InstantiateModule(context, resolve_static).IsNothing() ||
      !module->Evaluate(context).ToLocal(&evaluated)) {
    // A termination is not an error that script may handle, so it is passed on as an empty result
    // and not as a rejection. With no exception caught there is nothing to reject with.
    if (try_catch.HasTerminated() || !try_catch.HasCaught()) return {};
    ignore(resolver->Reject(context, try_catch.Exception()));
    return handles.Escape(resolver->GetPromise());
  }
  Local<Value> ns = module->GetModuleNamespace();
  // A result that is not a promise means that evaluation is already complete, so there is nothing
  // to wait for.
  if (!evaluated->IsPromise()) {
    ignore(resolver->Resolve(context, ns));
    return handles.Escape(resolver->GetPromise());
  }
  // on_evaluated() and on_failed() read these by index, the resolver at 0 and the namespace at 1.
  // The import() promise stays open until evaluation settles, which a top-level await can delay.
  Local<Value> pair[] = {resolver, ns};
  Local<v8::Array> data = v8::Array::New(isolate, pair, 2);
  Local<v8::Function> fulfilled, rejected;
  if (!v8::Function::New(context, on_evaluated, data).ToLocal(&fulfilled) ||
      !v8::Function::New(context, on_failed, data).ToLocal(&rejected) ||
      evaluated.As<Promise>()->Then(context, fulfilled, rejected).IsEmpty()) {
    if (try_catch.HasTerminated()) return {};
    if (try_catch.HasCaught()) ignore(resolver->Reject(context, try_catch.Exception()));
  }
  return handles.Escape(resolver->GetPromise());
}

MaybeLocal<Promise> ModuleMap::import_dynamically(Local<Context> context, Local<v8::Data>, Local<Value> resource_name,
                                                  Local<String> specifier, Local<v8::FixedArray>) {
  Isolate* isolate = context->GetIsolate();
  Runtime* rt = Runtime::from(isolate);
  if (rt == nullptr) return {};
  // Only the realm imports through the realm's modules.
  if (context != rt->context()) {
    // The refusal is a rejected promise made in the calling context, so that script there can
    // handle it as a failed import.
    Local<Promise::Resolver> resolver;
    if (!Promise::Resolver::New(context).ToLocal(&resolver)) return {};
    ignore(resolver->Reject(context, v8::Exception::Error(v8_string(isolate, "import() is not available here"))));
    return resolver->GetPromise();
  }
  // The resource name is the url that the importing code was compiled under, so "./b" is resolved
  // against the importing file.
  return rt->module_map().import(context, specifier, utf8(isolate, resource_name));
}

void ModuleMap::initialize_import_meta(Local<Context> context, Local<Module> module, Local<Object> meta) {
  Isolate* isolate = context->GetIsolate();
  Runtime* rt = Runtime::from(isolate);
  const Entry* entry = rt == nullptr ? nullptr : rt->module_map().find(module);
  // A module that the map does not know gets an import.meta without a url.
  if (entry == nullptr) return;
  ignore(meta->CreateDataProperty(context, v8_string(isolate, "url"), v8_string(isolate, entry->url)));
}

// Answers any url with an error value; no V8 exception is raised here.
LoadResult<std::string> ModuleLoader::read(std::string_view url) {
  return base::Error::other("Cannot find module '" + std::string(url) + "'");
}

// The realm's built-in modules.
namespace {

class BuiltinModuleLoader final : public ModuleLoader {
 public:
  // "fs" and "node:fs" both become "node:fs", so the map holds one module for the two spellings.
  // "fs/promises" passes, while "node:", "./a" and "Fs" are refused for an empty name, a dot and a
  // capital. Whether such a module exists is not checked here; the load_builtin hook finds that
  // out later.
  LoadResult<std::string> resolve(std::string_view specifier, std::string_view, RequestKind) override {
    std::string_view name = specifier;
    if (name.substr(0, 5) == "node:") name.remove_prefix(5);
    bool plain = !name.empty();
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/')) plain = false;
    if (!plain) return base::Error::wrong_type("Cannot load module \"" + std::string(specifier) + "\"");
    return "node:" + std::string(name);
  }

  LoadResult<ModuleSource> load(std::string_view url) override {
    if (url.substr(0, 5) != "node:")
      return base::Error::wrong_type("Cannot load module \"" + std::string(url) + "\"");
    // Only the name is handed on: "node:fs" gives the text "fs", which fetch() passes to the hook.
    return ModuleSource{ModuleSource::Type::builtin, std::string(url.substr(5))};
  }
};

}  // namespace

std::shared_ptr<ModuleLoader> builtin_module_loader() { return std::make_shared<BuiltinModuleLoader>(); }

}  // namespace zv::runtime
