/*
 * Turns a JavaScript bundle into a V8 startup blob, and checks, describes and annotates such
 * blobs. create_snapshot runs the bundle once in a temporary isolate, with the extensions' ops as
 * its argument, and serialises the context that results; snapshot_tool_main offers this and
 * manifest_json as a command-line program. A blob stores native addresses as indexes into the
 * table from external_references, so the table must have the same entries in the same order when
 * the blob is written and when it is loaded. The interned tables and the map of source texts are
 * shared by the whole process, each behind its own mutex.
 */
#include <node.h>
#include <uv.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>

#include <v8-fast-api-calls.h>

#include "realm_extension.h"
#include "zv/base/json.h"
#include "zv/runtime/runtime.h"

namespace zv::runtime {

// Flattens the ops into the zero-terminated address table that V8 reads. An op with a fast call
// takes three entries and a plain one takes one, so one of each gives 3 + 1 + 1 = 5 with the
// terminator. Reordering extensions or ops shifts the indexes that existing blobs hold.
const intptr_t* external_references(const std::vector<Extension>& extensions) {
  std::vector<intptr_t> refs;
  for (const OpDecl& op : all_ops(extensions)) {
    refs.push_back(reinterpret_cast<intptr_t>(op.callback));
    if (op.fast != nullptr) {
      refs.push_back(reinterpret_cast<intptr_t>(op.fast->GetAddress()));
      refs.push_back(reinterpret_cast<intptr_t>(op.fast->GetTypeInfo()));
    }
  }
  refs.push_back(0);
  // The engine keeps the table for the isolate's life: intern it.
  static std::mutex mutex;
  // A list, because adding a table must not move the earlier ones, whose data pointers have
  // already been handed out. Nothing is ever removed.
  static std::list<std::vector<intptr_t>> tables;
  std::lock_guard lock(mutex);
  // Tables are compared by content, so repeated calls with the same ops return the same pointer
  // and do not grow the list.
  for (const auto& t : tables)
    if (t == refs) return t.data();
  tables.push_back(std::move(refs));
  return tables.back().data();
}

namespace {
// Keyed by the address of the StartupData, not by its bytes: a copy of the struct is a different
// key.
struct SnapshotSources {
  std::mutex mutex;
  std::map<const v8::StartupData*, std::string_view> texts;
};
SnapshotSources& snapshot_sources() {
  static SnapshotSources* s = new SnapshotSources();  // lives as long as the blobs
  return *s;
}
}  // namespace

// Stores only the view, so the caller must keep the characters alive for as long as the blob may
// be looked up. A second call for the same blob replaces the text.
void set_snapshot_source(const v8::StartupData* blob, std::string_view text) {
  SnapshotSources& s = snapshot_sources();
  std::lock_guard lock(s.mutex);
  s.texts[blob] = text;
}

// An unknown blob gives an empty view, which callers cannot tell from a blob registered with an
// empty text.
std::string_view snapshot_source(const v8::StartupData* blob) {
  SnapshotSources& s = snapshot_sources();
  std::lock_guard lock(s.mutex);
  auto found = s.texts.find(blob);
  return found == s.texts.end() ? std::string_view() : found->second;
}

base::Status check_snapshot(const v8::StartupData& blob) {
  // The engine's version string sits at offset 12 of every blob it writes;
  // a blob of another build would abort the process while loading.
  const char* version = v8::V8::GetVersion();
  size_t length = std::strlen(version);
  // The null and size tests come first so that the comparison stays inside the blob. The byte
  // after the version must be zero if there is one: "10.2.1" fills bytes 12 to 17, and byte 18
  // tells it from "10.2.15".
  if (blob.data == nullptr || blob.raw_size < 12 + static_cast<int>(length) ||
      std::memcmp(blob.data + 12, version, length) != 0 ||
      (blob.raw_size > 12 + static_cast<int>(length) && blob.data[12 + length] != '\0'))
    return base::Error::other(std::string("the startup snapshot was not made by this engine build (") + version + ")");
  return {};
}

namespace {
// Built-ins that the engine installs only when a realm is deserialised; a
// value left under these names at build time would replace them.
const char* const kBootOnlyBuiltins = R"JS((() => {
  const made = [];
  const define = (o, name, value) => {
    if (!Object.prototype.hasOwnProperty.call(o, name)) {
      Object.defineProperty(o, name, { value, writable: true, configurable: true });
      made.push([o, name]);
    }
  };
  define(Object, "hasOwn", (o, k) => Object.prototype.hasOwnProperty.call(o, k));
  define(Array.prototype, "at", function (i) { i = Math.trunc(i) || 0; if (i < 0) i += this.length; return this[i]; });
  define(Array.prototype, "findLast", function (f, t) { for (let i = this.length - 1; i >= 0; i--) if (f.call(t, this[i], i, this)) return this[i]; });
  define(Array.prototype, "findLastIndex", function (f, t) { for (let i = this.length - 1; i >= 0; i--) if (f.call(t, this[i], i, this)) return i; return -1; });
  define(String.prototype, "at", function (i) { const s = String(this); i = Math.trunc(i) || 0; if (i < 0) i += s.length; return s[i]; });
  return () => { for (const [o, name] of made) delete o[name]; };
})())JS";
}  // namespace

// The bundle is compiled as the body of a function with one parameter, ops, and must return an
// object. The result is the blob's bytes, or an error carrying the exception's stack where there
// is one.
base::Result<std::string> create_snapshot(std::string_view bundle, std::string_view bundle_name,
                                          const std::vector<Extension>& user_extensions) {
  const std::vector<Extension> extensions = with_realm(user_extensions);
  uv_loop_t loop;
  uv_loop_init(&loop);
  // Allocated but not yet initialised: the platform has to know the isolate before the creator
  // initialises it, as V8 may ask for its task runner by then.
  v8::Isolate* isolate = v8::Isolate::Allocate();
  platform().RegisterIsolate(isolate, &loop);
  std::string blob_bytes;
  std::string error;
  {
    // The creator enters the isolate and disposes of it in its destructor, which is why it has a
    // block of its own that ends before the platform lets go of the isolate.
    v8::SnapshotCreator creator(isolate, external_references(extensions));
    bool ok = false;
    {
      // This scope has to close before CreateBlob, which V8 does not allow while handles are still
      // open.
      v8::HandleScope handles(isolate);
      // The default context stays empty, so that a Node context can still be
      // made from this blob.
      creator.SetDefaultContext(v8::Context::New(isolate));
      v8::Local<v8::Context> context = v8::Context::New(isolate);
      v8::Context::Scope scope(context);
      v8::TryCatch try_catch(isolate);
      auto s = [&](std::string_view t) {
        return v8::String::NewFromUtf8(isolate, t.data(), v8::NewStringType::kNormal,
                                       static_cast<int>(t.size()))
            .ToLocalChecked();
      };
      v8::Local<v8::Value> undo, realm;
      v8::Local<v8::Function> body;
      v8::ScriptOrigin origin(isolate, s(bundle_name));
      // Kept as the context's second datum: sessions share its text (shared_source.h).
      v8::Local<v8::String> text = s(bundle);
      v8::ScriptCompiler::Source source(text, origin);
      v8::Local<v8::String> params[] = {s("ops")};
      v8::Local<v8::Value> argv[] = {make_ops(context, all_ops(extensions))};
      v8::Local<v8::Script> prelude;
      v8::ScriptOrigin prelude_origin(isolate, s("<snapshot-prelude>"));
      // The prelude runs first so that the bundle finds the missing built-ins, and its value is
      // the function that removes them again. The chain stops at the first failure. A bundle that
      // returns a number, say, fails only at IsObject, with no exception to report.
      ok = v8::Script::Compile(context, s(kBootOnlyBuiltins), &prelude_origin).ToLocal(&prelude) &&
           prelude->Run(context).ToLocal(&undo) &&
           v8::ScriptCompiler::CompileFunction(context, &source, 1, params).ToLocal(&body) &&
           body->Call(context, v8::Undefined(isolate), 1, argv).ToLocal(&realm) && realm->IsObject();
      // Promise jobs that the bundle queued run now, while the temporary built-ins are still
      // there; after the undo call they would miss them.
      if (ok) isolate->PerformMicrotaskCheckpoint();
      if (ok && !undo.As<v8::Function>()->Call(context, v8::Undefined(isolate), 0, nullptr).IsEmpty()) {
        // Data is read back by index, in the order added: the realm object is 0 and the bundle's
        // text is 1. Swapping these calls would break whoever loads the blob.
        creator.AddData(context, realm.As<v8::Object>());
        creator.AddData(context, text);
        creator.AddContext(context);
      } else {
        ok = false;
        if (try_catch.HasCaught()) {
          v8::Local<v8::Value> e = try_catch.Exception();
          v8::Local<v8::Value> stack;
          // The stack is preferred because it holds the message and the position. A thrown value
          // that is no object, or has no string there, is converted itself.
          if (e->IsObject() && e.As<v8::Object>()->Get(context, s("stack")).ToLocal(&stack) && stack->IsString())
            e = stack;
          v8::String::Utf8Value text(isolate, e);
          error = *text ? *text : "exception";
        } else {
          error = "the bundle did not return the realm's hooks and entries";
        }
      }
    }
    if (ok) {
      // kClear drops compiled code from the blob, so functions are compiled again when first
      // called after loading. The caller owns the returned array, hence the copy and the delete[].
      v8::StartupData blob = creator.CreateBlob(v8::SnapshotCreator::FunctionCodeHandling::kClear);
      blob_bytes.assign(blob.data, static_cast<size_t>(blob.raw_size));
      delete[] blob.data;
    } else {
      // The creator insists on a blob before it lets go of the isolate.
      v8::StartupData blob = creator.CreateBlob(v8::SnapshotCreator::FunctionCodeHandling::kClear);
      delete[] blob.data;
    }
  }
  platform().UnregisterIsolate(isolate);
  // Unregistering closes the platform's handles on this loop, but their close callbacks need a
  // turn of the loop; without it uv_loop_close would report the loop as busy.
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  if (!error.empty()) return base::Error::other(std::move(error));
  return blob_bytes;
}

// Goes through with_realm as create_snapshot does, so the manifest lists the same extensions in
// the same order as the ones a blob is built with.
std::string manifest_json(const std::vector<Extension>& user_extensions) {
  const std::vector<Extension> extensions = with_realm(user_extensions);
  std::string out = "{\"extensions\":[";
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    const Extension& e = extensions[i];
    // The separator goes before every item but the first, here and in the loops below, so an empty
    // list comes out as [] with no stray comma.
    out += i ? ",{" : "{";
    out += "\"name\":" + base::json_string(e.name) + ",\"deps\":[";
    for (std::size_t k = 0; k < e.deps.size(); ++k) out += (k ? "," : "") + base::json_string(e.deps[k]);
    out += "],\"ops\":[";
    for (std::size_t k = 0; k < e.ops.size(); ++k) out += (k ? "," : "") + base::json_string(e.ops[k].name);
    out += "],\"modules\":{";
    for (std::size_t k = 0; k < e.modules.size(); ++k)
      out += (k ? "," : "") + base::json_string(e.modules[k].specifier) + ":" + base::json_string(e.modules[k].path);
    out += "},\"entry\":" + base::json_string(e.entry) + "}";
  }
  out += "],\"hooks\":[";
  for (std::size_t k = 0; k < std::size(kHookNames); ++k) out += (k ? "," : "") + base::json_string(kHookNames[k]);
  return out + "]}\n";
}

// Returns 0 on success, 1 when a step fails and 2 for wrong usage. The word "manifest" is tested
// first and needs no engine; a bundle file of exactly that name has to be given as ./manifest.
int snapshot_tool_main(int argc, char** argv, const std::vector<Extension>& extensions) {
  if (argc == 3 && std::string_view(argv[1]) == "manifest") {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << manifest_json(extensions);
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s manifest <out.json> | %s <bundle.js> <out.blob>\n", argv[0], argv[0]);
    return 2;
  }
  // The engine's number-to-string cache grows with the young generation's
  // size and is written into the blob at the size it reached while the
  // bundle ran: 256 KiB of empty entries that every session would read and
  // keep. A small young generation here caps it at 32 KiB; the blob holds
  // nothing else of the heap's configuration.
  if (base::Status started = init_process(argv[0], {"--max-semi-space-size=1"}); !started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Fails when the file could not be opened. Inserting an empty file sets the failure flag on
  // text, not on in, so an empty bundle gets past here and is refused by create_snapshot for
  // returning no object.
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  base::Result<std::string> blob = create_snapshot(text.str(), "ext:runtime/bundle.js", extensions);
  if (!blob) {
    std::fprintf(stderr, "snapshot failed: %s\n", blob.error().message().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(blob.value().data(), static_cast<std::streamsize>(blob.value().size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace zv::runtime
